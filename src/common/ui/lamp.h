#pragma once

#include <QColor>
#include <QWidget>

namespace polvane {

// The state of a device as its indicators show it.
enum class DeviceState {
    Off,       // switched off: the button face
    Searching, // its port is being searched: grey
    Ready,     // port open, last exchange correct: green
    Fault,     // port open, last exchange failed: red
};

// The colours of the device indicators (the main windows' frames compare
// against Ready to decide whether a run may start).
QColor StateColor(DeviceState state, const QPalette &palette);
QColor LampGreen();
QColor LampRed();
QColor LampGrey();

// An indicator lamp: a round or rectangular patch of one colour with a thin
// dark border. Every indicator of the suite is one of these.
class TLamp : public QWidget
{
public:
    enum class Shape { Round, Rectangle };

    explicit TLamp(QWidget *parent = nullptr, const QSize &size = QSize(16, 16), Shape shape = Shape::Round,
                   const QColor &color = QColor());

    void SetColor(const QColor &color);
    QColor Color() const { return m_color; }
    void SetState(DeviceState state) { SetColor(StateColor(state, palette())); }
    QSize sizeHint() const override { return size(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Shape m_shape;
    QColor m_color;
};

} // namespace polvane
