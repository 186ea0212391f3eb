/*
 * Checks that BuildTasks turns meters, a point context, options and hooks into tasks, both the
 * order of their type codes and the account, target and relay fields they carry. The meter helper
 * builds a TElectro from capability bits and a type text, and types reduces a task list to its
 * type_task sequence for comparison. One test runs a table of capability and option combinations;
 * the other checks relay fields at two levels and the alreadyDone hook.
 */
#include "reader/run433/tasklist.h"

#include <gtest/gtest.h>

using namespace reader::run433;
using polvane::TElectro;
using polvane::TTask;

namespace {

// Sets unit_id equal to number, so hooks keyed by unit, like unitRow below, can single out one
// meter such as number 7.
TElectro meter(int number, int possibility, int address = 10, int group = 0, const char *text = "000123 Велт KA-1")
{
    TElectro e;
    e.number = number;
    e.possibility = possibility;
    e.address = quint8(address);
    e.group = quint8(group);
    e.name_type = QString::fromUtf8(text);
    e.unit_id = number;
    return e;
}

// Keeps only type_task so cases compare the order of the tasks and nothing else.
std::vector<int> types(const std::vector<TTask> &tasks)
{
    std::vector<int> out;
    for (const TTask &t : tasks)
        out.push_back(t.type_task);
    return out;
}

} // namespace

TEST(TaskList, BoxesByCapability)
{
    // Base capability set; most cases add further bits to it or use a meter without CapRadio.
    const int radio = CapAlda | CapReadings | CapRadio;
    struct Case
    {
        const char *name;
        QVector<TElectro> meters;
        TaskOptions options;
        std::vector<int> expected;
    };
    TaskOptions current;
    current.polling = {1};
    TaskOptions many;
    many.polling = {1, 2, 3, 4, 5, 6, 12, 24, 25};
    TaskOptions channel;
    channel.polling = {1};
    channel.config = {TagSetChannel, TagSetTime};
    TaskOptions address;
    address.polling = {1};
    address.config = {TagSetAddress};
    TaskOptions pult;
    pult.pultMode = true;
    pult.polling = {1};
    TaskOptions writes;
    writes.config = {TagSetPult, TagSetLimit};
    // Expected codes are compared in order; for example "current" with polling {1} must give
    // exactly {11, 12}.
    const Case cases[] = {
        {"current", {meter(1, radio)}, current, {11, 12}},
        {"plain radio meter leaves out clock and state boxes", {meter(1, radio)}, many, {11, 12, 18, 22, 20}},
        {"clocked three-phase with registers",
         {meter(1, radio | CapClockA | CapState | CapReactive)}, many, {11, 12, 13, 14, 18, 19, 15, 21, 22, 23}},
        {"series KE gets no billing-day reading", {meter(1, radio | CapClockA, 10, 0, "000001 Велт KE-2")}, many,
         {11, 12, 18, 19, 22, 20}},
        {"variant .1 of KH has a state", {meter(1, radio, 10, 0, "000001 Велт KH-3.1")}, many, {11, 12, 14, 18, 22, 20}},
        {"channel change after the readings", {meter(1, radio | CapClockA)}, channel, {11, 12, 3, 2}},
        {"address setting replaces the number check", {meter(1, radio)}, address, {1, 12}},
        {"remote-display mode", {meter(1, radio), meter(2, CapAlda | CapReadings | CapClockB)}, pult, {26, 27}},
        {"meter without readings gets configuration only", {meter(1, CapAlda)}, address, {1}},
        {"pult 0 dropped, limit kept", {meter(7, radio | CapBreaker)}, writes, {11, 5}},
    };
    for (const Case &c : cases) {
        TaskHooks hooks;
        // Unit 7 gets a first extra of 0 and every other unit gets 5; the "pult 0 dropped" case
        // relies on this to expect the TagSetPult task to vanish while the limit stays.
        hooks.unitRow = [](int unit) { return UnitExtras{unit == 7 ? 0 : 5, 0}; };
        // Level 0 and a relay value of 0.
        PointContext point{42, QStringLiteral("Липовая 3"), 0, 0};
        // The case name is streamed into the failure message so a failing row can be identified.
        EXPECT_EQ(types(BuildTasks(c.meters, point, c.options, hooks)), c.expected) << c.name;
    }
}

TEST(TaskList, FieldsAndRelays)
{
    TaskOptions o;
    o.polling = {1};
    o.config = {TagSetLimit, TagSetChannel};
    o.channel = 3;
    TaskHooks hooks;
    hooks.unitRow = [](int) { return UnitExtras{9, 0}; };
    // Number 100 at address 21 with CapRadio; the PLC meter below lacks CapRadio.
    const TElectro radio = meter(100, CapAlda | CapReadings | CapRadio | CapBreaker, 21, 4);
    const TElectro plc = meter(200, CapAlda | CapReadings, 22, 4);

    // Level 0: the radio meter is its own relay; the PLC meter goes one hop.
    auto tasks = BuildTasks({radio, plc}, {42, QStringLiteral("Липовая 3"), 0, 100u * 256 + 21}, o, hooks);
    // Stops the test before front() would be called on an empty list.
    ASSERT_FALSE(tasks.empty());
    const TTask &first = tasks.front();
    EXPECT_EQ(first.account_id, 42);
    // The relay value 100*256+21 names meter 100 at address 21, so the first task targets that
    // meter and uses its own address as the mediator.
    EXPECT_EQ(first.n_aim, 100);
    EXPECT_EQ(first.address_mediator, 21);
    EXPECT_EQ(first.index, 0);
    for (const TTask &t : tasks) {
        if (t.type_task == 5)
            EXPECT_EQ(t.limit, 65535);
        if (t.type_task == 2)
            EXPECT_EQ(t.radio, 3 + 111);
        if (t.unit_id == 200) {
            EXPECT_EQ(t.index, 1);
            EXPECT_EQ(t.n_mediator, 100);
            EXPECT_EQ(t.address_mediator, 21);
        }
    }

    // Level 1 through another point's relay: the number of the point's radio
    // meter is read first; a fixed repeater replaces the relay address only.
    o.fixedRepeater = 77;
    // Relay 300*256+33 gives n_mediator 300, while fixedRepeater 77 replaces the address 33.
    tasks = BuildTasks({radio, plc}, {42, QStringLiteral("Липовая 3"), 1, 300u * 256 + 33}, o, hooks);
    ASSERT_FALSE(tasks.empty());
    EXPECT_EQ(tasks.front().type_task, 25);
    EXPECT_EQ(tasks.front().n_aim, 100);
    // Starts at 1 because the first task is the number read of type 25.
    for (size_t i = 1; i < tasks.size(); ++i) {
        EXPECT_EQ(tasks[i].address_mediator, 77);
        EXPECT_EQ(tasks[i].n_mediator, 300);
    }

    // A box whose value the result list already shows is not asked again.
    TaskOptions work;
    work.polling = {1, 4};
    // Tag 4 counts as already done, so polling {1, 4} yields only the tasks of tag 1.
    hooks.alreadyDone = [](const TElectro &, int tag) { return tag == 4; };
    EXPECT_EQ(types(BuildTasks({radio}, {42, QString(), 0, 0}, work, hooks)), (std::vector<int>{11, 12}));
}
