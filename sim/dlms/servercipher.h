#pragma once

// The meter's side of global ciphering and of the HLS-GMAC proofs, written
// from the published layouts and not through the client's TCosem, so that a
// mistake made the same way on both sides of the simulated link cannot pass
// unseen.

#include <QByteArray>

#include <optional>

namespace polvane::sim {

struct ServerSecurity
{
    quint8 suite = 0;         // 0 or 8
    quint8 securityControl = 0; // 0x10, 0x20, 0x30 (0: none)
    QByteArray encryptionKey;
    QByteArray authenticationKey;
    QByteArray ownTitle;      // the meter's system title
    QByteArray clientTitle;   // from the AARQ
    quint32 counter = 1;      // the meter's next invocation counter
    quint32 clientCounter = 0; // the last counter the client used (replays refused)
    bool clientCounterSeen = false;

    bool active() const { return securityControl != 0; }
    // The security byte on the wire: SC, or SC + 8 for suite 8.
    quint8 wireByte(quint8 sc) const { return suite == 8 ? quint8(sc + 8) : sc; }
};

// glo- APDU of a response: tag + 8, length, body. Empty on failure.
QByteArray ServerProtect(ServerSecurity &s, quint8 plainTag, const QByteArray &apdu);
// The plain APDU of a client's glo- APDU; nullopt when it does not check or
// repeats an old invocation counter.
std::optional<QByteArray> ServerUnprotect(ServerSecurity &s, const QByteArray &glo);

// HLS-GMAC proofs. Suite 0 (mechanism 5): SC 0x10 || counter || the first
// 12 bytes of GMAC(key EK, IV title || counter, AAD 0x10 || AK || challenge).
// Suite 8: 0x18 || counter || CMAC12(AK, title || counter || 0x18 || challenge
// || other challenge) -- the layout this system uses for mechanism 8, which
// awaits confirmation on a real meter.
QByteArray ServerProof(ServerSecurity &s, const QByteArray &challenge, const QByteArray &otherChallenge);
bool ServerCheckProof(const ServerSecurity &s, const QByteArray &proof, const QByteArray &challenge,
                      const QByteArray &otherChallenge);

} // namespace polvane::sim
