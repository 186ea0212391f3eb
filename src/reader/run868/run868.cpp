/*
 * Drives the 868 MHz run: it loads the points of a plan or a substation from the store, picks the
 * next point, puts its tasks and keys into the shared session, and records the results when the
 * session reports back. In a plan run the nearest unpolled point by coordinates is chosen, and
 * failed points get a further pass at a higher relay level through a directly polled point. In a
 * substation run accounts are queued as their meters are heard and are taken last-in, first-out.
 * m_points keeps each point's state between calls. FindNearest868 must choose a point (find_868)
 * before AskStep868 records it; AskStep868 then calls next() to choose again or end.
 */
#include "reader/run868/run868.h"

#include "common/store/store.h"
#include "common/vocab/numbers.h"
#include "dlms/tables.h"
#include "reader/pointrow.h"

namespace reader {

using polvane::StoreParams;
using polvane::TTask;

namespace {

// The possibility bit a point needs to take part; the statement's 4194304 is the same value, and
// rows are checked against it again.
constexpr int kBrena = 0x400000;
// Without this possibility bit no limit task is built.
constexpr int kLimiter = 0x40000;

// %1 adds the plan coordinates as the last two columns, %2 joins the plan table and %3 is the
// caller's condition; rows come in account order.
const char *const kPointQuery =
    "SELECT account.account_id, account.street, account.house, account.flat, account.prim_1, account.prim_2, "
    "account.account, account.tenant, unit.number_, type_unit.name, "
    "unit.unit_id, unit.passw, type_unit.possibility, unit.report_name, unit.passw_h%1 "
    "FROM account, unit, type_unit, account_electro%2 "
    "WHERE account.account_id = account_electro.account_id AND account_electro.unit_id = unit.unit_id "
    "AND unit.type_id = type_unit.type_id AND (type_unit.possibility & 4194304) <> 0 AND %3 "
    "ORDER BY account.account_id";

// A squared distance is enough for comparing, so no square root is taken.
double squared(const QPointF &a, const QPointF &b)
{
    const QPointF d = a - b;
    return d.x() * d.x() + d.y() * d.y();
}

} // namespace

Run868::Run868(polvane::Store &store, radio868::SessionEngine &session, Run868Host &host, Recorder::Clock clock)
    : m_store(store)
    , m_recorder(store, std::move(clock))
    , m_session(session)
    , m_host(host)
{
}

// Replaces m_points with the statement's rows. withPlan fills the coordinates and marks each
// point; addRows also adds the list rows and repaints. On a failed read the list stays empty and
// the store's error is kept.
bool Run868::loadPoints(const QString &condition, const StoreParams &params, bool withPlan, bool addRows)
{
    m_points.clear();
    QVector<TPointListEntry> entries;
    const QString sql = QString::fromLatin1(kPointQuery)
                            .arg(withPlan ? QStringLiteral(", clasure.x, clasure.y") : QString(),
                                 withPlan ? QStringLiteral(", clasure") : QString(), condition);
    // columns by their place in the query
    enum Column { Account, Street, House, Flat, Prim1, Prim2, AccountText, Tenant, Number, TypeName, Unit, Password,
                  // X and Y exist only with the plan columns and are read only then. PasswordH
                  // stays at 14 either way because the plan columns come after it.
                  Possibility, ReportName, PasswordH, X, Y };
    const bool read = m_store.forEach(sql, params, [&](const polvane::StoreRow &r) {
        Point868 p;
        p.possibility = r.value(Possibility).toInt();
        if (!(p.possibility & kBrena))
            return true;
        p.account_id = r.value(Account).toInt();
        const QString street = r.value(Street).toString();
        const QString house = r.value(House).toString();
        const QString flat = r.value(Flat).toString();
        // With a flat the address reads "Main 5-12", without one "Main 5".
        p.address = street + QLatin1Char(' ') + house + (flat.isEmpty() ? QString() : QLatin1Char('-') + flat);
        const QString number = r.value(Number).toString();
        p.number = number.toInt();
        const QString typeName = r.value(TypeName).toString();
        const QString report = r.value(ReportName).toString();
        // A report name, set from the device in AskStep868, takes precedence over the type name.
        p.typeText = report.isEmpty() ? typeName : report;
        p.password = r.value(Password).toString().toUtf8();
        p.password_h = r.value(PasswordH).toString().toUtf8();
        p.unit_id = r.value(Unit).toInt();
        if (withPlan) {
            p.xy = QPointF(r.value(X).toDouble(), r.value(Y).toDouble());
            p.marked = true;
        }
        m_points.push_back(p);
        if (addRows) {
            TPointListEntry e;
            e.street = street;
            e.house = house;
            e.flat = flat;
            e.number_ = number;
            e.typeName = typeName;
            e.reportName = report;
            e.prim_1 = r.value(Prim1).toString();
            e.prim_2 = r.value(Prim2).toString();
            e.account = r.value(AccountText).toString();
            e.tenant = r.value(Tenant).toString();
            e.account_id = p.account_id;
            e.possibility = p.possibility;
            e.unit_id = p.unit_id;
            entries << e;
        }
        return true;
    });
    // A failed read also discards rows read so far, and no list rows are added.
    if (!read) {
        m_points.clear();
        m_lastError = m_store.lastError();
        return false;
    }
    // a continued run paints once it knows the kept colours
    if (addRows) {
        m_host.AddListRows(entries);
        m_host.PointsChanged(m_points);
    }
    return true;
}

// Fails when the load fails, the plan has no points or no point is left to poll. global_868 is
// still 0 when the step is set, so the session gets step 11.
bool Run868::StartCheck868(int planId)
{
    m_byTp = false;
    if (!loadPoints(QStringLiteral("account.point_id = clasure.point_id AND clasure.plan_id = :plan"),
                    {{QStringLiteral("plan"), planId}}, true, true))
        return false;
    global_868 = 0;
    m_host.SetCounters(QString(), QStringLiteral("0"));
    if (m_points.empty() || !FindNearest868())
        return false;
    m_session.SetStep(global_868 == 0 ? 11 : 12);
    return true;
}

// A substation has no coordinates, and the queue starts empty and fills as meters are heard
// (AddTo868List). The session gets step 10, or step 1 and false when the substation has no points.
bool Run868::StartCheck868Tp(const QString &substation)
{
    m_byTp = true;
    // the substation is bound, never pasted into the statement
    if (!loadPoints(QStringLiteral("account.trans_station = :tp"), {{QStringLiteral("tp"), substation}}, false, true))
        return false;
    global_868 = 0;
    account_868.clear();
    m_host.SetCounters(QStringLiteral("0"), QString());
    m_session.task.clear();
    m_session.SetStep(m_points.empty() ? 1 : 10);
    return !m_points.empty();
}

// Queues a heard meter's account once. With several points of that number the last in load order
// wins; unknown numbers are ignored.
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

// Unknown accounts are ignored.
void Run868::RestorePoint(int account, int state, bool complete)
{
    if (Point868 *p = point(account)) {
        p->state = state;
        p->complete = complete;
    }
}

// Picks a relay among complete, directly polled points by d(p, operator)^2 + 2 d(p, target)^2.
// With the operator at (0,0) and the target at (10,0), a point at (2,0) costs 4 + 128 = 132 and
// one at (8,0) costs 64 + 8 = 72, so the second wins. Ties keep the earlier point; 0 when none
// qualifies.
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

// Fills the session's tasks, keys and flags for the chosen point and stores it in find_868; false
// with find_868 at 0 when nothing is left.
bool Run868::FindNearest868()
{
    find_868 = 0;
    m_lastError.clear();
    Point868 *chosen = nullptr;
    if (m_byTp) {
        // The last queued account goes first; AskStep868 removes it from the queue, not this
        // method.
        if (account_868.isEmpty()) {
            m_host.SetCounters(QStringLiteral("0"), QString());
            return false;
        }
        chosen = point(account_868.last());
    } else {
        const QPointF me = m_host.OperatorPosition();
        double best = 0;
        for (Point868 &p : m_points) {
            // Only marked, unfinished points still to poll count; the nearest to the operator wins
            // and ties keep the earlier one.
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
    // Any tag of 50 or more makes a configurator run, which changes the password, the key level
    // and the session flag.
    for (int tag : tags)
        configurator = configurator || tag >= 50;
    // Level 0 polls directly. Above it the relay is picked for the chosen point, and may be 0 when
    // no point qualifies.
    const int mediator = global_868 > 0 ? FindMediator868(chosen->xy) : 0;
    m_session.task = buildTasks(*chosen, mediator, configurator);
    m_session.is_configurator = configurator;
    if (!setKeys(*chosen, configurator)) {
        // the keys cannot be had: the point's tasks fail unsent
        for (TTask &t : m_session.task) {
            // Ready and failed tasks are not recorded by AskStep868, so the point cannot count as
            // fully done.
            t.ready = true;
            t.error = true;
            t.error_string = m_lastError;
        }
    }
    find_868 = chosen->account_id;
    // Only the plan run paints. The polling state lets NextGlobal868 put the point back to poll if
    // it is left unfinished.
    if (!m_byTp) {
        chosen->state = StatePolling;
        chosen->ctrl = 2;
        m_host.ShowPoint(chosen->account_id);
        m_host.PointsChanged(m_points);
    }
    return find_868 > 0;
}

// Builds one task per box tag in the window's order. Unmapped tags, a pult of 0 and a limit box on
// a point without the limiter bit give no task. Each task aims at the point's own number at the
// current level through the given mediator.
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
        // Configurator tasks use the second password.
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
        // SummerIndex 1 gives 128 and 0 gives 0.
        case 50: t.type_task = 3; t.summer = quint8(m_host.SummerIndex() * 128); break;
        case 51: t.type_task = 10; t.shift_time = m_host.Utc(); break;
        case 52: {
            t.type_task = 4;
            // A failed or empty read gives 0, so no pult task is built.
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
            // A limit below 1 is sent as 65535.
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

// Loads the point's keys into the session: level 2 for a configurator, else level 1. With no key
// row the mode is 0 and the result true. False leaves a message in m_lastError.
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
    const QByteArray ek = row->value(QStringLiteral("e_key")).toByteArray();
    const QByteArray ak = row->value(QStringLiteral("a_key")).toByteArray();
    // The mode must lie in 0..6, and every mode but 0 needs both keys.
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

// Called when the session has run the chosen point's tasks: stores the device's designation,
// records the results, updates the point and moves on.
void Run868::AskStep868()
{
    std::vector<TTask> &tasks = m_session.task;
    // the unit's designation from its logical device name, when it is this meter's
    const QString name = QString::fromLatin1(m_session.logical_name);
    // Needs at least 16 characters, and characters 8 to 15 must give the first task's target
    // number; characters 3 to 7 are then looked up as the designation.
    if (!tasks.empty() && name.size() >= 16 && name.mid(8, 8).toInt() == tasks[0].n_aim) {
        const QString designation = Recorder::GetVeltType(name.mid(3, 5));
        if (!designation.isEmpty())
            m_store.exec(QStringLiteral("UPDATE unit SET report_name = :report_name WHERE unit_id = :unit_id"),
                         {{QStringLiteral("report_name"), designation}, {QStringLiteral("unit_id"), tasks[0].unit_id}});
    }
    // one transaction per meter; a task the store refuses counts as failed
    int good = 0;
    {
        // Only tasks the session finished without error are recorded; good counts those the store
        // took.
        MeterRecord record(m_recorder, m_host.Results());
        for (TTask &t : tasks) {
            if (t.ready && !t.error)
                Record868Task(record, t);
        }
        for (const TaskOutcome &o : record.Finish())
            good += o.recorded ? 1 : 0;
    }
    // The point is complete only when every task was recorded; a point with no tasks counts as
    // complete, since 0 equals 0.
    const bool all = good == int(tasks.size());
    if (m_byTp) {
        // Drops the account FindNearest868 took from the end of the queue.
        if (!account_868.isEmpty())
            account_868.removeLast();
        m_host.SetCounters(QString::number(account_868.size()), QString());
    }
    if (Point868 *p = point(find_868)) {
        // All recorded gives Relayed above level 0 or Direct at level 0; otherwise Some when any
        // was recorded and None when none was.
        if (!m_byTp)
            p->state = all ? (global_868 > 0 ? StateRelayed : StateDirect) : (good > 0 ? StateSome : StateNone);
        if (all) {
            p->complete = true;
            m_host.MoveToComplete(p->account_id);
        }
        m_host.PointsChanged(m_points);
    }
    next();
}

// Never runs in a substation run. Without movement the level rises from 0 to 1, and a call at
// level 1 returns false. With movement the level stays and the pass repeats. Points not at ctrl 1
// that failed, partly failed or were left polling return to the queue.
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
    m_host.PointsChanged(m_points);
    return true;
}

// Tries the nearest remaining point at the current level first: step 11 at level 0, else 12.
// Otherwise, with points unfinished, a new pass if NextGlobal868 allows one and finds a point.
void Run868::next()
{
    if (FindNearest868()) {
        m_session.SetStep(global_868 == 0 ? 11 : 12);
        return;
    }
    bool left = false;
    for (const Point868 &p : m_points)
        left = left || !p.complete;
    // the failed points once more through a relay
    if (left && NextGlobal868() && FindNearest868()) {
        m_session.SetStep(12);
        return;
    }
    // Nothing more for the 868 part. While the 433 MHz part still polls or
    // listens its own end closes the run; else the run ends now, or pauses
    // with points left.
    if (!m_host.Busy433())
        m_host.GlobalStop();
}

// Resumes from kept list states: reloads the points without adding rows, keeps done points with
// their state and puts every other point back to poll at level 0.
bool Run868::ContinueCheck868(bool bySubstation, int planId, const QString &substation, const QVector<int> &selected)
{
    m_byTp = bySubstation;
    const bool loaded = bySubstation
                            ? loadPoints(QStringLiteral("account.trans_station = :tp"), {{QStringLiteral("tp"), substation}},
                                         false, false)
                            : loadPoints(QStringLiteral("account.point_id = clasure.point_id AND clasure.plan_id = :plan"),
                                         {{QStringLiteral("plan"), planId}}, true, false);
    if (!loaded)
        return false;
    const QHash<int, Run868Host::Kept> keptPoints = m_host.KeptPoints(m_points);
    for (Point868 &p : m_points) {
        const Run868Host::Kept kept = keptPoints.value(p.account_id);
        p.complete = kept.done;
        // the unfinished points are to be polled again from level 0
        p.state = kept.done ? kept.state : int(StateToPoll);
    }
    global_868 = 0;
    account_868.clear();
    m_session.task.clear();
    m_host.SetCounters(bySubstation ? QStringLiteral("0") : QString(), bySubstation ? QString() : QStringLiteral("0"));
    m_host.PointsChanged(m_points);
    if (bySubstation) {
        // Queues selected accounts in the given order when known, unfinished and not yet queued.
        // FindNearest868 takes the last, so the last selected is polled first.
        for (int account : selected) {
            const Point868 *p = point(account);
            if (p && !p->complete && !account_868.contains(account))
                account_868 << account;
        }
        // Nothing selected to poll gives step 10 while unfinished points remain, else step 1 and
        // false.
        if (account_868.isEmpty()) {
            bool left = false;
            for (const Point868 &p : m_points)
                left = left || !p.complete;
            m_session.SetStep(left ? 10 : 1);
            return left;
        }
        m_host.SetCounters(QString::number(account_868.size()), QString());
    }
    if (!FindNearest868())
        return false;
    m_session.SetStep(11);
    return true;
}

} // namespace reader
