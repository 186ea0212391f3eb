#pragma once

#include "links/modem433/engine.h"
#include "links/modem433/serialdriver.h"

#include <QColor>
#include <QDialog>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QTreeWidget;

namespace polvane {

class LinkPanel;
class TFormProtocol;
class TLamp;

// "Радиомодем Alda": the 433 MHz modem window. Owns the port (through the
// driver), the link engine and the exchange protocol window, and shows the
// modem's number, firmware, mode, port and port lamp. Reader and Registrar
// use it alike; their run implements modem433::AskStepClient.
class TFormRadioModem : public QDialog
{
    Q_OBJECT
public:
    explicit TFormRadioModem(QWidget *parent = nullptr);
    ~TFormRadioModem() override;

    // The run's interface to the link.
    void setClient(modem433::AskStepClient *client) { m_engine.setClient(client); }
    void SetMode(int newMode) { m_engine.SetMode(newMode); }
    void SendCommand(bool error) { m_engine.SendCommand(error); }
    void ExecuteTask() { m_engine.ExecuteTask(); }
    bool SetTasks(std::vector<TTask> tasks) { return m_engine.SetTasks(std::move(tasks)); }
    const std::vector<TTask> &Tasks() const { return m_engine.Tasks(); }
    int Mode() const { return m_engine.Mode(); }
    int Channel() const { return m_engine.Channel(); }

    // For the device frame of the main window.
    bool Ready() const { return m_engine.Ready(); }
    QColor GetColorState() const;
    QString PortName() const { return m_engine.PortName(); }
    void AddToProtocol(const QString &text);
    TFormProtocol *FormProtocolModem() const { return m_protocol; }
    const modem433::LinkEngine &engine() const { return m_engine; }
    modem433::LinkEngine &engine() { return m_engine; }

    // Handlers, named after the controls.
    void CheckOffClick(bool off);
    void ComboChannelChange(int index);
    void ActionProtocolExecute();

    // Row texts of the information list, for checks: "номер", "версия ПО",
    // "режим", "Com-порт".
    QString InfoValue(int row) const;
    bool PortLampGreen() const { return m_engine.PortLampGreen(); }
    // The full text and tooltip of an information row's value, as shown.
    QString InfoToolTip(int row) const;

signals:
    // The link state, lamp or information rows changed.
    void stateChanged();
    // A frame of the device was received correctly (SetLed) / an exchange
    // failed (SetBad).
    void frameGood();
    void frameBad();

private:
    void refresh();

    modem433::SerialLinkDriver m_driver;
    modem433::LinkEngine m_engine;
    TFormProtocol *m_protocol = nullptr;
    QCheckBox *m_checkOff = nullptr;
    QComboBox *m_comboChannel = nullptr;
    std::unique_ptr<LinkPanel> m_panel;
};

} // namespace polvane
