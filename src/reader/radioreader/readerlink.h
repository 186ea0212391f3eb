#pragma once

#include "links/modem433/engine.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>

namespace polvane::reader {

using modem433::LinkHost;
using modem433::Timer;

// Where the link hands the broadcasts it hears while listening.
class ReaderLinkClient
{
public:
    virtual ~ReaderLinkClient() = default;
    // One well-formed broadcast packet (the whole frame, checksum included).
    virtual void RadioPacket(const QByteArray &frame) = 0;
};

// The reader's four setting lists (indexes).
struct ReaderSettings
{
    int filter = 0;       // 0..7
    int velo = 2;         // 0..3
    int compensation = 2; // 0..3
    int shift = 0;        // entry 0..127 of the shift list

    // Out-of-range indexes take their defaults.
    ReaderSettings sanitized() const;
    quint8 setByte() const { return quint8(filter * 16 + velo * 4 + compensation); }
    bool operator==(const ReaderSettings &o) const
    {
        return filter == o.filter && velo == o.velo && compensation == o.compensation && shift == o.shift;
    }
};

// The hand-held reader unit (a second Alda unit in its mode 2) as a step
// machine: events in, actions out through LinkHost, like the modem link.
// Steps: 1 mode 0, 2 identity, 3 number, 4 mode, 11 arm mode 2 with the
// settings, 12 listen (mode query, then broadcasts only).
class ReaderLink : public modem433::LinkCore
{
public:
    enum class State { Off, Searching, Ready };

    explicit ReaderLink(LinkHost &host);

    void setClient(ReaderLinkClient *client) { m_client = client; }
    // True while the modem window searches its port: the reader's search
    // waits so that the two never probe ports at once.
    void setPeerSearching(std::function<bool()> f) { m_peerSearching = std::move(f); }

    void Start();
    void SetOff(bool off);

    // The run's interface.
    void SendCommand(bool error) override;
    bool Ready() const { return !m_searching && !m_off; }
    State GetState() const;
    void ResetModeCounter() { n_mode_reader = 0; }

    // A list change while listening re-arms at once.
    void SetSettings(const ReaderSettings &s);
    const ReaderSettings &Settings() const { return m_settings; }

    void OnBytes(const QByteArray &bytes) override;
    void OnTimer(Timer t) override;

    QString ModeText() const;
    int ModeCounter() const { return n_mode_reader; }

    // The frame of a step; empty for steps without one.
    static QByteArray FrameFor(int step, const ReaderSettings &s);
    static constexpr int RearmMs = 60000;

private:
    void restartSearch() override;
    void portSearchTick();
    void portCheckTick();
    void answerTimeout();
    void rearmTick();
    void afterWrite(const QByteArray &frame) override;
    void takeFrames();
    void dropBad(const QString &why);
    void answer(const QByteArray &frame);
    void packet(const QByteArray &frame);

    ReaderLinkClient *m_client = nullptr;
    std::function<bool()> m_peerSearching;
    ReaderSettings m_settings;

    int n_mode_reader = 0;

    bool m_dropping = false;
};

} // namespace polvane::reader
