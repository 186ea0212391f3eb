// The 868 MHz part of a run on a test store, with the session engine and the
// simulated network on a virtual clock.

#include "common/store/store.h"
#include "generator.h"
#include "simarea.h"
#include "reader/run868/run868.h"
#include "sessionrig.h"

#include "test_support.h"

#include <QMap>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace polvane;
using namespace polvane::radio868;
using namespace polvane::sim;
using namespace reader;
using namespace reader::radio868;

namespace {

// Test double for the run's host: it hands the run the task tags and the operator position, and
// keeps the last counters, whether GlobalStop was called, and every metering result the run
// reports.
class RunHost : public Run868Host
{
public:
    QVector<int> tags{1};
    // The operator's position; the plan tests place points at x = 10, 20, 30 and 40 on y = 0, so
    // from the origin the point at x = 10 is the nearest.
    QPointF me{0, 0};
    bool stopped = false;
    QString count, index;

    QVector<int> TaskTags() const override { return tags; }
    QPointF OperatorPosition() const override { return me; }
    void SetCounters(const QString &c, const QString &i) override
    {
        // A null string leaves the kept value as it was, so the run can update only the count or
        // only the index; an empty but non-null string still overwrites.
        if (!c.isNull())
            count = c;
        if (!i.isNull())
            index = i;
    }
    // The demo-store test treats this flag as the end of the whole run.
    void GlobalStop() override { stopped = true; }
    ResultSink *Results() override { return &sink; }
    // Collects each reported metering as one text line; reported tasks are dropped.
    struct Sink : ResultSink
    {
        QStringList cells;
        void AddMetering(const QString &account, const QString &, int code, const QString &text) override
        {
            // For account "2" and code 0, the line starts with "2 0 ", followed by the text.
            cells << QStringLiteral("%1 %2 %3").arg(account, QString::number(code), text);
        }
        void AddTask(const TTask &) override {}
    } sink;
};

// A session rig with a store in the rig's temporary directory and a RunHost, so the run, the
// session and the simulated network share one virtual clock.
struct RunRig : SessionRig
{
    explicit RunRig(RadioNetwork net) : SessionRig(std::move(net))
    {
        // The session host offers a single port, so the modem search has exactly one candidate.
        sessionHost.ports = {QStringLiteral("/dev/ttyRadio")};
        QString error;
        // The error text is dropped; each test asserts that the store pointer is non-null instead.
        store = Store::createAt(dir.path() + "/store", &error);
    }
    std::unique_ptr<Store> store;
    RunHost host;
};

// Meter 100001 hears 100002 and 100005, and neither of those two is direct, so the run can reach
// them only through 100001. 100003 never answers, and 100004 is plain. The parse error is not
// checked.
RadioNetwork network()
{
    RadioNetwork net;
    QString error;
    parseRadioNetwork(R"({"password": "111111", "meters": [
        {"number": 100001, "hears": [100002, 100005]},
        {"number": 100002, "direct": false},
        {"number": 100005, "direct": false},
        {"number": 100003, "silent": true},
        {"number": 100004}]})",
                      &net, &error);
    return net;
}

// Inserts the rows a metering point needs under one id. Id 2 gives account 2, unit 2 with meter
// number 100002, and a spot on plan 1 at (x, 0). ASSERT_TRUE returns only from this function, so a
// failed insert shows up as a failure, but the test goes on running.
void addPoint(Store &s, int id, const QString &street, int x, const QString &tp = QStringLiteral("ТП-1"))
{
    const StoreParams p{{"id", id}, {"street", street}, {"tp", tp}, {"n", 100000 + id}, {"x", x}};
    ASSERT_TRUE(s.exec("INSERT INTO point (point_id, name) VALUES (:id, :street)", p));
    ASSERT_TRUE(s.exec("INSERT INTO account (account_id, street, house, trans_station, point_id) "
                       "VALUES (:id, :street, '1', :tp, :id)",
                       p));
    ASSERT_TRUE(s.exec("INSERT INTO unit (unit_id, number_, type_id, possibility, passw) "
                       "VALUES (:id, :n, 300, 5767168, '111111')",
                       p));
    ASSERT_TRUE(s.exec("INSERT INTO account_electro (account_id, unit_id) VALUES (:id, :id)", p));
    ASSERT_TRUE(s.exec("INSERT INTO clasure (plan_id, point_id, x, y) VALUES (1, :id, :x, 0)", p));
}

// Linear search by account. For an unknown account it returns a default-constructed static point,
// so reads of its state or complete flag never dangle.
const Point868 &pointOf(const Run868 &run, int account)
{
    for (const Point868 &p : run.Points())
        if (p.account_id == account)
            return p;
    static Point868 none;
    return none;
}

} // namespace

