#include "tools/kestrel/kestrelreport.h"

#include "common/lists/sorting.h"
#include "common/store/store.h"
#include "common/store/storecursor.h"
#include "common/vocab/address.h"
#include "tools/common/newestreadings.h"
#include "tools/common/storevalues.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kestrel {

namespace {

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
// and without group separators, as the workstation writes numbers. Only
// the decimal point and the minus sign are the workstation's; they are
// looked up once, as the locale's look-ups cost more than the writing.
class NumberTexts
{
public:
    explicit NumberTexts(const QLocale &locale)
        : m_point(locale.decimalPoint()), m_minus(locale.negativeSign())
    {
    }

    QString text(double v) const
    {
        const double magnitude = std::fabs(v);
        QString text;
        if (v == 0 || (magnitude >= 1e-5 && magnitude < 1e15)) {
            // The library's shortest writer is several times quicker than
            // QString::number and gives the same digits.
            char buffer[64];
            const auto done = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
            text = QString::fromLatin1(buffer, int(done.ptr - buffer));
        } else {
            text = QString::number(v, 'g', QLocale::FloatingPointShortest);
        }
        if (m_point != QLatin1String("."))
            text.replace(QLatin1Char('.'), m_point);
        if (v < 0 && m_minus != QLatin1String("-"))
            text.replace(0, 1, m_minus);
        return text;
    }

private:
    QString m_point;
    QString m_minus;
};

QString plainText(const QVariant &v)
{
    return v.isNull() ? QString() : v.toString();
}

// Where a list row comes from, with its sort key: the rows are ordered on
// these small keys and their cells are made afterwards, in list order.
struct RowKey
{
    int rank = 0;    // position of the address in address order
    qint64 number = 0;
    int unitId = 0;
    int tariff = -1; // -1: the state row, before the meter's readings
    int accountId = 0;
    int index = 0;   // into the states (tariff -1) or the readings

    bool operator<(const RowKey &o) const
    {
        if (rank != o.rank)
            return rank < o.rank;
        if (number != o.number)
            return number < o.number;
        if (unitId != o.unitId)
            return unitId < o.unitId;
        if (accountId != o.accountId)
            return accountId < o.accountId;
        return tariff < o.tariff;
    }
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

QString dateTimeText(const QDate &date, const QTime &time, const QLocale &locale)
{
    if (!date.isValid())
        return QString();
    return locale.toString(date, QLocale::ShortFormat) + QLatin1Char(' ')
        + time.toString(QStringLiteral("HH:mm:ss"));
}

namespace {

// A report repeats a few dozen days and times many thousand times.
class MomentTexts
{
public:
    explicit MomentTexts(const QLocale &locale) : m_locale(locale) {}

    QString text(const QDate &date, const QTime &time)
    {
        if (!date.isValid())
            return QString();
        const int second = time.isValid() ? time.msecsSinceStartOfDay() / 1000 : 0;
        const qint64 key = date.toJulianDay() * 86400 + second;
        auto known = m_moments.constFind(key);
        if (known != m_moments.cend())
            return *known;
        auto d = m_dates.constFind(date);
        if (d == m_dates.cend())
            d = m_dates.insert(date, m_locale.toString(date, QLocale::ShortFormat));
        // "HH:mm:ss" written directly: the general formatter cost more than
        // the rest of the report.
        const int parts[3] = {second / 3600, second / 60 % 60, second % 60};
        QString text = *d;
        text.reserve(text.size() + 9);
        text += QLatin1Char(' ');
        for (int i = 0; i < 3; ++i) {
            if (i > 0)
                text += QLatin1Char(':');
            text += QLatin1Char(char('0' + parts[i] / 10));
            text += QLatin1Char(char('0' + parts[i] % 10));
        }
        return *m_moments.insert(key, text);
    }

private:
    QLocale m_locale;
    QHash<QDate, QString> m_dates;
    QHash<qint64, QString> m_moments;
};

} // namespace

QVector<QStringList> reportRows(const QVector<StateRecord> &states,
                                const QVector<ReadingRecord> &readings,
                                const QLocale &locale)
{
    // Keyed by point and meter: a meter read under two points shows under each.
    QHash<QPair<int, int>, int> newestState; // (account, unit) -> index into states
    for (int i = 0; i < states.size(); ++i) {
        const StateRecord &s = states.at(i);
        const auto key = qMakePair(s.accountId, s.unitId);
        const auto it = newestState.find(key);
        if (it == newestState.end())
            newestState.insert(key, i);
        else if (polvane::tools::IsNewer(s.dateM, s.timeM, states.at(*it).dateM, states.at(*it).timeM))
            *it = i;
    }
    QHash<QPair<QPair<int, int>, int>, int> newestReading; // ((account, unit), tariff) -> index
    for (int i = 0; i < readings.size(); ++i) {
        const ReadingRecord &r = readings.at(i);
        const auto key = qMakePair(qMakePair(r.accountId, r.unitId), r.tariff);
        const auto it = newestReading.find(key);
        if (it == newestReading.end())
            newestReading.insert(key, i);
        else if (polvane::tools::IsNewer(r.dateM, r.timeM, readings.at(*it).dateM, readings.at(*it).timeM))
            *it = i;
    }

    // Each point's address once: many rows share one.
    QHash<int, QString> addressOf;
    const auto remember = [&addressOf](int account, const QString &street, const QString &house,
                                       const QString &flat) {
        if (!addressOf.contains(account))
            addressOf.insert(account, polvane::AddressText(street, house, flat));
    };
    std::vector<RowKey> keys;
    keys.reserve(size_t(newestState.size() + newestReading.size()));
    for (const int i : std::as_const(newestState)) {
        const StateRecord &s = states.at(i);
        remember(s.accountId, s.street, s.house, s.flat);
        keys.push_back({0, s.number, s.unitId, -1, s.accountId, i});
    }
    for (const int i : std::as_const(newestReading)) {
        const ReadingRecord &r = readings.at(i);
        remember(r.accountId, r.street, r.house, r.flat);
        keys.push_back({0, r.number, r.unitId, r.tariff, r.accountId, i});
    }

    // Rank the points' addresses once with the shared address comparison
    // (each text is read once), so the row sort compares integers. Points
    // are ranked, not texts: hashing every row's text cost more than the rest.
    QVector<int> points = addressOf.keys().toVector();
    std::sort(points.begin(), points.end(), [&addressOf](int x, int y) {
        return addressOf.value(x) < addressOf.value(y);
    });
    QStringList texts;
    texts.reserve(points.size());
    for (const int p : std::as_const(points))
        texts << addressOf.value(p);
    // Addresses that the comparison holds equal (10 and 10-2) keep their
    // text order: the sort is stable.
    const std::vector<int> order = polvane::SortOrder(texts, polvane::SortAddress, false);
    QHash<int, int> rankOf;
    rankOf.reserve(points.size());
    int rank = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && texts.at(order[i]) != texts.at(order[i - 1]))
            ++rank;
        rankOf.insert(points.at(order[i]), rank);
    }
    for (RowKey &key : keys)
        key.rank = rankOf.value(key.accountId);
    std::sort(keys.begin(), keys.end());

