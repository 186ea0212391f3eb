#pragma once

#include "common/plan/aboutpoint.h"

#include <QPoint>
#include <QVector>
#include <QtGlobal>

#include <functional>
#include <optional>

// Route search over the marks of a plan: the own position from a GPS fix,
// the nearest pending point and the relay for it, and the relay level.
// Plain code over the mark list, shared by the collection and configuration
// runs.
namespace polvane::plan::route {

// Mark colours of a run (red + 256 * green + 65536 * blue).
constexpr int StatePending = 0x000080;      // dark red: to be polled
constexpr int StatePolling = 0x00FFFF;      // yellow: being polled
constexpr int StateDirect = 0xB4FFB0;       // 176,255,180: done, heard directly
constexpr int StateRelayed = 0xB0FFB4;      // 180,255,176: done through a relay
constexpr int StatePartly = 0x0080FF;       // orange: some tasks failed
constexpr int StateFailed = 0x0000FF;       // red: every task failed

// The sums of the own-position estimate, taken once per loaded plan.
class PositionFit
{
public:
    PositionFit() = default;
    explicit PositionFit(const QVector<TAboutPoint> &abouts);

    // Fewer than two bound marks, or every bound mark on one longitude or
    // one latitude: no estimate.
    bool Usable() const;
    // Plan position for a longitude and latitude (degrees); nothing when the
    // fit is unusable or the result is no finite int.
    std::optional<QPoint> Estimate(double lon, double lat) const;
    int BoundCount() const { return m_bound; }

private:
    int m_bound = 0;
    double m_lon0 = 0, m_lat0 = 0;
    int m_refX = 0, m_refY = 0;
    double m_sumLon = 0, m_sumLat = 0, m_sumX = 0, m_sumY = 0;
};

// Index of the nearest mark in the pending colour that qualifies; only a
// strictly nearer mark replaces the best, so the first of equally near marks
// wins. -1 when none.
int NearestPending(const QVector<TAboutPoint> &abouts, int cx, int cy,
                   const std::function<bool(int index)> &qualifies);

// A done radio meter that can relay: its number, RFPLC address and group.
struct RelayCandidate
{
    quint32 number = 0;
    int address = 0;
    int group = 0;
};

// The relay for a point at plan (x, y) whose meters are in `group`: number
// * 256 + address of the cheapest done mark's radio meter, marks heard
// directly first, marks done through a relay only when none; 0 when there is
// none. `relaysOf` gives the done radio meters of an account in done-list
// order (the last qualifying one wins).
quint32 FindMediator(const QVector<TAboutPoint> &abouts, int cx, int cy, int x, int y, int group,
                     const std::function<QVector<RelayCandidate>(int account_id)> &relaysOf);

// Which done marks may relay and how: the colours tried in turn (the first
// colour with a relay wins) and whether a relay must share the point's group.
struct MediatorRules
{
    QVector<int> colours{StateDirect, StateRelayed};
    bool sameGroup = true;
};
quint32 FindMediator(const QVector<TAboutPoint> &abouts, int cx, int cy, int x, int y, int group,
                     const std::function<QVector<RelayCandidate>(int account_id)> &relaysOf,
                     const MediatorRules &rules);

// Raising the relay level. False by substation, or when standing and the
// level was raised once already. Otherwise the level rises (unless in
// motion) and failed or unfinished marks not held by the 868 MHz run go back
// to pending; `repaint` is told which marks changed.
bool NextGlobalIndex(QVector<TAboutPoint> &abouts, int &globalIndex, bool bySubstation, bool inMotion,
                     const std::function<void(int index)> &repaint = {});

// Raising the relay level up to `maxIndex`: false when it is reached;
// otherwise the level rises and marks in one of `back` colours go back to
// pending (`repaint` is told which).
bool RaiseLevel(QVector<TAboutPoint> &abouts, int &globalIndex, int maxIndex, const QVector<int> &back,
                const std::function<void(int index)> &repaint = {});

} // namespace polvane::plan::route