TEST(Radio868Run, ByPlanWithARelayRetry)
{
    RunRig r(network());
    ASSERT_TRUE(r.store);
    addPoint(*r.store, 1, "Липовая", 10);
    addPoint(*r.store, 2, "Кленовая", 20);
    addPoint(*r.store, 3, "Д'Аргунская", 30);
    addPoint(*r.store, 5, "Ясеневая", 40);
    // The run must not start before the session has found the modem; the limit is in virtual
    // milliseconds.
    ASSERT_TRUE(r.clock.runUntil([&] { return r.session.Ready(); }, 20000));
    Run868 run(*r.store, r.session, r.host);
    // The session reports its steps to the run, so the run must be its client before the check
    // starts.
    r.session.setClient(&run);
    r.host.tags = {1, 3}; // readings and state
    // Starts by plan 1, the plan that addPoint puts every point on.
    ASSERT_TRUE(run.StartCheck868(1));
    EXPECT_EQ(run.find_868, 1); // nearest first
    // the silent point is tried again at level 1; nothing is left to try then
    const bool ended = r.clock.runUntil(
        [&] {
            return run.global_868 == 1 && pointOf(run, 2).state == StateRelayed && pointOf(run, 3).state == StateNone
                   && pointOf(run, 5).state == StateRelayed && r.session.Step() == 1;
        },
        600000);
    // Built only for the failure message: account, state in hex and the complete flag of each
    // point.
    QStringList states;
    for (const Point868 &p : run.Points())
        states << QStringLiteral("%1:%2:%3").arg(p.account_id).arg(p.state, 0, 16).arg(p.complete);
    // On failure, the last 40 protocol lines are printed after the states.
    ASSERT_TRUE(ended) << states.join(' ').toStdString() << "\n"
                       << r.sessionHost.lines.mid(r.sessionHost.lines.size() - 40).join('\n').toStdString();
    EXPECT_EQ(pointOf(run, 1).state, StateDirect);
    EXPECT_EQ(pointOf(run, 2).state, StateRelayed); // through 100001 at level 1
    EXPECT_EQ(pointOf(run, 5).state, StateRelayed);
    EXPECT_EQ(pointOf(run, 3).state, StateNone);    // the silent one stays
    EXPECT_FALSE(pointOf(run, 3).complete);
    EXPECT_EQ(run.global_868, 1);
    // every tariff reading of the three meters read
    const auto rows = r.store->select("SELECT account_id, tariff, w_ FROM metering ORDER BY account_id, tariff");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 6);
    EXPECT_EQ((*rows)[0].value(1).toInt(), 0);
    EXPECT_DOUBLE_EQ((*rows)[0].value(2).toDouble(), 1000.0);
    EXPECT_EQ((*rows)[3].value(0).toInt(), 2);
    EXPECT_NEAR((*rows)[3].value(2).toDouble(), 234.567, 1e-6);
    EXPECT_FALSE(r.host.sink.cells.isEmpty());
    // one state row per answering meter
    EXPECT_EQ(r.store->scalar("SELECT COUNT(*) FROM state_dlms").toInt(), 3);
}

TEST(Radio868Run, BySubstationAfterASearchAndKeys)
{
    RunRig r(network());
    ASSERT_TRUE(r.store);
    // Both points share a substation name with quotes in it. Point 3, on another substation, is
    // left out, which gives the two points checked below.
    addPoint(*r.store, 1, "Липовая", 10, QStringLiteral("ТП-'7'"));
    addPoint(*r.store, 4, "Кленовая", 20, QStringLiteral("ТП-'7'"));
    addPoint(*r.store, 3, "Полевая", 30, QStringLiteral("ТП-2"));
    // a mode without keys fails the point unsent
    ASSERT_TRUE(r.store->exec("INSERT INTO crypto (unit_id, level_access, mode_crypto, e_key, a_key) "
                              "VALUES (4, 1, 3, '', '')"));
    ASSERT_TRUE(r.clock.runUntil([&] { return r.session.Ready(); }, 20000));
    Run868 run(*r.store, r.session, r.host);
    r.session.setClient(&run);
    ASSERT_TRUE(run.StartCheck868Tp(QStringLiteral("ТП-'7'")));
    EXPECT_EQ(run.Points().size(), 2u);
    // the search ends by asking nobody: the run goes on with what it found
    ASSERT_TRUE(r.clock.runUntil([&] { return r.session.Step() == 1 && r.host.count == "2"; }, 60000));
    ASSERT_TRUE(run.FindNearest868());
    // Step 11 starts reading the task list, as in the session tests.
    r.session.SetStep(11);
    // The queue empties as the run takes accounts from it.
    ASSERT_TRUE(r.clock.runUntil([&] { return run.account_868.isEmpty(); }, 120000));
    EXPECT_TRUE(pointOf(run, 1).complete);
    EXPECT_FALSE(pointOf(run, 4).complete); // its keys are missing: nothing was sent to it
    // Account 1 gets two tariff readings.
    EXPECT_EQ(r.store->scalar("SELECT COUNT(*) FROM metering WHERE account_id = 1").toInt(), 2);
    // The counter falls to "0" once no account is left in the queue.
    EXPECT_EQ(r.host.count, QStringLiteral("0"));
}

