/*
 * A fixed-size frame showing one device's name, a state indicator, two short-lived lamps and two
 * tool buttons. The buttons carry QActions that call the functions SetDevice handed in. Until then
 * the indicator shows the button face. PaintState asks the device for its colour on each call.
 * SetLed and SetBad light a lamp that a shared single-shot timer hides again.
 */
#include "common/ui/frame_ctrl.h"

#include "common/ui/lamp.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace polvane {

QColor TFrame_Ctrl::Ready()
{
    // Ready's colour does not depend on the palette, so a default palette serves.
    return ::polvane::StateColor(DeviceState::Ready, QPalette());
}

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
    // Starts as the button face, the colour PaintState also uses without a device.
    m_state = palette().color(QPalette::Button);
    m_indicator = new TLamp(this, QSize(13, 8), TLamp::Shape::Rectangle, m_state);
    m_led = new TLamp(this, QSize(8, 8), TLamp::Shape::Round, Qt::yellow);
    m_bad = new TLamp(this, QSize(8, 8), TLamp::Shape::Round, LampRed());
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

    ActionSetting = new QAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                                QStringLiteral("Настройка"), this);
    ActionList = new QAction(style()->standardIcon(QStyle::SP_FileDialogListView),
                             QStringLiteral("Лист сбора данных"), this);
    BtnSetting = new QToolButton(this);
    BtnList = new QToolButton(this);
    for (QAction *a : {ActionSetting, ActionList}) {
        // The menus give the actions their own texts; the buttons keep these hints.
        a->setToolTip(a->text());
        // Both start disabled; SetDevice enables only ActionSetting, and only when showModal is
        // set.
        a->setEnabled(false);
    }
    BtnSetting->setDefaultAction(ActionSetting);
    BtnList->setDefaultAction(ActionList);
    for (QToolButton *b : {BtnSetting, BtnList}) {
        b->setFixedSize(28, 28);
        b->setAutoRaise(true);
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        layout->addWidget(b);
    }

    m_lampTimer = new QTimer(this);
    m_lampTimer->setSingleShot(true);
    m_lampTimer->setInterval(300);
    connect(m_lampTimer, &QTimer::timeout, this, &TFrame_Ctrl::HideLamps);
    // The handler is checked when triggered, so a missing function makes the action do nothing.
    connect(ActionSetting, &QAction::triggered, this, [this] {
        if (m_device.showModal)
            m_device.showModal();
    });
    connect(ActionList, &QAction::triggered, this, [this] {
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
    // The indicator is repainted at once rather than at the next PaintState call.
    ActionSetting->setEnabled(bool(m_device.showModal));
    PaintState();
}

void TFrame_Ctrl::SetListVisible(bool visible)
{
    ActionList->setVisible(visible);
    BtnList->setVisible(visible);
}

void TFrame_Ctrl::PaintState()
{
    m_state = m_device.colorState ? m_device.colorState() : palette().color(QPalette::Button);
    m_indicator->SetColor(m_state);
}

void TFrame_Ctrl::SetLed()
{
    m_led->show();
    // One timer serves both lamps: each call restarts it, so both go dark 300 ms after the latest
    // SetLed or SetBad.
    m_lampTimer->start();
}

void TFrame_Ctrl::SetBad()
{
    m_bad->show();
    m_lampTimer->start();
}

bool TFrame_Ctrl::LedLit() const
{
    // isVisibleTo(this) ignores whether the frame itself is shown, so a hidden frame still reports
    // its lamp.
    return m_led->isVisibleTo(this);
}

bool TFrame_Ctrl::BadLit() const
{
    return m_bad->isVisibleTo(this);
}

void TFrame_Ctrl::HideLamps()
{
    m_led->hide();
    m_bad->hide();
}

} // namespace polvane