    // The cells in list order: a meter's rows follow each other, so its
    // number, address and model texts are made once and shared.
    MomentTexts moments(locale);
    const NumberTexts numbers(locale);
    QVector<QStringList> cells;
    cells.reserve(int(keys.size()));
    int lastUnit = -1, lastAccount = -1;
    QString number, address, model;
    const auto meter = [&](int unitId, int accountId, qint64 n, const QString &reportName,
                           const QString &typeName) {
        if (unitId == lastUnit && accountId == lastAccount)
            return;
        lastUnit = unitId;
        lastAccount = accountId;
        number = QString::number(n);
        address = addressOf.value(accountId);
        model = modelText(reportName, typeName);
    };
    QString tariffTexts[8];
    const auto tariffText = [&tariffTexts](int tariff) {
        if (tariff < 0 || tariff >= 8)
            return QString::number(qint64(tariff) + 1);
        if (tariffTexts[tariff].isEmpty())
            tariffTexts[tariff] = QString::number(tariff + 1);
        return tariffTexts[tariff];
    };
    for (const RowKey &key : keys) {
        if (key.tariff < 0) {
            const StateRecord &s = states.at(key.index);
            meter(s.unitId, s.accountId, s.number, s.reportName, s.typeName);
            QString calendar;
            if (s.dateCalendar.isValid())
                calendar = moments.text(s.dateCalendar, s.timeCalendar);
            else if (s.dateActivation.isValid())
                calendar = moments.text(s.dateActivation, s.timeActivation);
            // Plain clock arithmetic: no daylight-saving jump between the two.
            const QDateTime moment(s.dateM, s.timeM, Qt::UTC);
            const QDateTime meterClock = moment.addSecs(s.delta);
            cells.push_back({number,
                             address,
                             model,
                             statusText(s.status),
                             QString(),
                             QString(),
                             calendar,
                             plainText(s.breaker.isNull() ? QVariant() : QVariant(s.breaker.toLongLong())),
                             plainText(s.periodProfile),
                             plainText(s.bias),
                             moments.text(meterClock.date(), meterClock.time()),
                             moments.text(s.dateM, s.timeM)});
        } else {
            const ReadingRecord &r = readings.at(key.index);
            meter(r.unitId, r.accountId, r.number, r.reportName, r.typeName);
            cells.push_back({number,
                             address,
                             model,
                             QString(),
                             tariffText(r.tariff),
                             numbers.text(r.w),
                             QString(),
                             QString(),
                             QString(),
                             QString(),
                             QString(),
                             moments.text(r.dateM, r.timeM)});
        }
    }
    return cells;
}

