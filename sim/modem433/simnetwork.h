#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QVector>

#include <functional>
#include <vector>

namespace polvane::sim {

// One meter behind the simulated 433 MHz modem.
struct SimMeter
{
    int number = 0;
    QString type;            // meter text, e.g. "Велт KH.12"
    int possibility = 0;
    int group = 0;
    int address = 0;
    QByteArray password;
    int channel = 0;         // radio channel index 0..7
    bool direct = true;      // heard by the modem without a relay
    QVector<int> hears;      // meters it relays to (numbers)
    QMap<int, double> registers; // register code -> value
    qint64 clockOffset = 0;  // seconds the meter clock runs ahead of now
    bool hasClock = true;
    quint32 status = 0;
    int billingDay = 25;
    int billingHour = 0;
    QVector<int> displays{0, 0, 0};        // remote display numbers 1..3
    QVector<quint32> displayLast{0, 0, 0}; // counter (or time) of the last exchange
    int version = 0x0100;
    int checksum = 0;
    quint32 work = 1000;     // operating counter (seconds)
    int power52 = 0;
    int breaker = 0;
    int profileCode = 9;
    int limit = 0;
    quint8 breakerOptions = 0;
    int reverseMode = 0;
    quint8 summer = 0;

    // Faults on request.
    bool silent = false;     // never answers
    bool faulty = false;     // answers with a wrong checksum
    int errorCode = 0;       // answers every request with this error ...
    int errorCount = -1;     // ... this many times (-1: always)
    int writeError = 0;      // write requests answered with error 6 this many times
    int lostAcks = 0;        // writes applied but their answer dropped this many times

    // Run-time state.
    bool writeOpen = false;
    quint32 challenge = 0;
};

struct SimNetwork
{
    int modemNumber = 123456;
    int modemModel = 7215;
    int modemVersion = 0x0123;
    int modemMode = 0;
    int modemChannel = 0;
    // Mode 2 (hand-held reader): filter/speed/compensation byte and shift code.
    int readerSetting = 0;
    int readerShift = 0;
    QVector<int> heardDisplays; // remote displays the modem hears while listening
    bool reportMeters = false;  // listening also reports the direct radio meters ("report_meters", default true in files)
    // The reports of one listening command come spread over this many
    // milliseconds, evenly, in list order ("listen_spread_ms").
    int listenSpreadMs = 60000;
    std::vector<SimMeter> meters;

    SimMeter *byNumber(int number);
    SimMeter *byAddress(int group, int address);
};

// The meters' current settings as JSON (number, group, address, channel,
// clock offset, summer flag, remote displays, limit, breaker options,
// profile code, reverse mode), for the state file.
QByteArray stateJson(const SimNetwork &net);

// Reads a network description (JSON); false with a reason on failure.
bool loadNetwork(const QString &path, SimNetwork *net, QString *error);
// A file whose structure is wrong is refused: *error names the file, the
// place in it and what was expected.
bool parseNetwork(const QByteArray &json, SimNetwork *net, QString *error, const QString &file = QString());

} // namespace polvane::sim
