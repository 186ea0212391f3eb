#pragma once

#include <QPoint>
#include <QVector>

#include <optional>

namespace polvane::plan {

// A point of a plan whose geographic position is known: a marked point or
// a bearing, its plan pixel and its position record's coordinates.
struct PlanReference
{
    QPoint pixel;
    double x_coord = 0; // longitude
    double y_coord = 0; // latitude
};

// The operator's plan pixel from the receiver's coordinates (longitude x,
// latitude y), scaled from the references. Only references with both
// coordinates different from 0 count; fewer than two, references that all
// share one longitude or latitude, or a result off the integer range give
// nullopt. Halves round to the even integer.
std::optional<QPoint> EstimateOwnPosition(const QVector<PlanReference> &references, double x, double y);

} // namespace polvane::plan
