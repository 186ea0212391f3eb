#include "tools/kestrel/kestrelreport.h"

#include "common/lists/sorting.h"
#include "common/store/store.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <cmath>

namespace kestrel {

namespace {

bool newer(const QDate &d1, const QTime &t1, const QDate &d2, const QTime &t2)
{
    return d1 != d2 ? d1 > d2 : t1 > t2;
}

QString modelText(const QString &reportName, const QString &typeName)
{
    return reportName.trimmed().isEmpty() ? typeName : reportName;
}

QString statusText(const QVariant &status)
{
    if (status.isNull())
        return QString();
    const qint64 v = status.toLongLong();
    return v < 1 ? QStringLiteral("ok") : QString::number(v);
}

// The shortest form that reads back to the same value, in plain notation
// and without group separators, as the workstation writes numbers.
QString numberText(double v, const QLocale &locale)
{
    QLocale plain(locale);
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    const double magnitude = std::fabs(v);
    if (v == 0 || (magnitude >= 1e-5 && magnitude < 1e15))
        return plain.toString(v, 'f', QLocale::FloatingPointShortest);
    return plain.toString(v, 'g', QLocale::FloatingPointShortest);
}

QString plainText(const QVariant &v)
{
    return v.isNull() ? QString() : v.toString();
}

// One list row with its sort key.
struct Row
{
    QString address;
    qint64 number = 0;
    int unitId = 0;
    int tariff = -1; // -1: the state row, before the meter's readings
    QStringList cells;
};

} // namespace

QStringList columnCaptions()
{
    return {QStringLiteral("Номер прибора учета"),
            QStringLiteral("Адрес (место установки)"),
            QStringLiteral("Тип прибора учета"),
            QStringLiteral("Статус самодиагностики"),
            QStringLiteral("Тариф"),
            QStringLiteral("Текущие показания прибора"),
            QStringLiteral("Изменение тарифного расписания, дата, время"),
            QStringLiteral("Состояние реле"),
            QStringLiteral("Время интегрирования профиля нагрузки"),
            QStringLiteral("Часовой пояс"),
            QStringLiteral("Время ПУ"),
            QStringLiteral("Время МТ")};
}

QString addressText(const QString &street, const QString &house, const QString &flat)
{
    QString text = street.trimmed();
    for (const QString &part : {house.trimmed(), flat.trimmed()}) {
        if (!part.isEmpty())
            text += QLatin1Char(' ') + part;
    }
    return text;
}

QString dateTimeText(const QDate &date, const QTime &time, const QLocale &locale)
{
    if (!date.isValid())
        return QString();
    return locale.toString(date, QLocale::ShortFormat) + QLatin1Char(' ')
        + time.toString(QStringLiteral("HH:mm:ss"));
}

QVector<QStringList> reportRows(const QVector<StateRecord> &states,
                                const QVector<ReadingRecord> &readings,
                                const QLocale &locale)
{
    QHash<int, int> newestState; // unit -> index into states
    for (int i = 0; i < states.size(); ++i) {
        const StateRecord &s = states.at(i);
        const auto it = newestState.find(s.unitId);
        if (it == newestState.end())
            newestState.insert(s.unitId, i);
        else if (newer(s.dateM, s.timeM, states.at(*it).dateM, states.at(*it).timeM))
            *it = i;
    }
    QHash<QPair<int, int>, int> newestReading; // (unit, tariff) -> index
    for (int i = 0; i < readings.size(); ++i) {
        const ReadingRecord &r = readings.at(i);
        const auto key = qMakePair(r.unitId, r.tariff);
        const auto it = newestReading.find(key);
        if (it == newestReading.end())
            newestReading.insert(key, i);
        else if (newer(r.dateM, r.timeM, readings.at(*it).dateM, readings.at(*it).timeM))
            *it = i;
    }

    std::vector<Row> rows;
    rows.reserve(newestState.size() + newestReading.size());
    for (const int i : std::as_const(newestState)) {
        const StateRecord &s = states.at(i);
        Row row;
        row.address = addressText(s.street, s.house, s.flat);
        row.number = s.number;
        row.unitId = s.unitId;
        QString calendar;
        if (s.dateCalendar.isValid())
            calendar = dateTimeText(s.dateCalendar, s.timeCalendar, locale);
        else if (s.dateActivation.isValid())
            calendar = dateTimeText(s.dateActivation, s.timeActivation, locale);
        const QDateTime moment(s.dateM, s.timeM);
        const QDateTime meterClock = moment.addSecs(s.delta);
        row.cells = {QString::number(s.number),
                     row.address,
                     modelText(s.reportName, s.typeName),
                     statusText(s.status),
                     QString(),
                     QString(),
                     calendar,
                     plainText(s.breaker.isNull() ? QVariant() : QVariant(s.breaker.toLongLong())),
                     plainText(s.periodProfile),
                     plainText(s.bias),
                     dateTimeText(meterClock.date(), meterClock.time(), locale),
                     dateTimeText(s.dateM, s.timeM, locale)};
        rows.push_back(std::move(row));
    }
    for (const int i : std::as_const(newestReading)) {
        const ReadingRecord &r = readings.at(i);
        Row row;
        row.address = addressText(r.street, r.house, r.flat);
        row.number = r.number;
        row.unitId = r.unitId;
        row.tariff = r.tariff;
        row.cells = {QString::number(r.number),
                     row.address,
                     modelText(r.reportName, r.typeName),
                     QString(),
                     QString::number(r.tariff + 1),
                     numberText(r.w, locale),
                     QString(),
                     QString(),
                     QString(),
                     QString(),
                     QString(),
                     dateTimeText(r.dateM, r.timeM, locale)};
        rows.push_back(std::move(row));
    }

    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        if (const int c = polvane::CompareAddress(a.address, b.address); c != 0)
            return c < 0;
        // Addresses that the comparison holds equal (10 and 10-2) still
        // need a fixed order.
        if (const int c = QString::compare(a.address, b.address); c != 0)
            return c < 0;
        if (a.number != b.number)
            return a.number < b.number;
        if (a.unitId != b.unitId)
            return a.unitId < b.unitId;
        return a.tariff < b.tariff;
    });

    QVector<QStringList> cells;
    cells.reserve(int(rows.size()));
    for (Row &row : rows)
        cells.push_back(std::move(row.cells));
    return cells;
}

