#pragma once

#include "gpstrack.h"
#include "platform/pty.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <vector>

class QTimer;

namespace polvane::sim {

struct SimGpsOptions
{
    int baud = 4800;        // pace of the bytes on the line (10 bits a byte)
    int periodMs = 1000;    // one burst of sentences per period
    bool noFix = false;     // status V, empty position fields
    bool badChecksum = false;
    bool silent = false;    // the port is there, nothing is sent
    QByteArray talker = "GP";
};

// A GPS receiver on a pseudo-terminal: plays a track (or an NMEA log) as
// sentences at the pace of the line's baud rate, so that a reader sees them
// arrive in pieces as from a real port. Bytes sent while no program has the
// port open are dropped, as a receiver talking to nobody.
class SimGps : public QObject
{
    Q_OBJECT
public:
    explicit SimGps(const SimGpsOptions &options, QObject *parent = nullptr);
    ~SimGps() override;

    // Opens the pseudo-terminal; false with a message on failure.
    bool Open(QString *error);
    // The port a program opens (the pty's slave side).
    QString SlavePath() const { return m_pty.path(); }
    // Also makes a symbolic link to the slave; an existing symbolic link at
    // that path is replaced, any other file is left alone (false).
    bool MakeLink(const QString &linkPath, QString *error);

    void SetTrack(std::vector<TrackPoint> track);
    void SetNmeaLog(std::vector<QByteArray> bursts);

    void SetNoFix(bool on) { m_options.noFix = on; }
    void SetBadChecksum(bool on) { m_options.badChecksum = on; }
    void SetSilent(bool on) { m_options.silent = on; }

    void Start();
    void Stop();

    // Bytes written to the line so far.
    qint64 BytesSent() const { return m_sent; }

private:
    void tick();
    QByteArray nextBurst();
    bool listening() const;

    SimGpsOptions m_options;
    PseudoTerminal m_pty;
    std::vector<TrackPoint> m_track;
    std::vector<QByteArray> m_log;
    size_t m_logPos = 0;
    QTimer *m_timer = nullptr;
    QElapsedTimer m_clock;
    qint64 m_nextBurstMs = 0;
    qint64 m_budgetStartMs = 0;
    qint64 m_budgetBytes = 0;
    QByteArray m_queue;
    qint64 m_sent = 0;
};

} // namespace polvane::sim
