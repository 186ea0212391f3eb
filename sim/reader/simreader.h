#pragma once

#include "simmodem.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

namespace polvane::sim {

// What the simulated hand-held reader unit broadcasts, one entry a write.
struct BroadcastEntry
{
    QByteArray bytes;
};

// Reads a broadcast file (README.md beside this file): meter lines become
// packets with the clock taken at now, noise lines raw bytes, "join N" puts
// the next N entries into one write. False with the line and reason.
bool loadBroadcasts(const QString &path, const QDateTime &now, std::vector<BroadcastEntry> *out,
                    QString *error);
bool parseBroadcasts(const QStringList &lines, const QDateTime &now, std::vector<BroadcastEntry> *out,
                     QString *error);

// The hand-held reader unit: the simulated Alda unit answering its requests,
// which broadcasts the meters it hears only while in mode 2.
class SimReader
{
public:
    SimReader(SimNetwork net, std::vector<BroadcastEntry> entries);

    std::vector<QByteArray> receive(const QByteArray &bytes) { return m_modem.receive(bytes); }
    void resetInput() { m_modem.resetInput(); }
    SimModem &modem() { return m_modem; }

    // The next write of broadcasts (up to burst entries), empty when the
    // unit is not listening or the list is through.
    QByteArray nextBroadcast(int burst = 1);
    bool done() const { return m_next >= m_entries.size(); }
    void rewind() { m_next = 0; }

private:
    SimModem m_modem;
    std::vector<BroadcastEntry> m_entries;
    size_t m_next = 0;
};

} // namespace polvane::sim
