#include "reporter/reports/reportbase.h"

#include "common/lists/sorting.h"
#include "common/reports/reportjob.h"
#include "common/vocab/address.h"
#include "common/vocab/numbers.h"

#include <QBrush>
#include <QLocale>
#include <QTreeWidgetItem>

#include <cmath>

namespace reporter {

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

void twoDigits(QChar *&p, int v)
{
    *p++ = QLatin1Char(char('0' + v / 10 % 10));
    *p++ = QLatin1Char(char('0' + v % 10));
}

} // namespace

// Written digit by digit: the formatted toString() dominated large reports.
QString DateText(const QDate &date)
{
    if (!date.isValid() || date.year() < 1000 || date.year() > 9999)
        return date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : QString();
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
    const QTime t = time.isValid() ? time : QTime(0, 0);
    QString text = DateText(date);
    const qsizetype at = text.size();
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
    if (m_index.isEmpty()) {
        m_columns = row.columns();
        for (int i = m_columns.size() - 1; i >= 0; --i)
            m_index.insert(m_columns.at(i).toLower(), i); // the first of equal names wins
    }
    const int at = m_index.value(name, -1);
    return at >= 0 ? row.value(at) : row.value(name);
}

QString UnitString(const QVariant &number, const QString &typeName, const QString &reportName, bool withType)
{
    QString text = number.toString();
    if (text.size() < 6)
        text = QString(6 - text.size(), QLatin1Char('0')) + text;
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
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale;
}

QString FixedText(double value, int decimals)
{
    if (!std::isfinite(value))
        return QString();
    return NumberLocale().toString(value, 'f', decimals);
}

QTreeWidgetItem *MakeItem(const ReportRow &row)
{
    auto *item = new QTreeWidgetItem(row.cells);
    if (row.red) {
        const QBrush red(Qt::red);
        for (int c = 0; c < row.cells.size(); ++c)
            item->setForeground(c, red);
    }
    if (row.decrease)
        item->setData(0, RowDecreaseRole, true);
    if (!row.key.isEmpty())
        item->setData(0, RowKeyRole, row.key);
    return item;
}

void DeliverSorted(polvane::ReportControl &control, ReportRows rows, const ReportSort &sort)
{
    std::vector<int> order;
    if (polvane::IsSortable(sort.kind) && rows.size() > 1) {
        QStringList cells;
        cells.reserve(rows.size());
        for (const ReportRow &r : std::as_const(rows))
            cells << r.cells.value(sort.column);
        order = polvane::SortOrder(cells, sort.kind, sort.descending);
    } else {
        order.resize(size_t(rows.size()));
        for (int i = 0; i < rows.size(); ++i)
            order[size_t(i)] = i;
    }
    QList<QTreeWidgetItem *> part;
    for (const int i : order) {
        if (control.stopped())
            break;
        part << MakeItem(rows.at(i));
        if (part.size() >= polvane::ReportJob::PartRows) {
            control.deliver(part);
            part.clear();
        }
    }
    if (control.stopped()) {
        qDeleteAll(part);
        return;
    }
    control.deliver(part);
}

QString MeterTextOf(const polvane::StoreRow &row, bool withType)
{
    return UnitString(row.value(QStringLiteral("number_")), row.value(QStringLiteral("name")).toString(),
                      row.value(QStringLiteral("report_name")).toString(), withType);
}

bool WalkRows(polvane::ReportControl &control, const polvane::StoreStatement &statement,
              const std::function<void(const polvane::StoreRow &)> &fn, QString *error)
{
    const bool ok = control.store().forEach(statement.sql(), statement.params(), [&](const polvane::StoreRow &row) {
        fn(row);
        return !control.stopped();
    });
    return ok || control.stopped() ? true : Failed(control.store(), error);
}

polvane::StoreStatement GroupMeterStatement(const ReportFilter &filter)
{
    polvane::StoreStatement st(QStringLiteral(
        "SELECT account.*,unit.number_,type_unit.name,type_unit.type_id,unit.report_name "
        "FROM account,unit,type_unit,account_electro WHERE account.account_id = account_electro.account_id "
        "AND unit.unit_id = account_electro.unit_id AND unit.type_id = type_unit.type_id "
        "AND (type_unit.type_id = 241 OR type_unit.type_id = 242) "));
    AddTail(st, filter);
    st.add(QStringLiteral("ORDER BY account.street,account.house"));
    return st;
}

bool Failed(polvane::Store &store, QString *error)
{
    if (error)
        *error = store.lastError();
    return false;
}

} // namespace reporter
