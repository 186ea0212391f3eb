/*
 * Builds what the report pages share: SQL filter lines and description lines from a ReportFilter,
 * cell texts for dates, numbers, meters and addresses, and the hand-over of finished rows. A
 * page's statement (for example GroupMeterStatement) runs through WalkRows or WalkCursor, whose
 * callbacks build ReportRows with the text helpers. DeliverSorted then orders those rows by one
 * column and passes them to the ReportControl in parts of ReportJob::PartRows, converting each
 * through MakeRow. The walkers and DeliverSorted poll control.stopped(), so a stopped report ends
 * early without counting as a failure. RowColumns and FixedFormat cache state, so each is meant to
 * be made once per report and reused for every row.
 */
#include "reporter/reports/reportbase.h"

#include "common/lists/rowlist.h"
#include "common/lists/sorting.h"
#include "common/reports/reportjob.h"
#include "common/store/storecursor.h"
#include "common/vocab/address.h"
#include "common/vocab/numbers.h"

#include <QBrush>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace reporter {

// Each line starts with AND, so the statement must already end in a WHERE clause. A house without
// a street is ignored.
void AddTail(polvane::StoreStatement &statement, const ReportFilter &filter)
{
    if (!filter.street.isEmpty()) {
        statement.addValue(QStringLiteral("AND street = "), filter.street);
        if (!filter.house.isEmpty())
            statement.addValue(QStringLiteral("AND house = "), filter.house);
    }
    if (!filter.tp.isEmpty())
        statement.addValue(QStringLiteral("AND trans_station = "), filter.tp);
    if (!filter.route.isEmpty())
        statement.addValue(QStringLiteral("AND route = "), filter.route);
}

// Keeps AddTail's order and rule: the house only appears together with its street.
QStringList MakeAbout(const QString &firstLine, const ReportFilter &filter)
{
    QStringList lines{firstLine};
    if (!filter.street.isEmpty()) {
        QString line = QStringLiteral("Улица ") + filter.street;
        if (!filter.house.isEmpty())
            line += QStringLiteral(", дом ") + filter.house;
        lines << line;
    }
    if (!filter.tp.isEmpty())
        lines << filter.tp;
    if (!filter.route.isEmpty())
        lines << filter.route;
    return lines;
}

QString ReportPeriod::text() const
{
    return DateText(from.date()) + QStringLiteral(" - ") + DateText(to.date());
}

namespace {

// Writes the two lowest decimal digits of v and advances p past them; v = 123 writes "23".
void twoDigits(QChar *&p, int v)
{
    *p++ = QLatin1Char(char('0' + v / 10 % 10));
    *p++ = QLatin1Char(char('0' + v % 10));
}

} // namespace

// Written digit by digit: the formatted toString() dominated large reports.
QString DateText(const QDate &date)
{
    // The fast path has room for exactly four year digits, so other years go through toString. An
    // invalid date gives an empty string.
    if (!date.isValid() || date.year() < 1000 || date.year() > 9999)
        return date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : QString();
    // Example: 5 March 2024 gives day "05", month "03", then 2024/100 = 20 and 2024%100 = 24, so
    // "05.03.2024".
    QString text(10, Qt::Uninitialized);
    QChar *p = text.data();
    twoDigits(p, date.day());
    *p++ = QLatin1Char('.');
    twoDigits(p, date.month());
    *p++ = QLatin1Char('.');
    twoDigits(p, date.year() / 100);
    twoDigits(p, date.year() % 100);
    return text;
}

QString DateTimeText(const QDate &date, const QTime &time)
{
    if (!date.isValid())
        return QString();
    // A missing time prints as 00:00:00 rather than dropping the time part.
    const QTime t = time.isValid() ? time : QTime(0, 0);
    QString text = DateText(date);
    const qsizetype at = text.size();
    // Nine more characters: the blank and "hh:mm:ss".
    text.resize(at + 9);
    QChar *p = text.data() + at;
    *p++ = QLatin1Char(' ');
    twoDigits(p, t.hour());
    *p++ = QLatin1Char(':');
    twoDigits(p, t.minute());
    *p++ = QLatin1Char(':');
    twoDigits(p, t.second());
    return text;
}

