#pragma once

// "Радиомодем Brena(08)": the 868 MHz session window. Owns the hidden radio
// panel form (FormF868), the session engine with its timers and the exchange
// protocol window; shows the modem's number, firmware, port and type.

#include "reader/radio868/sessionengine.h"

#include <QColor>
#include <QDialog>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QSettings;

namespace polvane {
class DevicePanel;
class TFormProtocol;
namespace radio868 {
class TFormF868;
}
} // namespace polvane

namespace reader {

class TFormTableFilter;

class TFormRadio868 : public QDialog, public reader::radio868::SessionHost
{
    Q_OBJECT
public:
    explicit TFormRadio868(QWidget *parent = nullptr);
    ~TFormRadio868() override;

    using SessionEngine = reader::radio868::SessionEngine;
    SessionEngine &engine() { return *m_engine; }
    polvane::radio868::TFormF868 *FormF868() const { return m_f868; }

    // For the device frame and the run.
    bool Ready() const { return m_engine->Ready(); }
    QColor GetColorState() const;
    polvane::TFormProtocol *FormProtocol868() const { return m_protocol; }
    QString InfoValue(int row) const;

    // Handlers, named after the controls.
    void CheckOffClick(bool off);
    void ActionProtocolExecute();
    // "Фильтровать" of the panel's listening: the table filter over ListListen.
    void ActionListenFilterExecute();
    // How the filter window is run; modal by default, tests look instead.
    std::function<void(TFormTableFilter &)> runFilter;
    void TimerCompTimer();

    // SessionHost
    QStringList listPorts() override;
    void startTimer(reader::radio868::SessionTimer t, int ms) override;
    void stopTimer(reader::radio868::SessionTimer t) override;
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    void log(const QString &line) override;
    void setProtocolClearing(bool on) override;
    void showError(const QString &caption, const QString &text) override;
    void deviceFound(const QString &port) override;

    static const QString PortSetting; // the panel's device key in the port registry

signals:
    void stateChanged();

private:
    std::unique_ptr<QSettings> m_settings;
    polvane::radio868::TFormF868 *m_f868 = nullptr;
    std::unique_ptr<SessionEngine> m_engine;
    std::array<QTimer, size_t(reader::radio868::SessionTimer::Count)> m_timers;
    polvane::TFormProtocol *m_protocol = nullptr;
    QCheckBox *CheckOff = nullptr;
    QComboBox *ComboChannel = nullptr;
    QComboBox *ComboSegment = nullptr;
    // the switch, info rows, port lamp and "Протокол"
    std::unique_ptr<polvane::DevicePanel> m_panel;
};

} // namespace reader
