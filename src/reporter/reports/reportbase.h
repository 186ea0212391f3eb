#pragma once

#include "common/store/store.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariant>
#include <QVector>

#include <functional>

namespace polvane {
struct ListRow;
class ReportControl;
class StoreCursor;
}

// What every report page shares: the point filter, the row texts, and the
// hand-over of finished rows in the list's order. No widgets here.
namespace reporter {

// The four filter combos; an empty text stands for "для всех".
struct ReportFilter
{
    QString street, house, tp, route;
};

// The filter lines of a statement over `account` (AddTail): every value bound.
void AddTail(polvane::StoreStatement &statement, const ReportFilter &filter);

// The description lines of a page (MakeAbout).
QStringList MakeAbout(const QString &firstLine, const ReportFilter &filter);

// The period of a page as its pickers hold it.
struct ReportPeriod
{
    QDateTime from, to;
    QString text() const; // "с - по" in the short date format
};

// Column positions of a result looked up once by name, then by index for
// every row (the lookup by name compares every column).
class RowColumns
{
public:
    QVariant value(const polvane::StoreRow &row, const QString &name);

private:
    QStringList m_columns;
    QHash<QString, int> m_index;
};

// Texts of the lists.
QString DateText(const QDate &date);
QString DateTimeText(const QDate &date, const QTime &time);
// The meter text (UnitString): number padded to six digits, with the report
// name (or the type name) after a blank when asked.
QString UnitString(const QVariant &number, const QString &typeName, const QString &reportName, bool withType);
// Address text of a point (AccountString): street, house, flat trimmed, joined by blanks.
QString AccountString(const polvane::StoreRow &row);
QString AccountString(const polvane::StoreRow &row, RowColumns &columns);
// The workstation's number format without digit grouping.
QLocale NumberLocale();
// Fixed-point with the workstation's decimal separator.
QString FixedText(double value, int decimals);

// FixedText with the workstation's format read once, for reports that
// write a number into every row.
class FixedFormat
{
public:
    FixedFormat();
    QString text(double value, int decimals) const;

private:
    QLocale m_locale;
    QChar m_point;
    bool m_plain = false; // the format differs from the C one only by its decimal point
};

// One row of a report as the list will show it.
struct ReportRow
{
    QStringList cells;       // caption, columns, then hidden cells
    bool red = false;        // drawn in red ("!" of the readings report)
    bool decrease = false;   // the decrease mark of "Данные"
    QVariantList key;        // what the row stands for in the store (deletion)
};
using ReportRows = QVector<ReportRow>;

// How the list is sorted: its stored state read against its column kinds.
struct ReportSort
{
    int column = 0;
    int kind = 0;
    bool descending = false;
};

// Sorts the rows stably and hands them over in parts.
void DeliverSorted(polvane::ReportControl &control, ReportRows rows, const ReportSort &sort);

// Builds one list row of a report row: red rows in red, the decrease mark as
// the row's mark, the key as the row's data.
polvane::ListRow MakeRow(ReportRow row);

// The meter text of a joined row (number_, name, report_name).
QString MeterTextOf(const polvane::StoreRow &row, bool withType = true);

// Walks the rows of a statement until the report is stopped; a failure
// (not a stop) returns false with the store's message.
bool WalkRows(polvane::ReportControl &control, const polvane::StoreStatement &statement,
              const std::function<void(const polvane::StoreRow &)> &fn, QString *error);

// The same on the store's typed cursor (the bulk path): fn reads the
// columns of each row by position.
bool WalkCursor(polvane::ReportControl &control, const polvane::StoreStatement &statement,
                const std::function<void(const polvane::StoreCursor &)> &fn, QString *error);

// The group meters (types 241 and 242) of the filtered subscribers, ordered
// by address: the group records of "Показания" and "Годовой отчет".
polvane::StoreStatement GroupMeterStatement(const ReportFilter &filter);

// The statement failed: *error gets the store's message.
bool Failed(polvane::Store &store, QString *error);

} // namespace reporter
