#pragma once

#include "links/radio868/panelengine.h"
#include "platform/serialdevice.h"

#include <QObject>
#include <QTimer>

#include <array>

namespace polvane::radio868 {

// Connects the panel engine to the serial driver and window timers: 19200
// baud, 8 data bits, one stop bit, no parity, no flow control, RTS on, DTR
// off; TimerOut, TimerState and TimerListen.
class PanelDriver : public QObject, public PanelHost
{
    Q_OBJECT
public:
    explicit PanelDriver(QObject *parent = nullptr);
    ~PanelDriver() override;

    PanelEngine &engine() { return m_engine; }

    bool openPort(const QString &name, QString *error) override;
    void closePort() override;
    bool write(const QByteArray &bytes) override;
    void startTimer(PanelTimer t, int ms) override;
    void stopTimer(PanelTimer t) override;
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    void showError(const QString &caption, const QString &text) override;
    void changed() override { emit modelChanged(); }

    QString portName() const { return m_port.portName(); }

    static const QString PortSetting; // "Radio868Port"

signals:
    void modelChanged();
    void errorMessage(const QString &caption, const QString &text);

private:
    SerialDevicePort m_port;
    std::array<QTimer, size_t(PanelTimer::Count)> m_timers;
    PanelEngine m_engine{*this};
};

} // namespace polvane::radio868