namespace {

// The newest state of each meter in the period. The window function only
// narrows what leaves the store; reportRows() makes the final choice.
const QString StatesSql = QStringLiteral(
    "SELECT s.* FROM ("
    "SELECT account.street,account.house,account.flat,unit.number_,type_unit.name,"
    "unit.report_name,state_dlms.account_id,state_dlms.unit_id,state_dlms.date_m,state_dlms.time_m,"
    "state_dlms.status,state_dlms.delta,state_dlms.date_calendar,state_dlms.time_calendar,"
    "state_dlms.period_profile,state_dlms.breaker,state_dlms.bias,state_dlms.date_activation,"
    "state_dlms.time_activation,"
    "ROW_NUMBER() OVER (PARTITION BY state_dlms.unit_id "
    "ORDER BY state_dlms.date_m DESC,state_dlms.time_m DESC) AS rn "
    "FROM account,unit,type_unit,state_dlms "
    "WHERE account.account_id = state_dlms.account_id AND state_dlms.unit_id = unit.unit_id "
    "AND unit.type_id = type_unit.type_id "
    "AND state_dlms.date_m >= :date_0 AND state_dlms.date_m <= :date_1) s "
    "WHERE s.rn = 1");

// The newest reading of each meter and tariff in the period.
const QString ReadingsSql = QStringLiteral(
    "SELECT account.street,account.house,account.flat,unit.number_,type_unit.name,unit.report_name,"
    "m.account_id,m.unit_id,m.date_m,m.time_m,m.tariff,m.w_ "
    "FROM (SELECT metering.account_id,metering.unit_id,metering.date_m,metering.time_m,"
    "metering.tariff,metering.w_,"
    "ROW_NUMBER() OVER (PARTITION BY metering.unit_id,metering.tariff "
    "ORDER BY metering.date_m DESC,metering.time_m DESC) AS rn "
    "FROM metering,account "
    "WHERE account.account_id = metering.account_id "
    "AND metering.date_m >= :date_0 AND metering.date_m <= :date_1) m,"
    "account,unit,type_unit "
    "WHERE m.rn = 1 AND account.account_id = m.account_id AND m.unit_id = unit.unit_id "
    "AND unit.type_id = type_unit.type_id");

QString failure(polvane::Store &store)
{
    return QStringLiteral("Не удалось прочитать данные из базы: %1").arg(store.lastError());
}

} // namespace

