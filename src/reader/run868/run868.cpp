#include "reader/run868/run868.h"

#include "common/store/store.h"
#include "common/vocab/numbers.h"
#include "dlms/decoding.h"
#include "dlms/tables.h"
#include "reader/pointrow.h"

namespace reader {

using polvane::StoreParams;
using polvane::TTask;

namespace {

constexpr int kBrena = 0x400000;
constexpr int kLimiter = 0x40000;

const char *const kPointQuery =
    "SELECT account.account_id, account.street, account.house, account.flat, unit.number_, type_unit.name, "
    "unit.unit_id, unit.passw, type_unit.possibility, unit.report_name, unit.passw_h%1 "
    "FROM account, unit, type_unit, account_electro%2 "
    "WHERE account.account_id = account_electro.account_id AND account_electro.unit_id = unit.unit_id "
    "AND unit.type_id = type_unit.type_id AND %3 ORDER BY account.account_id";

double squared(const QPointF &a, const QPointF &b)
{
    const QPointF d = a - b;
    return d.x() * d.x() + d.y() * d.y();
}

} // namespace

Run868::Run868(polvane::Store &store, radio868::SessionEngine &session, Run868Host &host)
    : m_store(store)
    , m_session(session)
    , m_host(host)
{
}

bool Run868::loadPoints(const QString &condition, const StoreParams &params, bool withPlan)
{
    m_points.clear();
    const QString sql = QString::fromLatin1(kPointQuery)
                            .arg(withPlan ? QStringLiteral(", clasure.x, clasure.y") : QString(),
                                 withPlan ? QStringLiteral(", clasure") : QString(), condition);
    const auto rows = m_store.select(sql, params);
    if (!rows) {
        m_lastError = m_store.lastError();
        return false;
    }
    for (const auto &r : *rows) {
        Point868 p;
        p.possibility = r.value(QStringLiteral("possibility")).toInt();
        if (!(p.possibility & kBrena))
            continue;
        p.account_id = r.value(QStringLiteral("account_id")).toInt();
        const QString flat = r.value(QStringLiteral("flat")).toString();
        p.address = r.value(QStringLiteral("street")).toString() + QLatin1Char(' ')
                    + r.value(QStringLiteral("house")).toString() + (flat.isEmpty() ? QString() : QLatin1Char('-') + flat);
        p.number = r.value(QStringLiteral("number_")).toInt();
        const QString report = r.value(QStringLiteral("report_name")).toString();
        p.typeText = report.isEmpty() ? r.value(QStringLiteral("name")).toString() : report;
        p.password = r.value(QStringLiteral("passw")).toString().toUtf8();
        p.password_h = r.value(QStringLiteral("passw_h")).toString().toUtf8();
        p.unit_id = r.value(QStringLiteral("unit_id")).toInt();
        if (withPlan) {
            p.xy = QPointF(r.value(QStringLiteral("x")).toDouble(), r.value(QStringLiteral("y")).toDouble());
            p.marked = true;
        }
        m_points.push_back(p);
    }
    m_host.PointsChanged();
    return true;
}

bool Run868::StartCheck868(int planId)
{
    m_byTp = false;
    if (!loadPoints(QStringLiteral("account.point_id = clasure.point_id AND clasure.plan_id = :plan"),
                    {{QStringLiteral("plan"), planId}}, true))
        return false;
    global_868 = 0;
    m_host.SetCounters(QString(), QStringLiteral("0"));
    if (m_points.empty() || !FindNearest868())
        return false;
    m_session.SetStep(global_868 == 0 ? 11 : 12);
    return true;
}

bool Run868::StartCheck868Tp(const QString &substation)
{
    m_byTp = true;
    // the substation is bound, never pasted into the statement
    if (!loadPoints(QStringLiteral("account.trans_station = :tp"), {{QStringLiteral("tp"), substation}}, false))
        return false;
    global_868 = 0;
    account_868.clear();
    m_host.SetCounters(QStringLiteral("0"), QString());
    m_session.task.clear();
    m_session.SetStep(m_points.empty() ? 1 : 10);
    return !m_points.empty();
}

void Run868::AddTo868List(quint32 number)
{
    int account = 0;
    for (const Point868 &p : m_points) {
        if (quint32(p.number) == number)
            account = p.account_id; // the last such row
    }
    if (account == 0 || account_868.contains(account))
        return;
    account_868 << account;
    m_host.SetCounters(QString::number(account_868.size()), QString());
}

Point868 *Run868::point(int account)
{
    for (Point868 &p : m_points) {
        if (p.account_id == account)
            return &p;
    }
    return nullptr;
}

void Run868::RestorePoint(int account, int state, bool complete)
{
    if (Point868 *p = point(account)) {
        p->state = state;
        p->complete = complete;
    }
}

int Run868::FindMediator868(const QPointF &target) const
{
    const QPointF me = m_host.OperatorPosition();
    const Point868 *best = nullptr;
    double bestCost = 0;
    for (const Point868 &p : m_points) {
        if (p.state != StateDirect || !p.complete)
            continue;
        const double cost = squared(p.xy, me) + 2 * squared(p.xy, target);
        if (!best || cost < bestCost) {
            best = &p;
            bestCost = cost;
        }
    }
    return best ? best->number : 0;
}

bool Run868::FindNearest868()
{
    find_868 = 0;
    m_lastError.clear();
    Point868 *chosen = nullptr;
    if (m_byTp) {
        if (account_868.isEmpty()) {
            m_host.SetCounters(QStringLiteral("0"), QString());
            return false;
        }
        chosen = point(account_868.last());
    } else {
        const QPointF me = m_host.OperatorPosition();
        double best = 0;
        for (Point868 &p : m_points) {
            if (p.state != StateToPoll || p.complete || !p.marked)
                continue;
            const double d = squared(p.xy, me);
            if (!chosen || d < best) {
                chosen = &p;
                best = d;
            }
        }
    }
    if (!chosen)
        return false;
    m_session.f_break = false;
    const QVector<int> tags = m_host.TaskTags();
    bool configurator = false;
    for (int tag : tags)
        configurator = configurator || tag >= 50;
    const int mediator = global_868 > 0 ? FindMediator868(chosen->xy) : 0;
    m_session.task = buildTasks(*chosen, mediator, configurator);
    m_session.is_configurator = configurator;
    if (!setKeys(*chosen, configurator)) {
        // the keys cannot be had: the point's tasks fail unsent
        for (TTask &t : m_session.task) {
            t.ready = true;
            t.error = true;
            t.error_string = m_lastError;
        }
    }
    find_868 = chosen->account_id;
    if (!m_byTp) {
        chosen->state = StatePolling;
        chosen->ctrl = 2;
        m_host.ShowPoint(chosen->account_id);
        m_host.PointsChanged();
    }
    return find_868 > 0;
}

std::vector<TTask> Run868::buildTasks(const Point868 &p, int mediator, bool configurator) const
{
    std::vector<TTask> tasks;
    for (int tag : m_host.TaskTags()) {
        TTask t;
        t.account_id = p.account_id;
        t.s_account = p.address;
        t.unit_id = p.unit_id;
        t.possibility = p.possibility;
        t.s_number = polvane::ZeroPad(p.number, 6) + QLatin1Char(' ') + p.typeText;
        t.password = configurator ? p.password_h : p.password;
        t.index = global_868;
        t.n_aim = p.number;
        t.n_mediator = mediator;
        switch (tag) {
        case 1: t.type_task = 12; t.tariff = 0; break;
        case 2: t.type_task = 9; break;
        case 3: t.type_task = 14; break;
        case 4: t.type_task = 18; break;
        case 5: t.type_task = 24; break;
        case 6: t.type_task = 20; break;
        case 7: t.type_task = 21; break;
        case 8: t.type_task = 22; break;
        case 50: t.type_task = 3; t.summer = quint8(m_host.SummerIndex() * 128); break;
        case 51: t.type_task = 10; t.shift_time = m_host.Utc(); break;
        case 52: {
            t.type_task = 4;
            t.pult = m_store.scalar(QStringLiteral("SELECT pult FROM unit WHERE unit_id = :u"),
                                    {{QStringLiteral("u"), p.unit_id}})
                         .toInt();
            if (t.pult == 0)
                continue; // no remote display numbers
            break;
        }
        case 53: {
            if (!(p.possibility & kLimiter))
                continue;
            t.type_task = 5;
            t.limit = m_store.scalar(QStringLiteral("SELECT \"limit\" FROM unit WHERE unit_id = :u"),
                                     {{QStringLiteral("u"), p.unit_id}})
                          .toInt();
            if (t.limit < 1)
                t.limit = 65535;
            break;
        }
        case 54: t.type_task = 28; break;
        default: continue;
        }
        tasks.push_back(t);
    }
    return tasks;
}

bool Run868::setKeys(const Point868 &p, bool configurator)
{
    bool ok = false;
    const auto row = m_store.selectOne(QStringLiteral("SELECT * FROM crypto WHERE unit_id = :unit_id "
                                                      "AND level_access = :level_access"),
                                       {{QStringLiteral("unit_id"), p.unit_id},
                                        {QStringLiteral("level_access"), configurator ? 2 : 1}},
                                       &ok);
    if (!ok) {
        // a failed read is not "no security": nothing goes out unprotected
        m_lastError = QStringLiteral("ключи не прочитаны: ") + m_store.lastError();
        m_session.SetSecurity(0, {}, {});
        return false;
    }
    if (!row) {
        m_session.SetSecurity(0, {}, {});
        return true;
    }
    const int mode = row->value(QStringLiteral("mode_crypto")).toInt();
    const QByteArray ek = row->value(QStringLiteral("e_key")).toString().toLatin1();
    const QByteArray ak = row->value(QStringLiteral("a_key")).toString().toLatin1();
    if (mode < 0 || mode > 6) {
        m_lastError = QStringLiteral("неизвестный режим защиты %1").arg(mode);
        return false;
    }
    if (mode != 0 && (ek.isEmpty() || ak.isEmpty())) {
        m_lastError = QStringLiteral("нет ключей режима защиты %1").arg(mode);
        return false;
    }
    m_session.SetSecurity(mode, ek, ak);
    return true;
}

void Run868::FixStateDlms(const TTask &t)
{
    const QDateTime now = QDateTime::currentDateTime();
    auto datePart = [](const QDateTime &d) { return d.isValid() ? QVariant(d.date()) : QVariant(); };
    auto timePart = [](const QDateTime &d) { return d.isValid() ? QVariant(d.time()) : QVariant(); };
    m_store.exec(QStringLiteral("INSERT INTO state_dlms (account_id, date_m, time_m, unit_id, status, delta, "
                                "date_calendar, time_calendar, period_profile, breaker, bias, date_activation, "
                                "time_activation) VALUES (:a, :dm, :tm, :u, :s, :d, :dc, :tc, :p, :b, :bias, :da, :ta)"),
                 {{QStringLiteral("a"), t.account_id},
                  {QStringLiteral("dm"), now.date()},
                  {QStringLiteral("tm"), now.time()},
                  {QStringLiteral("u"), t.unit_id},
                  {QStringLiteral("s"), t.status},
                  {QStringLiteral("d"), t.shift_time},
                  {QStringLiteral("dc"), datePart(t.calendar_time)},
                  {QStringLiteral("tc"), timePart(t.calendar_time)},
                  {QStringLiteral("p"), int(t.period_profile)},
                  {QStringLiteral("b"), t.breaker_state < 0 ? QVariant() : QVariant(t.breaker_state)},
                  {QStringLiteral("bias"), t.bias},
                  {QStringLiteral("da"), datePart(t.activation_time)},
                  {QStringLiteral("ta"), timePart(t.activation_time)}});
}

void Run868::record(const TTask &t)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString meter = t.s_number;
    switch (t.type_task) {
    case 3: case 4: case 5: case 9: case 10: case 28:
        m_host.AddTask(t);
        m_host.InsertTask(t);
        break;
    case 12:
        for (int tariff = 0; tariff < 8; ++tariff) {
            const double v = t.values[size_t(tariff)];
            if (v <= 0)
                continue;
            m_host.AddMetering(t.account_id, meter, tariff, QString::number(v, 'f', 2));
            m_host.FixMetering(t.account_id, t.unit_id, tariff, now, v);
        }
        break;
    case 14:
        m_host.AddMetering(t.account_id, meter, 18, polvane::dlms::FaultText(quint32(t.status)));
        m_host.AddMetering(t.account_id, meter, 49, QString::number(t.shift_time));
        if (t.calendar_time.isValid())
            m_host.AddMetering(t.account_id, meter, 50, t.calendar_time.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
        if (t.breaker_state >= 0)
            m_host.AddMetering(t.account_id, meter, 51, QString::number(t.breaker_state));
        m_host.AddMetering(t.account_id, meter, 52, QString::number(t.period_profile));
        m_host.AddMetering(t.account_id, meter, 53, t.bias);
        if (t.activation_time.isValid())
            m_host.AddMetering(t.account_id, meter, 54, t.activation_time.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
        m_host.FixAdditionalInfo(QStringLiteral("status"), t.status, t.unit_id);
        FixStateDlms(t);
        break;
    case 18:
        m_host.AddMetering(t.account_id, meter, 19, polvane::DurationTextReader(t.work));
        m_host.FixAdditionalInfo(QStringLiteral("works"), t.work, t.unit_id);
        break;
    case 20: {
        static const int types[] = {7, 8, 10, 10, 10, 10};
        static const int phases[] = {0, 0, 0, 1, 2, 3};
        for (int r = 0; r < 6; ++r) {
            double v = t.values[size_t(r)];
            if (v == -9999)
                continue;
            if (r < 2)
                v /= 1000;
            m_host.AddMetering(t.account_id, meter, 40 + r, QString::number(v));
            m_host.FixReactive(t.account_id, t.unit_id, phases[r], types[r], now, v);
        }
        break;
    }
    case 21: {
        static const int types[] = {0, 2, 5};
        for (int r = 0; r < 3; ++r) {
            const double v = t.values[size_t(r)];
            if (v == -9999)
                continue;
            m_host.AddMetering(t.account_id, meter, 27 + r, QString::number(v));
            m_host.FixReactive(t.account_id, t.unit_id, 0, types[r], now, v);
        }
        break;
    }
    case 22:
        m_host.AddMetering(t.account_id, meter, 39, polvane::VersionTextTrimmed(t.version));
        m_host.FixVersion(t.unit_id, t.version);
        break;
    case 24:
        for (int k = 0; k < 3; ++k) {
            if (!t.tampers[size_t(k)].f_read)
                continue;
            m_host.AddMetering(t.account_id, meter, 46 + k, QString::number(t.tampers[size_t(k)].n));
            m_host.FixTamper(t.tampers[size_t(k)], k, t.unit_id, t.account_id, now);
        }
        break;
    default:
        break;
    }
}

void Run868::AskStep868()
{
    const std::vector<TTask> &tasks = m_session.task;
    // the unit's designation from its logical device name, when it is this meter's
    const QString name = QString::fromLatin1(m_session.logical_name);
    if (!tasks.empty() && name.size() >= 16 && name.mid(8, 8).toInt() == tasks[0].n_aim) {
        m_store.exec(QStringLiteral("UPDATE unit SET report_name = :report_name WHERE unit_id = :unit_id"),
                     {{QStringLiteral("report_name"), m_host.GetVeltType(name.mid(3, 5))},
                      {QStringLiteral("unit_id"), tasks[0].unit_id}});
    }
    int good = 0;
    for (const TTask &t : tasks) {
        if (t.ready && !t.error) {
            ++good;
            record(t);
        }
    }
    const bool all = good == int(tasks.size());
    if (m_byTp) {
        if (!account_868.isEmpty())
            account_868.removeLast();
        m_host.SetCounters(QString::number(account_868.size()), QString());
    }
    if (Point868 *p = point(find_868)) {
        if (!m_byTp)
            p->state = all ? (global_868 > 0 ? StateRelayed : StateDirect) : (good > 0 ? StateSome : StateNone);
        if (all)
            p->complete = true;
        m_host.PointsChanged();
    }
    next();
}

bool Run868::NextGlobal868()
{
    if (m_byTp)
        return false;
    if (global_868 > 0 && !m_host.Movement())
        return false;
    if (!m_host.Movement()) {
        ++global_868;
        m_host.SetCounters(QString(), QString::number(global_868));
    }
    for (Point868 &p : m_points) {
        if (p.ctrl != 1 && (p.state == StateNone || p.state == StateSome || p.state == StatePolling) && !p.complete)
            p.state = StateToPoll;
    }
    m_host.PointsChanged();
    return true;
}

void Run868::next()
{
    if (FindNearest868()) {
        m_session.SetStep(global_868 == 0 ? 11 : 12);
        return;
    }
    bool left = false;
    for (const Point868 &p : m_points)
        left = left || !p.complete;
    if (!left) {
        m_host.GlobalStop();
        return;
    }
    if (NextGlobal868()) {
        if (FindNearest868()) {
            m_session.SetStep(12);
            return;
        }
        if (m_host.PanelCount433() == 0)
            m_host.PauseRun();
        return;
    }
    if (m_host.PanelCount433() == 0 && m_host.ListeningBelow())
        m_host.PauseRun();
}

} // namespace reader
