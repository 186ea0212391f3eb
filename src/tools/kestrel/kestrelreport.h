#pragma once

#include "common/store/store.h"
#include "tools/common/storevalues.h"

#include <QDate>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariant>
#include <QVector>

#include <optional>

namespace polvane {
class Store;
}

namespace kestrel {

// One state_dlms row joined with its point, meter and type.
struct StateRecord : polvane::tools::MeterRecord
{
    QVariant status;        // null when not read
    qint64 delta = 0;       // meter clock minus reading moment, seconds
    QDate dateCalendar;
    QTime timeCalendar;
    QDate dateActivation;
    QTime timeActivation;
    QVariant periodProfile;
    QVariant breaker;
    QVariant bias;
};

// One metering row joined with its point, meter and type.
struct ReadingRecord : polvane::tools::MeterRecord
{
    int tariff = 0;
    double w = 0;
};

constexpr int ColumnCount = 12;

// Column captions of the list, in order.
QStringList columnCaptions();

// The list rows for the given records: one state row per meter (its newest
// state) and one reading row per meter and tariff (its newest reading),
// ordered by address, then meter number, then tariff with the state row
// first. Comparing each row only with the one before it would repeat a
// meter whenever its rows interleave with another meter's.
QVector<QStringList> reportRows(const QVector<StateRecord> &states,
                                const QVector<ReadingRecord> &readings,
                                const QLocale &locale = QLocale());

// Reads the states and readings of the period (dates inclusive) from the
// store. Only the newest candidates per meter (and tariff) leave the store;
// nullopt with *error set when a statement fails.
std::optional<QVector<StateRecord>> readStates(polvane::Store &store, const QDate &from, const QDate &to,
                                               QString *error);
std::optional<QVector<ReadingRecord>> readReadings(polvane::Store &store, const QDate &from, const QDate &to,
                                                   QString *error);

// The whole report of a period from the store of this program.
// The two statements the report runs on this engine (states, readings),
// with the period in :date_0 and :date_1.
QStringList reportStatements(polvane::Store::Engine engine);

std::optional<QVector<QStringList>> queryReport(polvane::Store &store, const QDate &from, const QDate &to,
                                                QString *error, const QLocale &locale = QLocale());

// Cell texts, exposed for the window's own use.
QString dateTimeText(const QDate &date, const QTime &time, const QLocale &locale);

} // namespace kestrel
