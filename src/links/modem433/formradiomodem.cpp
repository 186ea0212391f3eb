/*
 * Puts the radio-modem link in a dialog. The dialog owns a serial driver and a LinkEngine and
 * joins them both ways. It reads the channel and the off switch from the settings before the
 * engine starts. The driver's signals feed the protocol window, the lamps, an error box and
 * refresh(). The destructor saves both settings and then detaches the client and the engine from
 * the driver.
 */
#include "links/modem433/formradiomodem.h"

#include "common/ui/lamp.h"
#include "links/modem433/linkpanel.h"
#include "common/ui/protocolwindow.h"
#include "platform/settings.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace polvane {

TFormRadioModem::TFormRadioModem(QWidget *parent)
    : QDialog(parent), m_engine(m_driver)
{
    // Bytes and timer events reach the engine through this pointer. The destructor clears it
    // again.
    m_driver.setEngine(&m_engine);
    m_protocol = new TFormProtocol(this);

    m_checkOff = new QCheckBox(QStringLiteral("Отключить устройство"), this);
    m_comboChannel = new QComboBox(this);
    // The labels 1..8 stand for indices 0..7, the range that SetChannel clamps to.
    for (int i = 1; i <= 8; ++i)
        m_comboChannel->addItem(QString::number(i));

    m_panel = std::make_unique<LinkPanel>(this, QStringLiteral("Радиомодем Alda"), m_checkOff,
                                          [this] { ActionProtocolExecute(); });
    auto *channelRow = new QHBoxLayout;
    channelRow->addWidget(new QLabel(QStringLiteral("Номер радиоканала:"), this));
    channelRow->addWidget(m_comboChannel);
    channelRow->addStretch();
    m_panel->layout()->addLayout(channelRow);
    m_panel->finish();

    // Settings first, so a switched-off device never touches a port.
    const auto settings = openSettings();
    // A stored channel outside 0..7 is clamped into that range.
    const int channel = qBound(0, settings->value(QStringLiteral("RadioChannel"), 0).toInt(), 7);
    // Written as 0/1; older files hold true/false, which read the same.
    const bool off = settings->value(QStringLiteral("RadioModemOff"), false).toBool();
    m_comboChannel->setCurrentIndex(channel);
    m_engine.SetChannel(channel);
    m_checkOff->setChecked(off);
    if (off)
        m_engine.SetOff(true);

    connect(m_checkOff, &QCheckBox::toggled, this, &TFormRadioModem::CheckOffClick);
    connect(m_comboChannel, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &TFormRadioModem::ComboChannelChange);
    connect(&m_driver, &modem433::SerialLinkDriver::logLine, m_protocol, &TFormProtocol::AddLine);
    connect(&m_driver, &modem433::SerialLinkDriver::clearingChanged, m_protocol, &TFormProtocol::SetCanClear);
    connect(&m_driver, &modem433::SerialLinkDriver::linkStateChanged, this, &TFormRadioModem::refresh);
    connect(&m_driver, &modem433::SerialLinkDriver::good, this, &TFormRadioModem::frameGood);
    connect(&m_driver, &modem433::SerialLinkDriver::bad, this, &TFormRadioModem::frameBad);
    connect(&m_driver, &modem433::SerialLinkDriver::errorMessage, this,
            [this](const QString &caption, const QString &text) {
                // A hidden dialog cannot parent the box, so its parent is used instead.
                QMessageBox::critical(isVisible() ? this : parentWidget(), caption, text);
            });

    m_engine.Start();
    refresh();
}

TFormRadioModem::~TFormRadioModem()
{
    const auto settings = openSettings();
    settings->setValue(QStringLiteral("RadioChannel"), m_comboChannel->currentIndex());
    // The setting is stored as 0 or 1.
    settings->setValue(QStringLiteral("RadioModemOff"), int(m_checkOff->isChecked()));
    // The engine and the driver are detached while both still exist.
    m_engine.setClient(nullptr);
    m_driver.setEngine(nullptr);
}

QColor TFormRadioModem::GetColorState() const
{
    switch (m_engine.GetState()) {
    // Only the off colour comes from the application palette; the others use the dialog's palette.
    case modem433::LinkEngine::State::Off: return StateColor(DeviceState::Off, QApplication::palette());
    case modem433::LinkEngine::State::Searching: return StateColor(DeviceState::Searching, palette());
    case modem433::LinkEngine::State::Correct: return StateColor(DeviceState::Ready, palette());
    case modem433::LinkEngine::State::Faulty: break;
    }
    return StateColor(DeviceState::Fault, palette());
}

void TFormRadioModem::AddToProtocol(const QString &text)
{
    m_protocol->AddLine(text);
}

void TFormRadioModem::CheckOffClick(bool off)
{
    // When this is called with a value the box does not show yet, the box is set with its signals
    // blocked, so `toggled` does not call this again.
    if (m_checkOff->isChecked() != off) {
        const QSignalBlocker block(m_checkOff);
        m_checkOff->setChecked(off);
    }
    m_engine.SetOff(off);
    refresh();
}

void TFormRadioModem::ComboChannelChange(int index)
{
    m_engine.SetChannel(index);
}

void TFormRadioModem::ActionProtocolExecute()
{
    m_protocol->show();
    m_protocol->raise();
}

QString TFormRadioModem::InfoValue(int row) const
{
    return m_panel->value(row);
}

QString TFormRadioModem::InfoToolTip(int row) const
{
    return m_panel->toolTip(row);
}

void TFormRadioModem::refresh()
{
    m_panel->show(m_engine, m_engine.ModeText());
    // Listeners hear about the change only after the panel shows the engine's new state.
    emit stateChanged();
}

} // namespace polvane
