/*
 * Checks the plan's route helpers against small mark lists built by hand. PositionFit turns
 * longitude and latitude into a pixel point using the marks that carry both. It refuses when an
 * axis has no spread, or when the answer is not finite or does not fit an int. NearestPending,
 * FindMediator and NextGlobalIndex each take a vector of marks plus a callback. The callback is a
 * filter over mark indexes, a lookup of relay rows by account, or a repaint notice. Table cases
 * are looped with the case name attached, so a failure names its case.
 */
#include "common/plan/route/route.h"

#include <QHash>

#include <gtest/gtest.h>

#include <cmath>

using namespace polvane::plan;
using namespace polvane::plan::route;

namespace {

// Builds a mark at pixel (x, y) with the given coordinates, state and ctrl. In the cases below, a
// mark left at longitude and latitude 0 counts as unbound.
TAboutPoint mark(int account, int x, int y, double lon = 0, double lat = 0, int state = StatePending, int ctrl = 0)
{
    TAboutPoint a;
    a.account_id = account;
    a.x = x;
    a.y = y;
    a.x_coord = lon;
    a.y_coord = lat;
    a.state = state;
    a.ctrl = ctrl;
    return a;
}

} // namespace

TEST(Route, OwnPositionEstimate)
{
    struct Case
    {
        const char *name;
        QVector<TAboutPoint> marks;
        double lon, lat;
        bool ok;
        QPoint expected;
    };
    // Marks (100, 200) at (30.0, 50.0) and (300, 400) at (30.01, 50.01) put (30.005, 50.005)
    // halfway on both axes, so x = 100 + 200 / 2 = 200 and y = 200 + 200 / 2 = 300. When both
    // marks share a longitude or a latitude, that axis has no scale and no point comes out. In the
    // half-down case, (2, 2) is halfway between the marks, giving x = 0 + 1 / 2 and y = 0 + 5 / 2.
    const Case cases[] = {
        {"two bound marks", {mark(1, 100, 200, 30.0, 50.0), mark(2, 300, 400, 30.01, 50.01)}, 30.005, 50.005, true, {200, 300}},
        {"one bound mark", {mark(1, 100, 200, 30.0, 50.0), mark(2, 300, 400)}, 30.0, 50.0, false, {}},
        {"one longitude", {mark(1, 100, 200, 30.0, 50.0), mark(2, 300, 400, 30.0, 50.01)}, 30.0, 50.0, false, {}},
        {"one latitude", {mark(1, 100, 200, 30.0, 50.0), mark(2, 300, 400, 30.01, 50.0)}, 30.0, 50.0, false, {}},
        // 0.5 and 2.5 pixels: halves to the even integer.
        {"half down", {mark(1, 0, 0, 1.0, 1.0), mark(2, 1, 5, 3.0, 3.0)}, 2.0, 2.0, true, {0, 2}},
        {"not finite", {mark(1, 100, 200, 30.0, 50.0), mark(2, 300, 400, 30.01, 50.01)}, NAN, 50.0, false, {}},
        {"out of int range", {mark(1, 100, 200, 30.0, 50.0), mark(2, 300, 400, 30.01, 50.01)}, 1e12, 50.0, false, {}},
    };
    for (const Case &c : cases) {
        const PositionFit fit(c.marks);
        // Estimate gives an empty result both for a NaN input and for a pixel beyond int, as the
        // last two cases show.
        const auto p = fit.Estimate(c.lon, c.lat);
        EXPECT_EQ(bool(p), c.ok) << c.name;
        // The point is read only when both sides expect one, so a wrong ok fails the first check
        // without dereferencing an empty result.
        if (p && c.ok)
            EXPECT_EQ(*p, c.expected) << c.name;
    }
}

TEST(Route, NearestPendingFirstOfEqualWins)
{
    // From (0, 0), the mark at (1, 1) is nearest of all but has StateDirect, so only pending marks
    // compete; (5, 5) at about 7.07 beats the two marks at distance 10. An empty filter lets every
    // mark through.
    QVector<TAboutPoint> marks{mark(1, 10, 0), mark(2, 0, 10), mark(3, 1, 1, 0, 0, StateDirect), mark(4, 5, 5)};
    // (4) is nearest; taking it out leaves the two equal ones: the first wins.
    EXPECT_EQ(NearestPending(marks, 0, 0, {}), 3);
    // The filter gets a mark index, and false drops that mark.
    EXPECT_EQ(NearestPending(marks, 0, 0, [](int i) { return i != 3; }), 0);
    // When the filter drops every mark, the result is -1.
    EXPECT_EQ(NearestPending(marks, 0, 0, [](int) { return false; }), -1);
}

