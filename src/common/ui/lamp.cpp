/*
 * Maps device states to fixed indicator colours and paints TLamp as a filled ellipse or rectangle
 * with a one-pixel dark border.
 */
#include "common/ui/lamp.h"

#include <QPainter>

namespace polvane {

QColor LampGreen() { return QColor(0x00, 0xFF, 0x00); }
QColor LampRed() { return QColor(0xFF, 0x00, 0x00); }
QColor LampGrey() { return QColor(0x80, 0x80, 0x80); }

QColor StateColor(DeviceState state, const QPalette &palette)
{
    switch (state) {
    case DeviceState::Off: return palette.color(QPalette::Button);
    case DeviceState::Searching: return LampGrey();
    case DeviceState::Ready: return LampGreen();
    // Fault, and any value outside the enumeration, ends at red.
    case DeviceState::Fault: break;
    }
    return LampRed();
}

TLamp::TLamp(QWidget *parent, const QSize &size, Shape shape, const QColor &color)
    : QWidget(parent)
    , m_shape(shape)
    , m_color(color.isValid() ? color : palette().color(QPalette::Button))
{
    setFixedSize(size);
}

void TLamp::SetColor(const QColor &color)
{
    // The same colour schedules no repaint.
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void TLamp::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, m_shape == Shape::Round);
    p.setPen(QPen(palette().color(QPalette::Dark), 1));
    p.setBrush(m_color);
    // Inset by half a pixel so the 1 px pen lies wholly inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_shape == Shape::Round)
        p.drawEllipse(r);
    else
        p.drawRect(r);
}

} // namespace polvane