std::optional<QVector<StateRecord>> readStates(polvane::Store &store, const QDate &from, const QDate &to,
                                               QString *error)
{
    QVector<StateRecord> states;
    const bool ok = store.forEach(StatesSql, {{QStringLiteral("date_0"), from}, {QStringLiteral("date_1"), to}},
                                  [&states](const polvane::StoreRow &row) {
                                      StateRecord s;
                                      s.street = row.value(0).toString();
                                      s.house = row.value(1).toString();
                                      s.flat = row.value(2).toString();
                                      s.number = row.value(3).toLongLong();
                                      s.typeName = row.value(4).toString();
                                      s.reportName = row.value(5).toString();
                                      s.accountId = row.value(6).toInt();
                                      s.unitId = row.value(7).toInt();
                                      s.dateM = row.value(8).toDate();
                                      s.timeM = row.value(9).toTime();
                                      s.status = row.value(10);
                                      s.delta = row.value(11).toLongLong();
                                      s.dateCalendar = row.value(12).toDate();
                                      s.timeCalendar = row.value(13).toTime();
                                      s.periodProfile = row.value(14);
                                      s.breaker = row.value(15);
                                      s.bias = row.value(16);
                                      s.dateActivation = row.value(17).toDate();
                                      s.timeActivation = row.value(18).toTime();
                                      states.push_back(std::move(s));
                                      return true;
                                  });
    if (!ok) {
        if (error)
            *error = failure(store);
        return std::nullopt;
    }
    return states;
}

std::optional<QVector<ReadingRecord>> readReadings(polvane::Store &store, const QDate &from, const QDate &to,
                                                   QString *error)
{
    QVector<ReadingRecord> readings;
    const bool ok = store.forEach(ReadingsSql, {{QStringLiteral("date_0"), from}, {QStringLiteral("date_1"), to}},
                                  [&readings](const polvane::StoreRow &row) {
                                      ReadingRecord r;
                                      r.street = row.value(0).toString();
                                      r.house = row.value(1).toString();
                                      r.flat = row.value(2).toString();
                                      r.number = row.value(3).toLongLong();
                                      r.typeName = row.value(4).toString();
                                      r.reportName = row.value(5).toString();
                                      r.accountId = row.value(6).toInt();
                                      r.unitId = row.value(7).toInt();
                                      r.dateM = row.value(8).toDate();
                                      r.timeM = row.value(9).toTime();
                                      r.tariff = row.value(10).toInt();
                                      r.w = row.value(11).toDouble();
                                      readings.push_back(std::move(r));
                                      return true;
                                  });
    if (!ok) {
        if (error)
            *error = failure(store);
        return std::nullopt;
    }
    return readings;
}

std::optional<QVector<QStringList>> queryReport(polvane::Store &store, const QDate &from, const QDate &to,
                                                QString *error, const QLocale &locale)
{
    const auto states = readStates(store, from, to, error);
    if (!states)
        return std::nullopt;
    const auto readings = readReadings(store, from, to, error);
    if (!readings)
        return std::nullopt;
    return reportRows(*states, *readings, locale);
}

} // namespace kestrel
