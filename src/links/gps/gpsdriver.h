#pragma once

#include "links/gps/gpslink.h"
#include "platform/serialdevice.h"

#include <QObject>
#include <QTimer>

namespace polvane::gps {

// Connects the receiver link to the serial driver and two window timers.
class GpsSerialDriver : public QObject, public GpsHost
{
    Q_OBJECT
public:
    explicit GpsSerialDriver(QObject *parent = nullptr);
    ~GpsSerialDriver() override;

    void setLink(GpsLink *link) { m_link = link; }
    // The ports tried; PortRegistry::CandidatesFor("GpsPort") when not set.
    void setLister(std::function<QStringList()> lister) { m_lister = std::move(lister); }

    // How the receiver's port is opened: 4800 baud, read only, no flow
    // control, DTR and RTS off.
    static SerialSettings PortSettings();
    static const QString PortSetting; // "GpsPort"

    QStringList listPorts() override;
    bool openPort(const QString &name, QString *error) override;
    void closePort() override;
    void startTimer(GpsTimer t, int ms) override;
    void stopTimer(GpsTimer t) override;
    void log(const QString &line) override { emit logLine(line); }
    void changed() override { emit linkChanged(); }
    void receiverFound(const QString &port) override;

signals:
    void logLine(const QString &line);
    void linkChanged();

private:
    QTimer &timer(GpsTimer t) { return t == GpsTimer::Search ? m_search : m_state; }

    SerialDevicePort m_port;
    QTimer m_search;
    QTimer m_state;
    GpsLink *m_link = nullptr;
    std::function<QStringList()> m_lister;
};

} // namespace polvane::gps
