// The step in which the link reports a meter's task list as ended: the run
// takes that call for a finished meter in the steps 8..10, 16, 21..99 and
// 209 (listening, see engine_test), so every way a list ends must come out
// in one of them.

#include "fakehost.h"

#include <gtest/gtest.h>

using namespace polvane;
using namespace polvane::modem433;
using namespace polvane::modem433::test;

namespace {

const QString SimPort = QStringLiteral("/dev/pts/7");

// Hands out one task list and notes the link's step at every call.
class StepClient : public AskStepClient
{
public:
    explicit StepClient(LinkEngine &e) : m_engine(e) {}
    std::vector<TTask> list;
    bool handed = false;
    QVector<int> steps; // the link's step at each call after the hand-over
    std::vector<TTask> ended;

    void AskStep() override
    {
        if (handed) {
            steps << m_engine.Step();
            ended = m_engine.Tasks();
            m_engine.SetMode(19);
            return;
        }
        handed = true;
        if (!m_engine.SetTasks(list))
            m_engine.SetMode(19);
    }

private:
    LinkEngine &m_engine;
};

bool endingStep(int step)
{
    return (step >= 8 && step <= 10) || step == 16 || (step >= 21 && step <= 99) || step == 209;
}

} // namespace

TEST(ModemLinkSteps, EveryEndOfATaskListComesInAFinishedMeterStep)
{
    struct Case
    {
        const char *name;
        QVector<int> types; // the meter's task list
        int meter;
        int first, last;    // where the last step must lie
        bool error;         // the last task failed
        QString text;
    };
    const std::vector<Case> cases = {
        {"direct reading", {26}, 100001, 8, 8, false, {}},
        {"direct reading per tariff", {27}, 100001, 10, 10, false, {}},
        {"radio channel set, modem back on its channel", {2}, 100001, 16, 16, false, {}},
        {"readings", {11, 12}, 100001, 21, 99, false, {}},
        {"readings after the number failed", {12, 11}, 100004, 21, 99, true,
         QStringLiteral("Ошибка: Таймаут Radio")},
        {"direct reading of a meter out of reach", {26}, 100003, 8, 8, true,
         QStringLiteral("Ошибка: Таймаут Radio")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.sim = std::make_unique<sim::SimModem>(defaultNetwork());
        host.sim->now = [&host] { return host.now(); };
        host.ports = {SimPort};
        host.openable = {SimPort};
        host.simPort = SimPort;
        StepClient client(host.engine);
        host.engine.setClient(&client);
        host.engine.Start();
        ASSERT_TRUE(host.runUntil([&] { return host.engine.Ready() && host.engine.Correct(); }, 20000));
        const sim::SimMeter &m = *host.sim->network().byNumber(c.meter);
        for (const int type : c.types) {
            TTask t = taskFor(type, m);
            t.radio = 3;
            client.list.push_back(t);
        }
        host.engine.SetMode(5);
        host.engine.SendCommand(false);
        ASSERT_TRUE(host.runUntil([&] { return !client.steps.isEmpty(); }, 120000))
            << host.lines.mid(host.lines.size() - 20).join('\n').toStdString();
        EXPECT_EQ(client.steps.size(), 1);
        const int step = client.steps.front();
        EXPECT_TRUE(endingStep(step)) << step;
        EXPECT_GE(step, c.first);
        EXPECT_LE(step, c.last);
        ASSERT_EQ(client.ended.size(), size_t(c.types.size()));
        for (const TTask &t : client.ended)
            EXPECT_TRUE(t.ready);
        EXPECT_EQ(client.ended.back().error, c.error);
        EXPECT_EQ(client.ended.back().error_string, c.text);
        // The link ends the run and goes back to idle polling.
        EXPECT_TRUE(host.runUntil([&] { return host.engine.Mode() == 0 && host.engine.Step() < 5; }, 20000));
        host.engine.setClient(nullptr);
    }
}