QVariant RowColumns::value(const polvane::StoreRow &row, const QString &name)
{
    // The index is built from the first row seen and reused, so every later row must come from the
    // same result.
    if (m_index.isEmpty()) {
        m_columns = row.columns();
        for (int i = m_columns.size() - 1; i >= 0; --i)
            m_index.insert(m_columns.at(i).toLower(), i); // the first of equal names wins
    }
    // Index keys are lower case, so a name with capitals misses the index and falls back to the
    // slower lookup by name.
    const int at = m_index.value(name, -1);
    return at >= 0 ? row.value(at) : row.value(name);
}

QString UnitString(const QVariant &number, const QString &typeName, const QString &reportName, bool withType)
{
    QString text = number.toString();
    // Pads on the left to six characters: 4215 becomes "004215". Longer numbers are left as they
    // are.
    if (text.size() < 6)
        text = QString(6 - text.size(), QLatin1Char('0')) + text;
    // A report name of only blanks counts as empty, so the type name is used instead.
    if (withType)
        text += QLatin1Char(' ') + (reportName.trimmed().isEmpty() ? typeName : reportName);
    return text;
}

QString AccountString(const polvane::StoreRow &row, RowColumns &columns)
{
    return polvane::AddressText(columns.value(row, QStringLiteral("street")).toString(),
                                      columns.value(row, QStringLiteral("house")).toString(),
                                      columns.value(row, QStringLiteral("flat")).toString());
}

QString AccountString(const polvane::StoreRow &row)
{
    return polvane::AddressText(row.value(QStringLiteral("street")).toString(),
                                      row.value(QStringLiteral("house")).toString(),
                                      row.value(QStringLiteral("flat")).toString());
}

QLocale NumberLocale()
{
    // A default QLocale with group separators dropped, so 1234.5 never gains a thousands
    // separator.
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale;
}

QString FixedText(double value, int decimals)
{
    // NaN and infinities give an empty cell instead of "nan" or "inf". A new locale is built on
    // every call; FixedFormat avoids that.
    if (!std::isfinite(value))
        return QString();
    return NumberLocale().toString(value, 'f', decimals);
}

FixedFormat::FixedFormat() : m_locale(NumberLocale())
{
    const QString point = m_locale.decimalPoint();
    // Plain means QString::number already matches the locale's output apart from the decimal point
    // character.
    m_plain = point.size() == 1 && m_locale.zeroDigit() == QLatin1String("0")
              && m_locale.negativeSign() == QLatin1String("-");
    // When the format is not plain, m_point is never read, because text() hands the number to the
    // locale.
    m_point = m_plain ? point.at(0) : QLatin1Char('.');
}

QString FixedFormat::text(double value, int decimals) const
{
    if (!std::isfinite(value))
        return QString();
    if (!m_plain)
        return m_locale.toString(value, 'f', decimals);
    // Example with a comma locale: 3.14159 with 2 decimals gives "3.14", then "3,14". With 0
    // decimals there is no point and the text is left as it is.
    QString s = QString::number(value, 'f', decimals);
    if (m_point != QLatin1Char('.')) {
        const qsizetype at = s.indexOf(QLatin1Char('.'));
        if (at >= 0)
            s[at] = m_point;
    }
    return s;
}

polvane::ListRow MakeRow(ReportRow row)
{
    polvane::ListRow r;
    r.cells = std::move(row.cells);
    if (row.red)
        r.tint = QColor(Qt::red);
    r.mark = row.decrease;
    // An empty key leaves the row's data unset.
    if (!row.key.isEmpty())
        r.data = std::move(row.key);
    return r;
}

