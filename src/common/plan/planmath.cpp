/*
 * Arithmetic behind the plan view: zoom parsing and scaling, the navigator thumbnail and its
 * frame, mapping between zoomed and plan pixels, state colours and mark hint texts. Integer
 * division truncates throughout, so a value mapped one way and back can come out smaller.
 */
#include "common/plan/planmath.h"

#include "common/plan/aboutpoint.h"

#include <QStringList>

namespace polvane::plan {

const QStringList &zoomEntries()
{
    static const QStringList entries{"10%", "25%", "33%", "50%", "75%", "100%", "150%", "200%"};
    return entries;
}

int parseZoom(const QString &text)
{
    bool ok = false;
    // Drops the last character, the "%" of an entry. "33%" gives 33, while "0%" or "abc" give 100.
    const int zoom = text.left(text.size() - 1).toInt(&ok);
    return ok && zoom > 0 ? zoom : 100;
}

QSize scaledSize(const QSize &picture, int zoom)
{
    // Truncates: a 333-pixel side at 33% is 10,989 / 100 = 109.
    return QSize(picture.width() * zoom / 100, picture.height() * zoom / 100);
}

QSize navigatorSize(const QSize &picture, const QSize &panel)
{
    if (picture.width() <= 0 || picture.height() <= 0 || panel.width() <= 0 || panel.height() <= 0)
        return QSize(0, 0);
    // 64-bit products: a large picture times a panel size overflows int.
    int height = panel.height();
    // For a 4000 × 3000 picture in a 200 × 100 panel, the height is 100 and the width is 4000 ×
    // 100 / 3000 = 133, which fits. In a 100 × 100 panel, 133 is too wide, so the width is 100 and
    // the height is 3000 × 100 / 4000 = 75.
    int width = int(qint64(picture.width()) * height / picture.height());
    if (width > panel.width()) {
        width = panel.width();
        height = int(qint64(picture.height()) * width / picture.width());
    }
    return QSize(width, height);
}

QRect navigatorFrame(const QPoint &scroll, const QSize &visible, const QSize &planImage,
                     const QSize &nav)
{
    if (planImage.width() <= 0 || planImage.height() <= 0)
        return QRect(0, 0, 0, 0);
    // Scales by nav / planImage. With a plan image 4000 wide and a thumbnail 200 wide, a scroll of
    // 1000 maps to 50.
    const auto mapX = [&](int v) { return int(qint64(v) * nav.width() / planImage.width()); };
    const auto mapY = [&](int v) { return int(qint64(v) * nav.height() / planImage.height()); };
    return QRect(mapX(scroll.x()), mapY(scroll.y()), mapX(visible.width()), mapY(visible.height()));
}

QRect clampFrame(const QRect &frame, const QSize &nav)
{
    QRect r = frame;
    // Right and bottom are moved first and left and top last, so a frame larger than the thumbnail
    // ends at 0 rather than before the origin.
    if (r.x() + r.width() > nav.width())
        r.moveLeft(nav.width() - r.width());
    if (r.y() + r.height() > nav.height())
        r.moveTop(nav.height() - r.height());
    if (r.x() < 0)
        r.moveLeft(0);
    if (r.y() < 0)
        r.moveTop(0);
    return r;
}

QPoint scrollForFrame(const QPoint &frameTopLeft, const QSize &planImage, const QSize &nav)
{
    // The inverse of navigatorFrame's mapping: 50 × 4000 / 200 = 1000. An empty thumbnail gives 0.
    const int x = nav.width() > 0 ? int(qint64(frameTopLeft.x()) * planImage.width() / nav.width()) : 0;
    const int y = nav.height() > 0 ? int(qint64(frameTopLeft.y()) * planImage.height() / nav.height()) : 0;
    return QPoint(x, y);
}

QPoint toPlan(const QPoint &zoomed, int zoom)
{
    if (zoom <= 0)
        zoom = 100;
    // Truncates: x = 100 at 33% gives 303, and toZoomed maps 303 back to 99.
    return QPoint(zoomed.x() * 100 / zoom, zoomed.y() * 100 / zoom);
}

QPoint toZoomed(const QPoint &plan, int zoom)
{
    return QPoint(plan.x() * zoom / 100, plan.y() * zoom / 100);
}

QColor stateColor(int state)
{
    // StateGrey 0x808080 gives red, green and blue of 128 each. Alpha is not stored, and stateOf
    // drops it.
    return QColor(state & 0xFF, (state >> 8) & 0xFF, (state >> 16) & 0xFF);
}

int stateOf(const QColor &color)
{
    return color.red() | (color.green() << 8) | (color.blue() << 16);
}

namespace {

void addLine(QString &hint, const QString &label, const QString &value)
{
    if (!value.trimmed().isEmpty())
        hint += label + value.trimmed() + QLatin1Char('\n');
}

void addCoord(QString &hint, const QString &label, double value, const CoordFormatter &coordText)
{
    // A value of exactly 0 counts as no coordinate and gives no line. Without a formatter, the
    // number shows with six decimals.
    if (value != 0)
        addLine(hint, label, coordText ? coordText(value) : QString::number(value, 'f', 6));
}

} // namespace

QString readerMarkHint(const TAboutPoint &about, const CoordFormatter &coordText)
{
    QString hint;
    addLine(hint, QStringLiteral("Название: "), about.name);
    addCoord(hint, QStringLiteral("Широта: "), about.y_coord, coordText);
    addCoord(hint, QStringLiteral("Долгота: "), about.x_coord, coordText);
    addLine(hint, QStringLiteral("ТП: "), about.trans_station);
    addLine(hint, QStringLiteral("Маршрут: "), about.route);
    // The address line has no label.
    addLine(hint, QString(), about.address);
    return hint;
}

QString registrarMarkHint(const TAboutPoint &about, const CoordFormatter &coordText)
{
    QString hint;
    addLine(hint, QString(), about.address);
    addLine(hint, QStringLiteral("ТП: "), about.trans_station);
    addLine(hint, QStringLiteral("Маршрут: "), about.route);
    addCoord(hint, QStringLiteral("Широта: "), about.y_coord, coordText);
    addCoord(hint, QStringLiteral("Долгота: "), about.x_coord, coordText);
    return hint;
}

} // namespace polvane::plan
