#pragma once

// Invocation counters of ciphered sessions. The program's own counter is
// reserved in blocks whose end is written and synced to the settings before
// the first counter of the block is used, so that a crash or a kill never
// leads to a (system title, counter) pair being sent twice: the next start
// continues above the whole block. The meters' counters are watched for
// replays.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

class QSettings;

namespace polvane::dlms {

struct TCosem;

struct CounterReservation
{
    QByteArray title;  // 8 bytes
    quint32 first = 0; // first counter to use
    quint32 end = 0;   // first counter not reserved
};

class CounterStore
{
public:
    // settings: where "SystemTitle" and "CounterGcm" live (the shared level).
    explicit CounterStore(QSettings &settings, quint32 blockSize = 1000);

    // Reserves a block under the stored title, or under title when one is
    // given (an engineer's choice in the probe; each title keeps its own
    // counter). A new title ("VLT" and random characters) is made when none
    // is stored or the counter has passed kCounterRenewLimit. nullopt with a
    // message when the reservation could not be stored.
    std::optional<CounterReservation> Reserve(const QByteArray &title = {}, QString *error = nullptr);

    // Puts a reservation into the security context (after SetSecurityContext).
    static void Apply(TCosem &cosem, const CounterReservation &reservation);

private:
    bool store(const QByteArray &title, quint32 counter, QString *error);

    QSettings &m_settings;
    quint32 m_block;
};

// Watches the invocation counters of the meters: a counter that does not grow
// beyond the last one seen under the same system title is a replay. Counters
// seen are kept in the settings (group "MeterCounters") when settings are
// given.
class ReplayGuard
{
public:
    explicit ReplayGuard(QSettings *settings = nullptr);

    // The setting "RefuseReplay": refuse instead of only warning.
    void setRefuse(bool refuse) { m_refuse = refuse; }
    bool refuses() const { return m_refuse; }

    // True when the counter may be taken. A counter that does not grow gives
    // a warning (and false when refusing). The counters of the HLS proofs run
    // as a stream of their own (proof true): meters take the proof's counter
    // before or after the one of the response that carries it.
    bool check(const QByteArray &title, quint32 counter, QString *warning, bool proof = false);

private:
    QSettings *m_settings;
    bool m_refuse = false;
    QHash<QString, quint32> m_seen;
};

} // namespace polvane::dlms