TEST(Route, FindMediator)
{
    using Relays = QHash<int, QVector<RelayCandidate>>;
    struct Case
    {
        const char *name;
        QVector<TAboutPoint> marks;
        Relays relays;
        int group;
        quint32 expected;
    };
    // Each relay row is given as three numbers, the third being its group. The result packs a row
    // as first * 256 + second, and 0 means no mediator was found.
    const Relays twoAccounts{{1, {{111, 5, 0}}}, {2, {{222, 6, 0}}}};
    // The route runs from (0, 0) to (100, 0). In the first case, mark 2 at x = 90 lies 10 from the
    // target while mark 1 lies 100 away, so with the target's distance weighed twice mark 2 is
    // cheaper. A direct mark beats a cheaper relayed one, and a failed mark is passed over. A row
    // qualifies when its group is 0 or equals the asked group, and the account's last qualifying
    // row wins: 333 over 111 and 444 in the sixth case.
    const Case cases[] = {
        {"cheaper wins, target weighs twice",
         {mark(1, 0, 0, 0, 0, StateDirect), mark(2, 90, 0, 0, 0, StateDirect)}, twoAccounts, 3, 222 * 256 + 6},
        {"heard directly preferred to a dearer relayed",
         {mark(1, 0, 0, 0, 0, StateDirect), mark(2, 100, 0, 0, 0, StateRelayed)}, twoAccounts, 3, 111 * 256 + 5},
        {"relayed only when no direct one",
         {mark(1, 0, 0, 0, 0, StateFailed), mark(2, 100, 0, 0, 0, StateRelayed)}, twoAccounts, 3, 222 * 256 + 6},
        {"group 5 not for group 7, group 0 is",
         {mark(1, 100, 0, 0, 0, StateDirect), mark(2, 0, 0, 0, 0, StateDirect)},
         {{1, {{111, 5, 5}}}, {2, {{222, 6, 0}}}}, 7, 222 * 256 + 6},
        {"equal group taken", {mark(1, 100, 0, 0, 0, StateDirect)}, {{1, {{111, 5, 7}}}}, 7, 111 * 256 + 5},
        {"last qualifying row wins", {mark(1, 100, 0, 0, 0, StateDirect)},
         {{1, {{111, 5, 0}, {333, 9, 7}, {444, 8, 5}}}}, 7, 333 * 256 + 9},
        {"none", {mark(1, 100, 0)}, twoAccounts, 3, 0},
    };
    for (const Case &c : cases) {
        const quint32 r = FindMediator(c.marks, 0, 0, 100, 0, c.group,
                                       [&](int account) { return c.relays.value(account); });
        EXPECT_EQ(r, c.expected) << c.name;
    }
}

TEST(Route, NextGlobalIndex)
{
    // Three ctrl-0 marks in the failed, partly and polling states, then a failed one with ctrl 2
    // and a direct one.
    const QVector<TAboutPoint> start{mark(1, 0, 0, 0, 0, StateFailed), mark(2, 0, 0, 0, 0, StatePartly),
                                     mark(3, 0, 0, 0, 0, StatePolling), mark(4, 0, 0, 0, 0, StateFailed, 2),
                                     mark(5, 0, 0, 0, 0, StateDirect)};
    struct Case
    {
        const char *name;
        int level;
        bool tp, motion;
        bool ok;
        int levelAfter;
    };
    // The level counts raises. With tp set nothing happens. From level 0 the call raises to 1 and
    // requeues. At level 1 it refuses a second raise, while motion requeues without raising.
    const Case cases[] = {
        {"by substation", 0, true, false, false, 0},
        {"first raise", 0, false, false, true, 1},
        {"one raise standing", 1, false, false, false, 1},
        {"motion requeues without raising", 1, false, true, true, 1},
    };
    for (const Case &c : cases) {
        // NextGlobalIndex changes the marks and the level it is handed, so each case starts from
        // fresh copies.
        QVector<TAboutPoint> marks = start;
        int level = c.level;
        QVector<int> repainted;
        EXPECT_EQ(NextGlobalIndex(marks, level, c.tp, c.motion, [&](int i) { repainted << i; }), c.ok) << c.name;
        EXPECT_EQ(level, c.levelAfter) << c.name;
        if (c.ok) {
            // Only the ctrl-0 marks in the failed, partly or polling state are reported, in index
            // order.
            EXPECT_EQ(repainted, (QVector<int>{0, 1, 2})) << c.name;
            EXPECT_EQ(marks[3].state, StateFailed) << c.name; // ctrl 2 untouched
            EXPECT_EQ(marks[4].state, StateDirect) << c.name;
        } else {
            EXPECT_TRUE(repainted.isEmpty()) << c.name;
        }
    }
}
