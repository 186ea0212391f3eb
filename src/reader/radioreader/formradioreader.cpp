/*
 * Builds the dialog for the hand-held reader unit: a link panel holding the switch-off box and
 * four setting lists, a serial driver bound to a ReaderLink, and a protocol window. Saved settings
 * are read and passed through sanitized() before the link starts, so the lists, the link and the
 * off state agree from the first refresh; the destructor writes them back and detaches the client
 * and the engine. Driver signals drive refresh, the good and bad frame signals and the batched
 * protocol lines. refresh copies the unit's reported settings into the lists while m_showing makes
 * listsChanged return early, so showing a value never sends it back to the unit.
 */
#include "reader/radioreader/formradioreader.h"

#include "common/ui/lamp.h"
#include "links/modem433/linkpanel.h"
#include "common/ui/protocolwindow.h"
#include "platform/portregistry.h"
#include "platform/settings.h"
#include "reader/radioreader/packet.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace reader {

using namespace polvane;

const QString TFormRadioReader::PortSetting = QStringLiteral("ReaderPort");

namespace {
// A line that arrives while a batch is pending joins it; the whole batch is appended at most 50 ms
// after its first line.
constexpr int LogBatchMs = 50;
}

// m_link is built from m_driver, which is declared before it and so is already constructed.
TFormRadioReader::TFormRadioReader(QWidget *parent)
    : QDialog(parent), m_driver(nullptr, PortSetting), m_link(m_driver)
{
    PortRegistry::RegisterDevice(PortSetting);
    // The driver is given its engine here and loses it again in the destructor, before the members
    // are destroyed.
    m_driver.setEngine(&m_link);
    FormProtocolReader = new TFormProtocol(this);

    CheckOff = new QCheckBox(QStringLiteral("Отключить устройство"), this);
    ComboFilter = new QComboBox(this);
    ComboFilter->addItems({"58 кГц", "68 кГц", "81 кГц", "102 кГц", "116 кГц", "135 кГц", "162 кГц", "203 кГц"});
    ComboVelo = new QComboBox(this);
    ComboVelo->addItems({"1", "2", "3", "4"});
    ComboShift = new QComboBox(this);
    for (int i = 0; i < polvane::reader::ShiftEntries; ++i)
        ComboShift->addItem(polvane::reader::ShiftEntryText(i));
    ComboReader = new QComboBox(this);
    ComboReader->addItems({"нет компенсации", "1/8 ширины фильтра", "1/4 ширины фильтра", "1/2 ширины фильтра"});

    m_panel = std::make_unique<LinkPanel>(this, QStringLiteral("Радиоридер Alda"), CheckOff,
                                          [this] { ActionProtocolExecute(); });
    auto *group = new QGroupBox(QStringLiteral(" Радиоридер "), this);
    auto *form = new QFormLayout(group);
    form->addRow(QStringLiteral("Полоса фильтра:"), ComboFilter);
    form->addRow(QStringLiteral("Скорость настройки:"), ComboVelo);
    form->addRow(QStringLiteral("Сдвиг частоты:"), ComboShift);
    form->addRow(QStringLiteral("Максимальная компенсация частоты:"), ComboReader);
    m_panel->layout()->addWidget(group);
    m_panel->finish();

    // Settings first, so a switched-off unit never touches a port; damaged
    // values take their defaults.
    const auto settings = openSettings();
    ReaderSettings s;
    // A key that is missing or cannot be read as an integer keeps the ReaderSettings default
    // passed as the fallback.
    const auto read = [&](const char *key, int fallback) {
        return ReadIntSetting(*settings, QLatin1String(key)).value_or(fallback);
    };
    s.filter = read("RadioFilter", s.filter);
    s.velo = read("RadioVelo", s.velo);
    s.shift = read("RadioShift", s.shift);
    s.compensation = read("RadioReader", s.compensation);
    s = s.sanitized();
    const bool off = ReadBoolSetting(*settings, QStringLiteral("RadioReaderOff")).value_or(false);
    ComboFilter->setCurrentIndex(s.filter);
    ComboVelo->setCurrentIndex(s.velo);
    ComboShift->setCurrentIndex(s.shift);
    ComboReader->setCurrentIndex(s.compensation);
    m_link.SetSettings(s);
    CheckOff->setChecked(off);
    // The link is switched off before Start, so a unit saved as off begins in the off state.
    if (off)
        m_link.SetOff(true);

    // The connections are made only after the saved values are in the controls, so loading them
    // calls neither CheckOffClick nor listsChanged.
    connect(CheckOff, &QCheckBox::toggled, this, &TFormRadioReader::CheckOffClick);
    for (QComboBox *c : {ComboFilter, ComboVelo, ComboShift, ComboReader})
        connect(c, qOverload<int>(&QComboBox::currentIndexChanged), this, &TFormRadioReader::listsChanged);
    m_logFlush.setSingleShot(true);
    m_logFlush.setInterval(LogBatchMs);
    // On timeout every line gathered so far goes to the protocol window in one AddLines call, and
    // the batch starts empty again.
    connect(&m_logFlush, &QTimer::timeout, this, [this] {
        FormProtocolReader->AddLines(m_logLines);
        m_logLines.clear();
    });
    connect(&m_driver, &modem433::SerialLinkDriver::logLine, this, [this](const QString &line) {
        m_logLines << line;
        // The timer is started only when idle, so later lines do not push the flush back and a
        // steady stream still flushes every 50 ms.
        if (!m_logFlush.isActive())
            m_logFlush.start();
    });
    connect(&m_driver, &modem433::SerialLinkDriver::linkStateChanged, this, &TFormRadioReader::refresh);
    connect(&m_driver, &modem433::SerialLinkDriver::good, this, &TFormRadioReader::frameGood);
    connect(&m_driver, &modem433::SerialLinkDriver::bad, this, &TFormRadioReader::frameBad);

    // Started after all connections exist, so the driver's first state change already reaches
    // refresh; the direct refresh call shows the initial state.
    m_link.Start();
    refresh();
}

