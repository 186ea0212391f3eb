#pragma once

#include "common/store/store.h"
#include "tools/common/storevalues.h"

#include <QDate>
#include <QHash>
#include <QPair>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVector>

#include <optional>

namespace polvane {
class Store;
}

namespace plover {

// One metering row joined with its point, meter and type.
struct ReadingRecord : polvane::tools::MeterRecord
{
    QString prim1, prim2;
    int tariff = 0;
    double w = 0;
};

constexpr int ColumnCount = 12;

QStringList columnCaptions();

// One row per point and meter that has readings among the records: the
// newest reading of tariff indexes 0, 1 and 2 (truncated toward zero) and
// the date of the newest reading of the meter's lowest tariff. Rows are
// ordered by street, house and meter, then point, and numbered from 1.
QVector<QStringList> reportRows(const QVector<ReadingRecord> &readings,
                                const QLocale &locale = QLocale());

// Incremental form of reportRows() for a store that hands over the readings
// one at a time: add() keeps only what the report needs, so the whole
// reading table never has to be held in memory.
class ReportBuilder
{
public:
    void add(const ReadingRecord &reading);
    QVector<QStringList> rows(const QLocale &locale = QLocale()) const;

private:
    struct Entry
    {
        ReadingRecord first;   // the newest reading of the lowest tariff seen
        bool has[3] = {false, false, false};
        double value[3] = {0, 0, 0};
        QDate date[3];
        QTime time[3];
    };
    QHash<QPair<int, int>, int> m_index; // (account, unit) -> entry
    QVector<Entry> m_entries;
};

// The report up to a date (inclusive) from the store; nullopt with *error
// set when a statement fails.
// The statements the report runs on this engine (points, meters, newest
// readings up to :date_1).
QStringList reportStatements(polvane::Store::Engine engine);

std::optional<QVector<QStringList>> queryReport(polvane::Store &store, const QDate &to, QString *error,
                                                const QLocale &locale = QLocale());


} // namespace plover