namespace {

// The states of each point and meter on its newest day in the period: the newest day
// is one index seek per meter, so only those rows are read at all.
// reportRows() then takes the newest time of that day.
const QString StatesSql = QStringLiteral(
    "SELECT account.street,account.house,account.flat,unit.number_,type_unit.name,"
    "unit.report_name,state_dlms.account_id,state_dlms.unit_id,state_dlms.date_m,state_dlms.time_m,"
    "state_dlms.status,state_dlms.delta,state_dlms.date_calendar,state_dlms.time_calendar,"
    "state_dlms.period_profile,state_dlms.breaker,state_dlms.bias,state_dlms.date_activation,"
    "state_dlms.time_activation "
    "FROM (SELECT k.account_id,k.unit_id,(SELECT MAX(x.date_m) FROM state_dlms x WHERE x.unit_id = k.unit_id "
    "AND x.account_id = k.account_id AND x.date_m >= :date_0 AND x.date_m <= :date_1) AS newest "
    "FROM (SELECT DISTINCT account_id,unit_id FROM state_dlms) k) g,"
    "state_dlms,account,unit,type_unit "
    "WHERE state_dlms.unit_id = g.unit_id AND state_dlms.account_id = g.account_id "
    "AND state_dlms.date_m = g.newest "
    "AND account.account_id = state_dlms.account_id AND state_dlms.unit_id = unit.unit_id "
    "AND unit.type_id = type_unit.type_id");

// The readings of each point, meter and tariff on its newest day in the period.
QString readingsSql(polvane::Store::Engine engine)
{
    return QStringLiteral(
               "SELECT account.street,account.house,account.flat,unit.number_,type_unit.name,unit.report_name,"
               "r.account_id,r.unit_id,r.date_m,r.time_m,r.tariff,r.w_ FROM (%1) r,account,unit,type_unit "
               "WHERE account.account_id = r.account_id AND r.unit_id = unit.unit_id "
               "AND unit.type_id = type_unit.type_id")
        .arg(polvane::tools::NewestReadingsSql(engine, true));
}

// The first ten columns of both statements.
void readMeter(const polvane::StoreCursor &c, polvane::tools::MeterRecord &r)
{
    r.street = c.toString(0);
    r.house = c.toString(1);
    r.flat = c.toString(2);
    r.number = c.toLongLong(3);
    r.typeName = c.toString(4);
    r.reportName = c.toString(5);
    r.accountId = c.toInt(6);
    r.unitId = c.toInt(7);
    r.dateM = c.toDate(8);
    r.timeM = c.toTime(9);
}

QVariant intOrNull(const polvane::StoreCursor &c, int column)
{
    return c.isNull(column) ? QVariant() : QVariant(c.toLongLong(column));
}

QVariant textOrNull(const polvane::StoreCursor &c, int column)
{
    return c.isNull(column) ? QVariant() : QVariant(c.toString(column));
}

// Runs a period statement; fn takes each row.
template<typename Fn>
bool walkPeriod(polvane::Store &store, const QString &sql, const QDate &from, const QDate &to, QString *error,
                Fn fn)
{
    polvane::StoreCursor c(store);
    if (c.exec(sql, {{QStringLiteral("date_0"), from}, {QStringLiteral("date_1"), to}})) {
        while (c.next())
            fn(c);
    }
    if (!c.ok() && error)
        *error = QStringLiteral("Не удалось прочитать данные из базы: %1").arg(c.lastError());
    return c.ok();
}

} // namespace

std::optional<QVector<StateRecord>> readStates(polvane::Store &store, const QDate &from, const QDate &to,
                                               QString *error)
{
    QVector<StateRecord> states;
    const bool ok = walkPeriod(store, StatesSql, from, to, error, [&states](const polvane::StoreCursor &c) {
        StateRecord s;
        readMeter(c, s);
        s.status = intOrNull(c, 10);
        s.delta = c.toLongLong(11);
        s.dateCalendar = c.toDate(12);
        s.timeCalendar = c.toTime(13);
        s.periodProfile = intOrNull(c, 14);
        s.breaker = intOrNull(c, 15);
        s.bias = textOrNull(c, 16);
        s.dateActivation = c.toDate(17);
        s.timeActivation = c.toTime(18);
        states.push_back(std::move(s));
    });
    if (!ok)
        return std::nullopt;
    return states;
}

std::optional<QVector<ReadingRecord>> readReadings(polvane::Store &store, const QDate &from, const QDate &to,
                                                   QString *error)
{
    QVector<ReadingRecord> readings;
    const bool ok = walkPeriod(store, readingsSql(store.engine()), from, to, error,
                               [&readings](const polvane::StoreCursor &c) {
                                   ReadingRecord r;
                                   readMeter(c, r);
                                   r.tariff = c.toInt(10);
                                   r.w = c.toDouble(11);
                                   readings.push_back(std::move(r));
                               });
    if (!ok)
        return std::nullopt;
    return readings;
}

QStringList reportStatements(polvane::Store::Engine engine)
{
    return {StatesSql, readingsSql(engine)};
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
