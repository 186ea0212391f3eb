#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>

namespace polvane::plan {

struct TAboutPoint;

// The zoom entries offered to the operator; "100%" is the default.
const QStringList &zoomEntries();

// Per cent from a zoom entry ("33%" -> 33); 100 when the text is not a number
// or not positive.
int parseZoom(const QString &text);

// Picture size at a zoom, truncated as the plan image is sized.
QSize scaledSize(const QSize &picture, int zoom);

// Size of the navigator thumbnail for a picture inside a panel's client area:
// as high as the panel, unless that makes it wider than the panel, in which
// case as wide. An empty picture or panel gives an empty size (never divides
// by zero).
QSize navigatorSize(const QSize &picture, const QSize &panel);

// The navigator frame for a scroll position and visible area of a plan image
// shown at planImage size, mapped onto a thumbnail of size nav. Integer
// arithmetic; an empty plan image gives an empty frame at the origin.
QRect navigatorFrame(const QPoint &scroll, const QSize &visible, const QSize &planImage,
                     const QSize &nav);

// A dragged frame kept inside the thumbnail: flush with the right or bottom
// edge when it passes them, never left of or above the origin.
QRect clampFrame(const QRect &frame, const QSize &nav);

// The scroll position that puts the plan image under a frame at frameTopLeft.
QPoint scrollForFrame(const QPoint &frameTopLeft, const QSize &planImage, const QSize &nav);

// Plan pixel (unscaled) under a point of the zoomed image, and back.
QPoint toPlan(const QPoint &zoomed, int zoom);
QPoint toZoomed(const QPoint &plan, int zoom);

// Stored state word (red + 256 * green + 65536 * blue) to a colour and back.
QColor stateColor(int state);
int stateOf(const QColor &color);

// A coordinate number to display text; supplied by the GPS link.
using CoordFormatter = std::function<QString(double)>;

// Hint lines of a mark in Reader's order: name, latitude, longitude,
// substation, route, address; a line only for a non-empty value (coordinates
// only when not 0). Each line ends in "\n".
QString readerMarkHint(const TAboutPoint &about, const CoordFormatter &coordText);

// Registrar's order: address, substation, route, latitude, longitude.
QString registrarMarkHint(const TAboutPoint &about, const CoordFormatter &coordText);

} // namespace polvane::plan
