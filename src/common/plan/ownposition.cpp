#include "common/plan/ownposition.h"

#include <cfenv>
#include <cmath>
#include <limits>

namespace polvane::plan {

namespace {

// a + round((v - c) * pixels / coords), or nothing when it cannot be computed.
std::optional<int> scaled(int a, double v, double c, double pixels, double coords)
{
    if (coords == 0 || !std::isfinite(v))
        return std::nullopt;
    const double offset = (v - c) * pixels / coords;
    if (!std::isfinite(offset))
        return std::nullopt;
    // nearbyint follows the rounding mode: to nearest, halves to even.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(offset) + a;
    std::fesetround(saved);
    if (rounded < std::numeric_limits<int>::min() || rounded > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(rounded);
}

} // namespace

std::optional<QPoint> EstimateOwnPosition(const QVector<PlanReference> &references, double x, double y)
{
    QVector<PlanReference> refs;
    for (const PlanReference &r : references) {
        if (r.x_coord != 0 && r.y_coord != 0 && std::isfinite(r.x_coord) && std::isfinite(r.y_coord))
            refs.append(r);
    }
    if (refs.size() < 2)
        return std::nullopt;
    // The reference with the smallest longitude anchors x, the one with the
    // smallest latitude anchors y.
    int ix = 0;
    int iy = 0;
    for (int i = 1; i < refs.size(); ++i) {
        if (refs[i].x_coord < refs[ix].x_coord)
            ix = i;
        if (refs[i].y_coord < refs[iy].y_coord)
            iy = i;
    }
    const double c = refs[ix].x_coord;
    const double d = refs[iy].y_coord;
    const int a = refs[ix].pixel.x();
    const int b = refs[iy].pixel.y();
    double sx = 0, sy = 0, spx = 0, spy = 0;
    for (const PlanReference &r : refs) {
        sx += r.x_coord - c;
        sy += r.y_coord - d;
        spx += double(r.pixel.x()) - a;
        spy += double(r.pixel.y()) - b;
    }
    const auto ox = scaled(a, x, c, spx, sx);
    const auto oy = scaled(b, y, d, spy, sy);
    if (!ox || !oy)
        return std::nullopt;
    return QPoint(*ox, *oy);
}

} // namespace polvane::plan
