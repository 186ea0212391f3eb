#pragma once

#include "simnetwork.h"

#include <QByteArray>
#include <QDateTime>

#include <deque>
#include <functional>
#include <vector>

namespace polvane::sim {

// The simulated 433 MHz modem and its meters: request bytes in, answer frames
// out. Frames are found by their length byte; bytes that do not make a frame
// with a right checksum are dropped one by one.
class SimModem
{
public:
    explicit SimModem(SimNetwork net);

    // Feeds bytes from the line; each returned frame is one separate answer
    // (the listening reports come one by one).
    std::vector<QByteArray> receive(const QByteArray &bytes);
    // Forgets a partial frame (the line was quiet too long).
    void resetInput() { m_in.clear(); }

    // The listening reports whose time has come (now() has reached them),
    // in order; and when the next one is due (invalid: none waiting).
    // Another mode set on the modem drops the rest.
    std::vector<QByteArray> dueReports();
    QDateTime nextReport() const;

    SimNetwork &network() { return m_net; }
    int requestsSeen() const { return m_requests; }

    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    // Called after every write a meter accepted (also when its answer is
    // then lost).
    std::function<void()> onWrite;

private:
    std::vector<QByteArray> handle(const QByteArray &frame);
    std::vector<QByteArray> modemRequest(const QByteArray &frame);
    std::vector<QByteArray> meterRequest(const QByteArray &frame);

    struct Report
    {
        QDateTime at;
        QByteArray frame;
    };

    SimNetwork m_net;
    std::deque<Report> m_reports;
    QByteArray m_in;
    int m_requests = 0;
};

// Register value in the meters' 32-bit layout (the inverse of the link's
// decoding).
quint32 encodeRegister(double value);

} // namespace polvane::sim
