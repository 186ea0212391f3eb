#pragma once

// The simulated 868 MHz radio modem and its DLMS meters: request frames in,
// answer frames out, each with the delay after which the radio would deliver
// it. No port and no timer: the program puts it on a pseudo-terminal, tests
// run it on a virtual clock.

#include "sim/dlms/dlmsmeter.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

namespace polvane::sim {

struct RadioMeter
{
    quint32 number = 0;
    int segment = 0;        // segment byte it works in (0: none yet)
    bool direct = true;     // the modem hears it
    QVector<quint32> hears; // meters it hears (and relays to)
    int version = 3;
    int delayMs = 120;      // radio time of one answer
    bool silent = false;    // never answers
    QVector<int> drop;      // information answers (counted from 1) that get lost
    int rfErrors = 0;       // the first information requests answer "timeout in RF net"
    int wrongCrc = 0;       // the first answers go out with a spoiled checksum
    MeterConfig dlms;

    // Run-time state.
    bool attached = false;
    int informationCount = 0;
    int answers = 0;
    std::shared_ptr<DlmsMeterServer> server;
};

struct RadioNetwork
{
    quint32 modemNumber = 777001;
    int modemType = 0x012301;
    int modemVersion = 0x0105;
    QByteArray chip = QByteArray::fromHex("C1A5");
    quint8 rssi = 200;
    quint8 lqi = 90;
    std::vector<RadioMeter> meters;

    RadioMeter *byNumber(quint32 number);
};

bool loadRadioNetwork(const QString &path, RadioNetwork *net, QString *error);
bool parseRadioNetwork(const QByteArray &json, RadioNetwork *net, QString *error);

class SimRadioModem
{
public:
    struct Reply
    {
        int delayMs = 0; // after the request
        QByteArray bytes;
    };

    explicit SimRadioModem(RadioNetwork net);

    // Bytes from the line; the answers they cause.
    std::vector<Reply> receive(const QByteArray &bytes);
    void resetInput() { m_in.clear(); }
    // A frame of another segment, heard on the air (background traffic).
    QByteArray backgroundFrame();

    RadioNetwork &network() { return m_net; }
    int requestsSeen() const { return m_requests; }

private:
    std::vector<Reply> handle(const QByteArray &frame);
    std::vector<Reply> local(const QByteArray &frame);
    std::vector<Reply> information(const QByteArray &frame);
    Reply answer(const RadioMeter &from, const QByteArray &request, const QByteArray &data, int hops,
                 int delayMs, quint8 command = 0) const;
    Reply error(const QByteArray &request, int code) const;
    bool reachable(const RadioMeter &target, int hops) const;
    int hopsTo(const RadioMeter &target) const;

    RadioNetwork m_net;
    QByteArray m_in;
    int m_requests = 0;
    QVector<quint32> m_route; // the last route built: modem, relays, target
    quint8 m_background = 0;
};

} // namespace polvane::sim
