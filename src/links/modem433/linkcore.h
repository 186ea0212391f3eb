#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>

namespace polvane::modem433 {

// Rearm repeats like PortSearch and PortCheck (the hand-held reader's 60 s
// re-arming).
enum class Timer { PortSearch, PortCheck, Answer, Space, SendDelay, Rearm, Count };
enum class Parity { None, Mark, Space };

// What the link needs from the port, the clock and its window. The driver
// implements it over QSerialPort and QTimer; tests over a virtual clock.
class LinkHost
{
public:
    virtual ~LinkHost() = default;
    virtual QStringList listPorts() = 0;
    virtual bool openPort(const QString &name) = 0;
    virtual void closePort() = 0;
    // Whether the port can send the length byte with a ninth bit of 1.
    virtual bool supportsWakeUp() const = 0;
    virtual bool write(const QByteArray &bytes, Parity parity) = 0;
    // PortSearch and PortCheck repeat; the others fire once.
    virtual void startTimer(Timer t, int ms) = 0;
    virtual void stopTimer(Timer t) = 0;
    virtual QDateTime now() const = 0;
    virtual void log(const QString &line) = 0;
    virtual void setProtocolClearing(bool on) = 0;
    virtual void stateChanged() {}
    virtual void frameGood() {}
    virtual void frameBad() {}
    // The modem identified itself on this port: the next search tries it first.
    virtual void deviceFound(const QString &port) { Q_UNUSED(port); }
    virtual void showError(const QString &caption, const QString &text) = 0;
};

// What a serial driver feeds its engine: bytes from the port, timer expiries.
class LinkEvents
{
public:
    virtual ~LinkEvents() = default;
    virtual void OnBytes(const QByteArray &bytes) = 0;
    virtual void OnTimer(Timer t) = 0;
};

// What every serial link engine shares: the host, the port list of the
// search, the timer bookkeeping and the stamped log.
class LinkCore : public LinkEvents
{
public:
    bool IsOff() const { return m_off; }
    bool TimerActive(Timer t) const { return m_active[size_t(t)]; }

    // The run's interface: the next step, and its frame sent.
    void SetMode(int newMode) { step = newMode; }
    virtual void SendCommand(bool error) = 0;

    // What the window shows.
    QString NumberText() const { return m_numberText; }
    QString VersionText() const { return m_versionText; }
    QString PortText() const { return m_portText; }
    QString PortName() const { return m_portName; }
    bool PortLampGreen() const { return m_lampGreen; }
    int Step() const { return step; }
    int Mode() const { return mode; }
    const QByteArray &Buffer() const { return read; }

protected:
    explicit LinkCore(LinkHost &host) : m_host(host) {}

    // The port is given up and searched for again (unless off).
    virtual void restartSearch() = 0;
    // A frame is out on the port: the answer is awaited.
    virtual void afterWrite(const QByteArray &frame) = 0;
    // A frame out on the port; with the ninth bit, its length byte marked
    // and the rest after the space timer.
    void writeToPort(const QByteArray &frame);
    // A write the port refused: logged, and the port searched for again.
    void writeFailed();
    // The space timer: the rest of the frame held for it goes out.
    void spaceTimeout();
    // The search's next port opened becomes the link's port, to be asked
    // who is there (step 2). False when none opened.
    bool takeNextPort();
    // The check timer's port text and lamp; true when a port is in use.
    bool showPort();

    void startTimer(Timer t, int ms);
    void stopTimer(Timer t);
    void stamp(const QString &text);
    // A fresh port list from the first port; the search starts unless off.
    void beginSearch();
    // Switched off or on: every timer stops.
    void switchOff(bool off);
    // Unless off: the port search and check timers run.
    void armSearch();
    // The search's next port: the old one closed, the list renewed after its
    // last entry. The name once opened; empty when there was none or it did
    // not open.
    QString openNextPort();

    LinkHost &m_host;
    QStringList port_list;
    int i_port = 0;
    bool m_off = false;
    bool m_searching = false;
    std::array<bool, size_t(Timer::Count)> m_active{};

    // The state every link keeps: bytes heard, the frame sent, silent
    // check ticks, the step and the device's mode, the ninth bit in use.
    QByteArray read;
    QByteArray mess;
    int n_pause = 0;
    int step = 0;
    int mode = 0;
    bool f_parity = false;
    bool m_modeKnown = false;
    bool m_portRemembered = false;
    bool m_lampGreen = false;
    int m_timeoutMs = 0;
    QByteArray m_pending; // a frame waiting for the space timer
    QString m_portName;
    QString m_portText;
    QString m_numberText;
    QString m_versionText;
};

} // namespace polvane::modem433
