#pragma once

#include "links/modem433/serialdriver.h"
#include "reader/radioreader/readerlink.h"
#include "reader/radioreader/readerrun.h"

#include <QColor>
#include <QDialog>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QTreeWidget;

namespace polvane {
class LinkPanel;
class TFormProtocol;
class TLamp;
} // namespace polvane

namespace reader {

using polvane::reader::ReaderLink;
using polvane::reader::ReaderLinkClient;
using polvane::reader::ReaderSettings;

// "Радиоридер Alda": the hand-held reader unit on a serial port of its own.
// Owns the port (through the one Alda serial driver), the reader link and
// its exchange protocol window; shows the unit's number, firmware, mode,
// port and port lamp, and the four settings the unit listens with.
class TFormRadioReader : public QDialog, public ReaderUnit
{
    Q_OBJECT
public:
    explicit TFormRadioReader(QWidget *parent = nullptr);
    ~TFormRadioReader() override;

    static const QString PortSetting; // "ReaderPort"

    // The run's interface.
    void setClient(ReaderLinkClient *client) { m_link.setClient(client); }
    // While this holds, the modem window searches its port and the reader
    // waits.
    void setPeerSearching(std::function<bool()> f) { m_link.setPeerSearching(std::move(f)); }
    void SetMode(int newMode) override { m_link.SetMode(newMode); }
    void SendCommand(bool error) override { m_link.SendCommand(error); }
    void ResetModeCounter() override { m_link.ResetModeCounter(); }
    bool Ready() const override { return m_link.Ready(); }
    QColor GetColorState() const;
    const ReaderLink &link() const { return m_link; }

    // Handlers, named after the controls.
    void CheckOffClick(bool off);
    void ActionProtocolExecute();

    QComboBox *ComboFilter = nullptr;
    QComboBox *ComboVelo = nullptr;
    QComboBox *ComboShift = nullptr;
    QComboBox *ComboReader = nullptr; // frequency compensation
    QCheckBox *CheckOff = nullptr;
    polvane::TFormProtocol *FormProtocolReader = nullptr;

    // "номер", "версия ПО", "режим", "Com-порт".
    QString InfoValue(int row) const;
    bool PortLampGreen() const { return m_link.PortLampGreen(); }

signals:
    void stateChanged();
    void frameGood(); // SetLed
    void frameBad();  // SetBad

private:
    void refresh();
    void listsChanged();

    polvane::modem433::SerialLinkDriver m_driver;
    ReaderLink m_link;
    std::unique_ptr<polvane::LinkPanel> m_panel;
    bool m_showing = false;
    // Protocol lines go to the memo in batches: a burst of packets costs one
    // append per batch, not one per line.
    QStringList m_logLines;
    QTimer m_logFlush;
};

} // namespace reader
