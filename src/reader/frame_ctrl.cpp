/*
 * Draws one device's panel: a bold caption, a state indicator, a yellow and a red flash lamp, and
 * settings and list buttons. SetDevice stores the device's callbacks. The buttons call them when
 * clicked, and PaintState asks colorState for the indicator's colour. SetLed and SetBad show their
 * lamp and restart one 300 ms single-shot timer, which hides both lamps; LedLit and BadLit report
 * whether each lamp is showing.
 */
#include "reader/frame_ctrl.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace reader {

namespace {

// The indicator and the lamps: a filled rectangle or circle of one colour.
class TLamp : public QWidget
{
public:
    // The fixed size keeps layouts from stretching the lamp; round picks a circle over a
    // rectangle.
    TLamp(QWidget *parent, const QSize &size, bool round, const QColor &color)
        : QWidget(parent), m_round(round), m_color(color)
    {
        setFixedSize(size);
    }
    void setColor(const QColor &color)
    {
        // Repaints only on a real change, so repeated PaintState calls with the same colour cost
        // nothing.
        if (color != m_color) {
            m_color = color;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // Only circles are antialiased, so rectangle edges stay sharp on the half-pixel grid.
        p.setRenderHint(QPainter::Antialiasing, m_round);
        p.setPen(QPen(palette().color(QPalette::Dark), 1));
        p.setBrush(m_color);
        // The half-pixel inset keeps the 1-pixel pen inside the widget, so a 13x8 indicator's
        // outline is not clipped at its right and bottom edges.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (m_round)
            p.drawEllipse(r);
        else
            p.drawRect(r);
    }

private:
    bool m_round;
    QColor m_color;
};

} // namespace

TFrame_Ctrl::TFrame_Ctrl(QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::StyledPanel);
    setFixedSize(161, 36);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(3);

    auto *left = new QVBoxLayout;
    left->setSpacing(2);
    m_name = new QLabel(this);
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    left->addWidget(m_name);
    auto *lamps = new QHBoxLayout;
    lamps->setSpacing(3);
    // This neutral colour shows until a device supplies colorState.
    m_state = palette().color(QPalette::Button);
    m_indicator = new TLamp(this, QSize(13, 8), false, m_state);
    m_led = new TLamp(this, QSize(8, 8), true, Qt::yellow);
    m_bad = new TLamp(this, QSize(8, 8), true, Qt::red);
    // Hidden lamps keep their room, so the row does not jump.
    for (QWidget *lamp : {m_led, m_bad}) {
        QSizePolicy policy = lamp->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        lamp->setSizePolicy(policy);
        lamp->hide();
    }
    lamps->addWidget(m_indicator);
    lamps->addWidget(m_led);
    lamps->addWidget(m_bad);
    lamps->addStretch(1);
    left->addLayout(lamps);
    layout->addLayout(left, 1);

    BtnSetting = new QToolButton(this);
    BtnSetting->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    BtnSetting->setToolTip(QStringLiteral("Настройка"));
    BtnList = new QToolButton(this);
    BtnList->setIcon(style()->standardIcon(QStyle::SP_FileDialogListView));
    BtnList->setToolTip(QStringLiteral("Лист сбора данных"));
    for (QToolButton *b : {BtnSetting, BtnList}) {
        b->setFixedSize(28, 28);
        b->setAutoRaise(true);
        b->setEnabled(false);
        layout->addWidget(b);
    }

    // Both lamps share one timer, and each flash restarts it, so a lamp stays lit until 300 ms
    // after the last flash; then both go out together.
    m_lampTimer = new QTimer(this);
    m_lampTimer->setSingleShot(true);
    m_lampTimer->setInterval(300);
    connect(m_lampTimer, &QTimer::timeout, this, &TFrame_Ctrl::HideLamps);
    // The callbacks may be empty, and a click then does nothing.
    connect(BtnSetting, &QToolButton::clicked, this, [this] {
        if (m_device.showModal)
            m_device.showModal();
    });
    connect(BtnList, &QToolButton::clicked, this, [this] {
        if (m_device.showList)
            m_device.showList();
    });
}

void TFrame_Ctrl::SetCaption(const QString &name)
{
    m_name->setText(name);
}

QString TFrame_Ctrl::Caption() const
{
    return m_name->text();
}

void TFrame_Ctrl::SetDevice(Device device)
{
    m_device = std::move(device);
    // Only the settings button follows the device. The repaint shows the new device's state at
    // once.
    BtnSetting->setEnabled(bool(m_device.showModal));
    PaintState();
}

void TFrame_Ctrl::SetListVisible(bool visible)
{
    BtnList->setVisible(visible);
}

void TFrame_Ctrl::PaintState()
{
    // With no colorState callback, the indicator falls back to the neutral button colour.
    m_state = m_device.colorState ? m_device.colorState() : palette().color(QPalette::Button);
    // The cast holds because the constructor created the indicator as a TLamp.
    static_cast<TLamp *>(m_indicator)->setColor(m_state);
}

void TFrame_Ctrl::SetLed()
{
    m_led->show();
    m_lampTimer->start();
}

void TFrame_Ctrl::SetBad()
{
    m_bad->show();
    m_lampTimer->start();
}

bool TFrame_Ctrl::LedLit() const
{
    // isVisibleTo(this) reports the lamp's own state even while the whole frame is hidden.
    return m_led->isVisibleTo(this);
}

bool TFrame_Ctrl::BadLit() const
{
    return m_bad->isVisibleTo(this);
}

// Clears both lamps at once, whichever was flashed.
void TFrame_Ctrl::HideLamps()
{
    m_led->hide();
    m_bad->hide();
}

} // namespace reader