TFormRadioReader::~TFormRadioReader()
{
    const auto settings = openSettings();
    // These are the lists' current indices, which after a refresh hold the settings the unit
    // itself reported.
    settings->setValue(QStringLiteral("RadioFilter"), ComboFilter->currentIndex());
    settings->setValue(QStringLiteral("RadioVelo"), ComboVelo->currentIndex());
    settings->setValue(QStringLiteral("RadioShift"), ComboShift->currentIndex());
    settings->setValue(QStringLiteral("RadioReader"), ComboReader->currentIndex());
    // The off flag is stored as 0 or 1.
    settings->setValue(QStringLiteral("RadioReaderOff"), int(CheckOff->isChecked()));
    m_link.setClient(nullptr);
    m_driver.setEngine(nullptr);
}

QColor TFormRadioReader::GetColorState() const
{
    // Off takes its colour from the application palette; Searching and Ready use this dialog's
    // palette.
    switch (m_link.GetState()) {
    case ReaderLink::State::Off: return StateColor(DeviceState::Off, QApplication::palette());
    case ReaderLink::State::Searching: return StateColor(DeviceState::Searching, palette());
    case ReaderLink::State::Ready: break;
    }
    return StateColor(DeviceState::Ready, palette());
}

void TFormRadioReader::CheckOffClick(bool off)
{
    // The run can call this directly too; the box is then brought in line with its signals
    // blocked, so toggled does not call this method a second time.
    if (CheckOff->isChecked() != off) {
        const QSignalBlocker block(CheckOff);
        CheckOff->setChecked(off);
    }
    m_link.SetOff(off);
    refresh();
}

void TFormRadioReader::ActionProtocolExecute()
{
    FormProtocolReader->show();
    FormProtocolReader->raise();
}

QString TFormRadioReader::InfoValue(int row) const
{
    return m_panel->value(row);
}

void TFormRadioReader::listsChanged()
{
    // Set by refresh while it writes the unit's values into the lists, so those changes are not
    // sent back as new settings.
    if (m_showing)
        return;
    m_link.SetSettings({ComboFilter->currentIndex(), ComboVelo->currentIndex(), ComboReader->currentIndex(),
                        ComboShift->currentIndex()});
}

void TFormRadioReader::refresh()
{
    m_panel->show(m_link, m_link.ModeText());
    // The unit's own settings, as its mode answer reported them.
    const ReaderSettings &s = m_link.Settings();
    m_showing = true;
    ComboFilter->setCurrentIndex(s.filter);
    ComboVelo->setCurrentIndex(s.velo);
    ComboShift->setCurrentIndex(s.shift);
    ComboReader->setCurrentIndex(s.compensation);
    m_showing = false;
    // Emitted after the lists are updated, so listeners read the final state.
    emit stateChanged();
}

} // namespace reader