void DeliverSorted(polvane::ReportControl &control, ReportRows rows, const ReportSort &sort)
{
    // Starts as the identity order, so an unsortable kind or a single row keeps the order the rows
    // arrived in.
    std::vector<int> order(size_t(rows.size()));
    for (int i = 0; i < rows.size(); ++i)
        order[size_t(i)] = i;
    if (polvane::IsSortable(sort.kind) && rows.size() > 1) {
        // Reports repeat their cells (a point's address on every reading):
        // each distinct text is read and ranked once, then the rows are
        // ordered stably by rank.
        QHash<QString, int> distinctOf;
        QStringList distinct;
        std::vector<int> textOf(size_t(rows.size()));
        for (int i = 0; i < rows.size(); ++i) {
            // A row short of the sort column yields an empty text, which is ranked like any other.
            const QString cell = rows.at(i).cells.value(sort.column);
            auto it = distinctOf.constFind(cell);
            if (it == distinctOf.constEnd()) {
                it = distinctOf.insert(cell, int(distinct.size()));
                distinct << cell;
            }
            textOf[size_t(i)] = it.value();
        }
        // sorted lists indices into distinct; rank inverts it, so sorted {2,0,1} gives rank[2]=0,
        // rank[0]=1, rank[1]=2.
        const std::vector<int> sorted = polvane::SortOrder(distinct, sort.kind, sort.descending);
        std::vector<int> rank(sorted.size());
        for (size_t r = 0; r < sorted.size(); ++r)
            rank[size_t(sorted[r])] = int(r);
        // Stable, so rows with equal text keep the order in which they arrived.
        std::stable_sort(order.begin(), order.end(),
                         [&](int x, int y) { return rank[size_t(textOf[size_t(x)])] < rank[size_t(textOf[size_t(y)])]; });
    }
    polvane::ListRows part;
    // Never reserves more than the number of rows, so small reports do not allocate a full part.
    part.reserve(size_t(std::min<int>(rows.size(), polvane::ReportJob::PartRows)));
    for (const int i : order) {
        // A stop returns at once; the rows collected so far are not delivered.
        if (control.stopped())
            return;
        part.push_back(MakeRow(std::move(rows[i])));
        if (int(part.size()) >= polvane::ReportJob::PartRows) {
            control.deliver(std::move(part));
            part = {};
            part.reserve(size_t(polvane::ReportJob::PartRows));
        }
    }
    // Sends the remainder, which may be an empty part when there are no rows or the count is an
    // exact multiple of PartRows.
    control.deliver(std::move(part));
}

QString MeterTextOf(const polvane::StoreRow &row, bool withType)
{
    return UnitString(row.value(QStringLiteral("number_")), row.value(QStringLiteral("name")).toString(),
                      row.value(QStringLiteral("report_name")).toString(), withType);
}

bool WalkRows(polvane::ReportControl &control, const polvane::StoreStatement &statement,
              const std::function<void(const polvane::StoreRow &)> &fn, QString *error)
{
    // The callback's return value continues the walk, so forEach ends at the first row after a
    // stop.
    const bool ok = control.store().forEach(statement.sql(), statement.params(), [&](const polvane::StoreRow &row) {
        fn(row);
        return !control.stopped();
    });
    // A stop turns any result into success; only a real failure reaches Failed.
    return ok || control.stopped() ? true : Failed(control.store(), error);
}

bool WalkCursor(polvane::ReportControl &control, const polvane::StoreStatement &statement,
                const std::function<void(const polvane::StoreCursor &)> &fn, QString *error)
{
    polvane::StoreCursor cursor(control.store());
    // Any failing step fills *error, yet the result is still true if the report was already
    // stopped.
    if (!cursor.prepare(statement.sql()) || !cursor.bindAll(statement.params()) || !cursor.exec()) {
        if (error)
            *error = cursor.lastError();
        return control.stopped();
    }
    // fn runs only after next() has placed the cursor on a row.
    while (!control.stopped() && cursor.next())
        fn(cursor);
    if (cursor.ok() || control.stopped())
        return true;
    if (error)
        *error = cursor.lastError();
    return false;
}

polvane::StoreStatement GroupMeterStatement(const ReportFilter &filter)
{
    polvane::StoreStatement st(QStringLiteral(
        "SELECT account.*,unit.number_,type_unit.name,type_unit.type_id,unit.report_name "
        "FROM account,unit,type_unit,account_electro WHERE account.account_id = account_electro.account_id "
        "AND unit.unit_id = account_electro.unit_id AND unit.type_id = type_unit.type_id "
        "AND (type_unit.type_id = 241 OR type_unit.type_id = 242) "));
    // The filter lines must come before ORDER BY, which is added last.
    AddTail(st, filter);
    st.add(QStringLiteral("ORDER BY account.street,account.house"));
    return st;
}

bool Failed(polvane::Store &store, QString *error)
{
    // Always returns false, so a caller can write return Failed(store, error).
    if (error)
        *error = store.lastError();
    return false;
}

} // namespace reporter