// Continue by substation: the selected accounts are queued again (no
// search), the done ones left out; without a selection a search refills
// account_868. Either way the level is 0 again.
TEST(Radio868Run, ContinueBySubstationRefillsTheQueue)
{
    RunRig r(network());
    ASSERT_TRUE(r.store);
    // Meters 100001, 100004 and 100005, at x = 10, 40 and 50, all on the same substation.
    for (int id : {1, 4, 5})
        addPoint(*r.store, id, "Липовая", 10 * id, QStringLiteral("ТП-3"));
    ASSERT_TRUE(r.clock.runUntil([&] { return r.session.Ready(); }, 20000));
    // Reports account 5 as already direct and complete, so the continued run must leave it out.
    struct KeepingHost : RunHost
    {
        QHash<int, Kept> KeptPoints(const std::vector<Point868> &) const override
        {
            return {{5, {StateDirect, true}}};
        }
    } host;
    Run868 run(*r.store, r.session, host);
    r.session.setClient(&run);
    // The level is set to 1 so the test can see the continue reset it.
    run.global_868 = 1;
    ASSERT_TRUE(run.ContinueCheck868(true, 0, QStringLiteral("ТП-3"), {4, 5, 1}));
    EXPECT_EQ(run.global_868, 0);
    EXPECT_EQ(run.account_868, (QVector<int>{4, 1})); // 5 is done
    EXPECT_EQ(host.count, QStringLiteral("2"));
    EXPECT_EQ(run.find_868, 1); // taken from the end
    // With a selection, the run goes straight to reading (step 11) without a search.
    EXPECT_EQ(r.session.Step(), 11);
    // The session is stopped before the second continue, so that call starts from an idle session.
    r.session.StopSeance(false);

    // Here the selection is empty, so the run has to search for accounts.
    ASSERT_TRUE(run.ContinueCheck868(true, 0, QStringLiteral("ТП-3"), {}));
    EXPECT_TRUE(run.account_868.isEmpty());
    EXPECT_EQ(r.session.Step(), 10); // the search
}

// The demo store of scripts/run and the shipped network agree: a run by
// "План 1" reads every 868 MHz meter there, two of them through a relay,
// and the silent one stays to be polled.
TEST(Radio868Run, TheDemoStoreMatchesTheShippedNetwork)
{
    RadioNetwork net;
    QString error;
    // Loads the network file shipped with the simulator instead of the inline one.
    ASSERT_TRUE(loadRadioNetwork(test::sourceDir() + "/sim/radio868/network.json", &net, &error)) << error.toStdString();
    RunRig r(std::move(net));
    storegen::Options o;
    o.points = 300;
    o.days = 1;
    // Generates 300 points over one day of data, then writes the simulated run area for those
    // points under the rig's directory.
    ASSERT_TRUE(storegen::fill(*r.store, o, nullptr, &error)) << error.toStdString();
    ASSERT_TRUE(storegen::makeRunArea(*r.store, o.points, r.dir.path() + "/sim", &error)) << error.toStdString();
    ASSERT_TRUE(r.clock.runUntil([&] { return r.session.Ready(); }, 20000));
    Run868 run(*r.store, r.session, r.host);
    r.session.setClient(&run);
    r.host.me = QPointF(20, 40); // where the demo's walk begins
    ASSERT_TRUE(run.StartCheck868(1));
    // The run ends at level 1 with GlobalStop; the limit is thirty virtual minutes.
    ASSERT_TRUE(r.clock.runUntil([&] { return run.global_868 == 1 && r.host.stopped; }, 1800000));
    // Keyed by meter number, so the expected state can be looked up by number.
    QMap<int, int> states;
    for (const Point868 &p : run.Points())
        states.insert(p.number, p.state);
    EXPECT_GE(states.size(), 10);
    for (auto it = states.cbegin(); it != states.cend(); ++it) {
        // 100060 stays unread, 100015 and 100030 are read through a relay, and every other meter
        // is read directly.
        const int expected = it.key() == 100060 ? StateNone
                             : (it.key() == 100015 || it.key() == 100030) ? StateRelayed
                                                                          : StateDirect;
        EXPECT_EQ(it.value(), expected) << it.key();
    }
}
