#include "reporter/reports/metering.h"

#include "common/reports/reportjob.h"
#include "common/reports/reportvalues.h"
#include "reporter/export/readingstags.h"

#include <QLocale>

#include <cmath>

namespace reporter {

using polvane::StoreRow;
using polvane::StoreStatement;

namespace {

const QString kGroupSubscriber = QStringLiteral(
    "EXISTS (SELECT 1 FROM account_electro ge, unit gu WHERE ge.account_id = account.account_id "
    "AND gu.unit_id = ge.unit_id AND gu.type_id IN (241,242))");

QStringList optionalCells(const MeteringOptions &o, const StoreRow &row, RowColumns &col)
{
    QStringList cells;
    if (o.account)
        cells << col.value(row, QStringLiteral("account")).toString();
    if (o.tenant)
        cells << col.value(row, QStringLiteral("tenant")).toString();
    if (o.tp)
        cells << col.value(row, QStringLiteral("trans_station")).toString();
    if (o.prim1)
        cells << col.value(row, QStringLiteral("prim_1")).toString();
    if (o.prim2)
        cells << col.value(row, QStringLiteral("prim_2")).toString();
    return cells;
}

QString typeText(const StoreRow &row, RowColumns &col)
{
    const QString report = col.value(row, QStringLiteral("report_name")).toString();
    return report.trimmed().isEmpty() ? col.value(row, QStringLiteral("name")).toString() : report;
}

QString accountTagOf(const StoreRow &row, RowColumns &col)
{
    return AccountTag(col.value(row, QStringLiteral("street")).toString(), col.value(row, QStringLiteral("house")).toString(),
                      col.value(row, QStringLiteral("flat")).toString());
}

QString counterTagOf(const StoreRow &row, RowColumns &col)
{
    return CounterTag(col.value(row, QStringLiteral("number_")).toString(), typeText(row, col),
                      col.value(row, QStringLiteral("type_id")).toString());
}

// The ordinary meters: every reading, or the newest per meter and tariff.
bool ordinaryMeters(polvane::ReportControl &control, const ReportFilter &filter, const ReportPeriod &period,
                    const MeteringOptions &o, ReportRows *rows, QString *error)
{
    StoreStatement st(QStringLiteral(
        "SELECT account.*,unit.number_,type_unit.name, metering.date_m,metering.time_m,metering.tariff, "
        "metering.w_,unit.unit_id,type_unit.type_id,unit.report_name FROM account,unit,type_unit,metering "
        "WHERE account.account_id = metering.account_id AND metering.unit_id = unit.unit_id "
        "AND unit.type_id = type_unit.type_id AND metering.date_m >= :date_0 AND metering.date_m <= :date_1 "
        "AND NOT ") + kGroupSubscriber);
    st.bind(QStringLiteral("date_0"), period.from).bind(QStringLiteral("date_1"), period.to);
    AddTail(st, filter);
    st.add(QStringLiteral("ORDER BY account.street,account.house,unit.unit_id,metering.tariff,metering.date_m,"
                          "metering.time_m"));
    const bool last = o.lastMetering == 1;
    const bool withType = o.nameCounter == 0;
    int prevAccount = -1, prevUnit = -1, prevTariff = -1;
    RowColumns col;
    int textAccount = -1, textUnit = -1;
    QString address, meter, accountTag, counterTag;
    QStringList optional;
    const bool ok = control.store().forEach(st.sql(), st.params(), [&](const StoreRow &row) {
        const int accountId = col.value(row, QStringLiteral("account_id")).toInt();
        const int unitId = col.value(row, QStringLiteral("unit_id")).toInt();
        const int tariff = col.value(row, QStringLiteral("tariff")).toInt();
        const int typeId = col.value(row, QStringLiteral("type_id")).toInt();
        const QVariant w = col.value(row, QStringLiteral("w_"));
        const QString value = w.isNull() ? QString() : GetMeteringValue(o, typeId, w.toDouble());
        const QString when = DateTimeText(polvane::dateValue(col.value(row, QStringLiteral("date_m"))),
                                          polvane::timeValue(col.value(row, QStringLiteral("time_m"))));
        if (last && !rows->isEmpty() && accountId == prevAccount && unitId == prevUnit && tariff == prevTariff) {
            QStringList &cells = rows->last().cells;
            cells[2] = when;
            cells[4] = value;
            return !control.stopped();
        }
        prevAccount = accountId;
        prevUnit = unitId;
        prevTariff = tariff;
        // Point and meter texts change only between runs of rows.
        if (accountId != textAccount) {
            textAccount = accountId;
            textUnit = -1;
            address = AccountString(row, col);
            optional = optionalCells(o, row, col);
            accountTag = accountTagOf(row, col);
        }
        if (unitId != textUnit) {
            textUnit = unitId;
            meter = UnitString(col.value(row, QStringLiteral("number_")), col.value(row, QStringLiteral("name")).toString(),
                               col.value(row, QStringLiteral("report_name")).toString(), withType);
            counterTag = counterTagOf(row, col);
        }
        ReportRow r;
        r.cells.reserve(13);
        r.cells << address << meter << when << GetMeteringTariff(o, (tariff & 7) + 1) << value;
        r.cells << optional << QString() << accountTag << counterTag;
        rows->push_back(std::move(r));
        return !control.stopped();
    });
    return ok || control.stopped() ? true : Failed(control.store(), error);
}

struct DayValues
{
    double v[2] = {0, 0};
};

// Loads the newest day before the period of a meter and its last values.
bool loadEarlier(polvane::Store &store, TElectro &e, const QDate &before, QString *error)
{
    e.earlierLoaded = true;
    bool ok = true;
    const auto rows = store.select(
        QStringLiteral("SELECT date_m,time_m,tariff,w_ FROM metering WHERE unit_id = :unit_id "
                       "AND date_m = (SELECT MAX(date_m) FROM metering WHERE unit_id = :unit_id AND date_m < :day) "
                       "ORDER BY time_m"),
        {{QStringLiteral("unit_id"), e.unit_id}, {QStringLiteral("day"), before}});
    if (!rows)
        return Failed(store, error);
    for (const StoreRow &r : *rows) {
        e.earlierDay = polvane::dateValue(r.value(0));
        const int t = r.value(2).toInt();
        if (t == 0 || t == 1) {
            const double v = r.value(3).toDouble();
            e.earlier[t] = std::isfinite(v) ? v : 0;
        }
    }
    return ok;
}

} // namespace

TElectro &TPult::electro(int unitId)
{
    for (TElectro &e : electros)
        if (e.unit_id == unitId)
            return e;
    electros.push_back(TElectro{});
    electros.last().unit_id = unitId;
    return electros.last();
}

QString PrecisionIndi(int typeId, double value)
{
    if (!std::isfinite(value))
        return QString();
    const bool five = typeId == 32 || typeId == 36;
    const double modulus = five ? 100000.0 : 1000000.0;
    if (value >= modulus)
        value = std::fmod(value, modulus);
    return NumberLocale().toString(value, 'f', five ? 1 : 2);
}

QString GetMeteringValue(const MeteringOptions &options, int typeId, double value)
{
    if (!std::isfinite(value))
        return QString();
    if (options.precision == 1)
        return PrecisionIndi(typeId, value);
    if (options.fraq <= 0)
        return QString::number(qint64(std::trunc(std::clamp(value, -9e18, 9e18))));
    return NumberLocale().toString(value, 'f', options.fraq);
}

QString GetMeteringTariff(const MeteringOptions &options, int n)
{
    if (n == 1 || n == 2) {
        if (options.tariff == 1)
            return n == 1 ? QStringLiteral("день") : QStringLiteral("ночь");
        if (options.tariff == 2)
            return n == 1 ? QStringLiteral("ночь") : QStringLiteral("день");
    }
    // Digits, and the empty fourth choice also shows the number.
    return QString::number(n);
}

QStringList MeteringColumnCaptions(const MeteringOptions &o)
{
    QStringList c;
    if (o.account)
        c << QStringLiteral("Л/сч");
    if (o.tenant)
        c << QStringLiteral("Абонент");
    if (o.tp)
        c << QStringLiteral("ТП");
    if (o.prim1)
        c << QStringLiteral("Прим. 1");
    if (o.prim2)
        c << QStringLiteral("Прим. 2");
    return c;
}

bool MeteringReport(polvane::ReportControl &control, const ReportFilter &filter, const ReportPeriod &period,
                    const MeteringOptions &o, ReportRows *rows, QString *error)
{
    polvane::Store &store = control.store();
    if (!ordinaryMeters(control, filter, period, o, rows, error))
        return false;
    if (control.stopped())
        return true;

    // One record per group meter; each is built from all the subscriber's meters.
    QVector<TPult> pults;
    QHash<int, QVector<int>> byAccount;
    {
        const StoreStatement st = GroupMeterStatement(filter);
        RowColumns col;
        const bool ok = store.forEach(st.sql(), st.params(), [&](const StoreRow &row) {
            TPult p;
            p.account_id = row.value(QStringLiteral("account_id")).toInt();
            p.address = AccountString(row);
            p.counter = UnitString(row.value(QStringLiteral("number_")), row.value(QStringLiteral("name")).toString(),
                                   row.value(QStringLiteral("report_name")).toString(), o.nameCounter == 0);
            p.optional = optionalCells(o, row, col);
            p.type_id = row.value(QStringLiteral("type_id")).toInt();
            p.xml_address = accountTagOf(row, col);
            p.xml_unit = counterTagOf(row, col);
            byAccount[p.account_id].push_back(pults.size());
            pults.push_back(std::move(p));
            return true;
        });
        if (!ok)
            return Failed(store, error);
    }
    if (pults.isEmpty())
        return true;

    // Readings of the group subscribers in time order.
    {
        StoreStatement st(QStringLiteral(
            "SELECT metering.account_id,metering.unit_id,metering.date_m,metering.time_m,metering.tariff,metering.w_ "
            "FROM account,metering WHERE account.account_id = metering.account_id "
            "AND metering.date_m >= :date_0 AND metering.date_m <= :date_1 AND ") + kGroupSubscriber);
        st.bind(QStringLiteral("date_0"), period.from).bind(QStringLiteral("date_1"), period.to);
        AddTail(st, filter);
        st.add(QStringLiteral("ORDER BY metering.date_m,metering.time_m"));
        const bool ok = store.forEach(st.sql(), st.params(), [&](const StoreRow &row) {
            const auto it = byAccount.constFind(row.value(0).toInt());
            if (it == byAccount.constEnd())
                return true;
            TMeasure m;
            m.date_m = polvane::dateValue(row.value(2));
            m.time_m = polvane::timeValue(row.value(3));
            m.tariff = row.value(4).toInt();
            m.value = row.value(5).toDouble();
            if (!std::isfinite(m.value))
                m.value = 0;
            for (const int i : *it) {
                pults[i].electro(row.value(1).toInt()).measures.push_back(m);
                pults[i].last_date = m.date_m;
            }
            return !control.stopped();
        });
        if (!ok && !control.stopped())
            return Failed(store, error);
    }
    // Every meter that can belong to a group joins it, read or not.
    {
        StoreStatement st(QStringLiteral(
            "SELECT account.account_id,unit.unit_id,unit.possibility FROM account,unit,account_electro "
            "WHERE account.account_id = account_electro.account_id AND account_electro.unit_id = unit.unit_id AND ")
                          + kGroupSubscriber);
        AddTail(st, filter);
        const bool ok = store.forEach(st.sql(), st.params(), [&](const StoreRow &row) {
            if (!(row.value(2).toLongLong() & (1 << 14)))
                return true;
            const auto it = byAccount.constFind(row.value(0).toInt());
            if (it != byAccount.constEnd())
                for (const int i : *it)
                    pults[i].electro(row.value(1).toInt());
            return true;
        });
        if (!ok)
            return Failed(store, error);
    }

    const QDate first = period.from.date(), lastDay = period.to.date();
    const bool onlyLast = o.lastMetering == 1;
    for (TPult &p : pults) {
        if (control.stopped())
            return true;
        // Per meter: position in its measures, the newest earlier day seen and its values.
        struct Walk
        {
            int next = 0;
            QDate day;
            DayValues values;
        };
        QVector<Walk> walks(p.electros.size());
        for (QDate d = first; d.isValid() && d <= lastDay; d = d.addDays(1)) {
            if (onlyLast && d != p.last_date)
                continue;
            double sum[2] = {0, 0};
            QVector<bool> read(p.electros.size(), false);
            for (int e = 0; e < p.electros.size(); ++e) {
                const QVector<TMeasure> &ms = p.electros.at(e).measures;
                Walk &w = walks[e];
                while (w.next < ms.size() && ms.at(w.next).date_m < d) {
                    const TMeasure &m = ms.at(w.next++);
                    if (m.date_m != w.day) {
                        w.day = m.date_m;
                        w.values = DayValues{};
                    }
                    if (m.tariff == 0 || m.tariff == 1)
                        w.values.v[m.tariff] = m.value;
                }
                double v[2] = {0, 0};
                for (int i = w.next; i < ms.size() && ms.at(i).date_m == d; ++i) {
                    const TMeasure &m = ms.at(i);
                    if (m.tariff == 0 || m.tariff == 1) {
                        v[m.tariff] = m.value;
                        read[e] = true;
                    }
                }
                sum[0] += v[0];
                sum[1] += v[1];
            }
            if (p.type_id == 242) {
                if (sum[0] + sum[1] <= 0)
                    continue;
                bool mark = false;
                for (int e = 0; e < p.electros.size(); ++e) {
                    if (read.at(e))
                        continue;
                    mark = true;
                    TElectro &el = p.electros[e];
                    const Walk &w = walks.at(e);
                    if (w.day.isValid()) {
                        sum[0] += w.values.v[0];
                        sum[1] += w.values.v[1];
                        continue;
                    }
                    // No earlier day inside the period: the newest before it.
                    if (!el.earlierLoaded && !loadEarlier(store, el, first, error))
                        return false;
                    sum[0] += el.earlier[0];
                    sum[1] += el.earlier[1];
                }
                ReportRow r;
                r.cells << p.address << p.counter << DateText(d) << QStringLiteral("1")
                        << GetMeteringValue(o, 242, sum[0] + sum[1]) << p.optional
                        << (mark ? QStringLiteral("!") : QString()) << p.xml_address << p.xml_unit;
                r.red = mark;
                rows->push_back(std::move(r));
            } else {
                for (int t = 0; t < 2; ++t) {
                    if (sum[t] <= 0)
                        continue;
                    ReportRow r;
                    r.cells << p.address << p.counter << DateText(d) << GetMeteringTariff(o, t + 1)
                            << GetMeteringValue(o, 241, sum[t]) << p.optional << QString() << p.xml_address
                            << p.xml_unit;
                    rows->push_back(std::move(r));
                }
            }
        }
    }
    return true;
}

} // namespace reporter
