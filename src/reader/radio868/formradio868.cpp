/*
 * Joins the hidden 868 MHz radio panel form to a SessionEngine and shows the engine's state in a
 * device panel with a channel box, a segment box and a switch-off box. The form is the engine's
 * SessionHost: the engine starts and stops the form's timers through it, writes lines to the
 * exchange protocol window, reports errors and reports the port where the modem was found. Timer
 * ticks and changes in the panel driver's model go back into the engine. The Comp timer and every
 * switch-off click redraw the panel and emit stateChanged. Channel, segment and the switch-off
 * flag are read from settings at construction and saved on destruction.
 */
#include "reader/radio868/formradio868.h"

#include "reader/results/formtablefilter.h"

#include "common/ui/devicepanel.h"
#include "common/ui/lamp.h"
#include "common/ui/protocolwindow.h"
#include "links/radio868/frameradio.h"
#include "platform/portregistry.h"
#include "platform/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>

namespace reader {

using reader::radio868::SessionTimer;
using polvane::radio868::PanelDriver;

// the same key as the panel driver's (a literal: static values of other files may not be made yet)
const QString TFormRadio868::PortSetting = QStringLiteral("Radio868Port");

TFormRadio868::TFormRadio868(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormRadio868"));
    m_settings = polvane::openSettings();
    m_protocol = new polvane::TFormProtocol(this);
    m_protocol->setWindowTitle(QStringLiteral("Протокол обмена"));
    // the panel's form is made at start-up and never shown
    m_f868 = new polvane::radio868::TFormF868(nullptr);
    // The form has no parent, so Qt does not delete it; the destructor does.
    m_f868->setAttribute(Qt::WA_DontShowOnScreen);
    // The engine keeps references to this host, to the panel's engine and to the settings. The
    // destructor therefore resets it before it deletes m_f868.
    m_engine = std::make_unique<SessionEngine>(*this, m_f868->FrameRadio->engine(), *m_settings);
    // The zero-delay timer makes PanelChanged run after the driver's signal has returned, not
    // inside the driver's own update.
    connect(&m_f868->FrameRadio->driver(), &PanelDriver::modelChanged, this,
            [this] { QTimer::singleShot(0, this, [this] { m_engine->PanelChanged(); }); });
    connect(m_f868->FrameRadio, &polvane::radio868::TFrameRadio::listenFilterRequested, this,
            &TFormRadio868::ActionListenFilterExecute);
    for (size_t i = 0; i < m_timers.size(); ++i) {
        const auto t = SessionTimer(i);
        // Only Radio and WaitRadio fire once per start, and the engine clears their active flags
        // when they fire. Poisk and Comp repeat until they are stopped.
        m_timers[i].setSingleShot(t == SessionTimer::Radio || t == SessionTimer::WaitRadio);
        connect(&m_timers[i], &QTimer::timeout, this, [this, t] {
            // Comp only refreshes this window; every other timer is handled by the engine.
            if (t == SessionTimer::Comp)
                TimerCompTimer();
            else
                m_engine->OnTimer(t);
        });
    }

    CheckOff = new QCheckBox(QStringLiteral("Отключить устройство"), this);
    CheckOff->setObjectName(QStringLiteral("CheckOff"));
    ComboChannel = new QComboBox(this);
    ComboChannel->setObjectName(QStringLiteral("ComboChannel"));
    // Item i-1 shows i, so the engine and the settings get 0-based indexes while the user sees
    // channels 1 to 5 and segments 1 to 50.
    for (int i = 1; i <= 5; ++i)
        ComboChannel->addItem(QString::number(i));
    ComboSegment = new QComboBox(this);
    ComboSegment->setObjectName(QStringLiteral("ComboSegment"));
    for (int i = 1; i <= 50; ++i)
        ComboSegment->addItem(QString::number(i));

    m_panel = std::make_unique<polvane::DevicePanel>(
        this, QStringLiteral("Радиомодем Brena(08)"), CheckOff,
        QStringList{QStringLiteral("номер"), QStringLiteral("версия ПО"), QStringLiteral("Com-порт"), QStringLiteral("тип")},
        [this] { ActionProtocolExecute(); });
    auto *grid = new QHBoxLayout;
    grid->addWidget(new QLabel(QStringLiteral("Номер радиоканала:"), this));
    grid->addWidget(ComboChannel);
    grid->addWidget(new QLabel(QStringLiteral("Сегмент:"), this));
    grid->addWidget(ComboSegment);
    grid->addStretch();
    m_panel->layout()->addLayout(grid);
    m_panel->finish();

    // settings first, so that a switched-off device never touches a port
    const int channel = qBound(0, polvane::ReadIntSetting(*m_settings, QStringLiteral("Radio868")).value_or(0), 4);
    const int segment = qBound(0, polvane::ReadIntSetting(*m_settings, QStringLiteral("Segment868")).value_or(0), 49);
    const bool off = polvane::ReadBoolSetting(*m_settings, QStringLiteral("Radio868Off")).value_or(false);
    ComboChannel->setCurrentIndex(channel);
    ComboSegment->setCurrentIndex(segment);
    CheckOff->setChecked(off);
    m_engine->SetChannel(channel);
    m_engine->SetSegment(segment);
    m_engine->SetOff(true); // no timers before Start decides
    // These connections are made after the stored values have been set, so the starting values do
    // not reach the handlers. In particular CheckOffClick does not run during construction.
    connect(ComboChannel, &QComboBox::currentIndexChanged, this, [this](int i) { m_engine->SetChannel(i); });
    connect(ComboSegment, &QComboBox::currentIndexChanged, this, [this](int i) { m_engine->SetSegment(i); });
    connect(CheckOff, &QCheckBox::toggled, this, &TFormRadio868::CheckOffClick);
    // Start re-reads the port list and applies the off flag once more, which arms the Poisk and
    // Comp timers only when the device is on.
    m_engine->SetOff(off);
    m_engine->Start();
    TimerCompTimer();
}

TFormRadio868::~TFormRadio868()
{
    // Stopping every timer first means no tick can reach the engine while it is being destroyed.
    for (QTimer &t : m_timers)
        t.stop();
    m_settings->setValue(QStringLiteral("Radio868"), ComboChannel->currentIndex());
    m_settings->setValue(QStringLiteral("Segment868"), ComboSegment->currentIndex());
    // The switch is stored as 1 or 0, which the constructor reads back through ReadBoolSetting.
    m_settings->setValue(QStringLiteral("Radio868Off"), CheckOff->isChecked() ? 1 : 0);
    m_engine.reset();
    delete m_f868;
}

QColor TFormRadio868::GetColorState() const
{
    switch (m_engine->GetState()) {
    case SessionEngine::State::Off:
        return polvane::StateColor(polvane::DeviceState::Off, palette());
    case SessionEngine::State::Searching:
        return polvane::StateColor(polvane::DeviceState::Searching, palette());
    case SessionEngine::State::Connected:
        // A connected session shows the Ready colour.
        break;
    }
    return polvane::StateColor(polvane::DeviceState::Ready, palette());
}

QString TFormRadio868::InfoValue(int row) const
{
    return m_panel->value(row);
}

void TFormRadio868::CheckOffClick(bool off)
{
    m_engine->SetOff(off);
    if (off) {
        // After SetOff has stopped all timers, the panel's radio connection is dropped as well.
        m_f868->FrameRadio->engine().TimerStateTimer();
        m_f868->FrameRadio->engine().Execute(polvane::radio868::PanelAction::Disconnect);
    } else {
        // Switching back on starts a new port search from the first port of a fresh list.
        m_engine->Start();
    }
    TimerCompTimer();
}

void TFormRadio868::ActionListenFilterExecute()
{
    // The filter is parented to the hidden panel form and works on that form's listening list.
    TFormTableFilter filter(m_f868);
    filter.ListView = m_f868->FrameRadio->ListListen;
    filter.title = QString(); // the listening tool bar has no caption
    filter.list.clear();
    filter.sort = 0;
    // Tests set runFilter to inspect the prepared filter instead of running it modally.
    if (runFilter)
        runFilter(filter);
    else
        filter.exec();
}

void TFormRadio868::ActionProtocolExecute()
{
    m_protocol->show();
    m_protocol->raise();
}

void TFormRadio868::TimerCompTimer()
{
    // The port cell is blank while the engine is searching, and the lamp shows connected only in
    // the Connected state.
    m_panel->show(m_engine->InfoValues(), m_engine->GetState() == SessionEngine::State::Connected);
    emit stateChanged();
}

QStringList TFormRadio868::listPorts()
{
    return polvane::PortRegistry::CandidatesFor(PortSetting);
}

void TFormRadio868::startTimer(SessionTimer t, int ms)
{
    // Each SessionTimer value indexes its own QTimer, and calling start again restarts a timer
    // that is already running.
    m_timers[size_t(t)].start(ms);
}

void TFormRadio868::stopTimer(SessionTimer t)
{
    m_timers[size_t(t)].stop();
}

void TFormRadio868::log(const QString &line)
{
    m_protocol->AddLine(line);
}

void TFormRadio868::setProtocolClearing(bool on)
{
    m_protocol->SetCanClear(on);
}

void TFormRadio868::showError(const QString &caption, const QString &text)
{
    // after the engine's step: a modal box inside a timer handler would let
    // the next tick re-enter it
    QTimer::singleShot(0, this, [this, caption, text] { QMessageBox::critical(this, caption, text); });
}

void TFormRadio868::deviceFound(const QString &port)
{
    // The found port is stored under PortSetting, the same key that listPorts passes to the
    // registry.
    polvane::PortRegistry::RememberPort(PortSetting, port);
}

} // namespace reader
