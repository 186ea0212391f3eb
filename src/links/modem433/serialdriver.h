#pragma once

#include "links/modem433/engine.h"
#include "platform/serialdevice.h"

#include <QObject>
#include <QTimer>

#include <array>

namespace polvane::modem433 {

// Connects the link engine to the serial driver and window timers: 9600
// baud, 8 data bits, one stop bit, no flow control, RTS on, DTR off. The
// length byte goes out with a ninth bit of 1 and the rest with 0, in the
// form the port offers (SerialDevicePort).
class SerialLinkDriver : public QObject, public LinkHost
{
    Q_OBJECT
public:
    explicit SerialLinkDriver(QObject *parent = nullptr);
    ~SerialLinkDriver() override;

    void setEngine(LinkEngine *engine) { m_engine = engine; }

    QStringList listPorts() override;
    bool openPort(const QString &name) override;
    void closePort() override;
    bool supportsWakeUp() const override;
    bool write(const QByteArray &bytes, Parity parity) override;
    void startTimer(Timer t, int ms) override;
    void stopTimer(Timer t) override;
    QDateTime now() const override;
    void log(const QString &line) override { emit logLine(line); }
    void setProtocolClearing(bool on) override { emit clearingChanged(on); }
    void stateChanged() override { emit linkStateChanged(); }
    void frameGood() override { emit good(); }
    void frameBad() override { emit bad(); }
    void deviceFound(const QString &port) override;
    // Shown after the engine has finished its step: a modal box opened
    // inside the read handler would let the next bytes re-enter it.
    void showError(const QString &caption, const QString &text) override;

    static const QString PortSetting; // "ModemPort"

signals:
    void logLine(const QString &line);
    void clearingChanged(bool on);
    void linkStateChanged();
    void good();
    void bad();
    void errorMessage(const QString &caption, const QString &text);

private:
    SerialDevicePort m_port;
    std::array<QTimer, size_t(Timer::Count)> m_timers;
    LinkEngine *m_engine = nullptr;
};

} // namespace polvane::modem433
