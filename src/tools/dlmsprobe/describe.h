#pragma once

// Readable text of captured HDLC frames and xDLMS APDUs, deciphered where
// the given keys allow. Passwords found in a capture are not printed.

#include "dlms/ber.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace dlmsprobe {

struct DecodeKeys
{
    QByteArray encryptionKey;
    QByteArray authenticationKey;
    QByteArray systemTitle; // the sender's; AARQ and AARE carry their own
};

class CaptureDecoder
{
public:
    explicit CaptureDecoder(DecodeKeys keys) : m_keys(std::move(keys)) {}

    // One argument of the command line: frames (starting with 7E) or an APDU.
    QStringList decode(const QByteArray &bytes);
    // Frames or APDUs that did not check (bad FCS or HCS, bad tag, cut
    // short) since the decoder was made.
    int faults() const { return m_faults; }

private:
    QStringList describeFrames(const QByteArray &bytes);
    QStringList describeApdu(const QByteArray &apdu, int depth = 0);
    QList<polvane::dlms::BerElement> elements(const QByteArray &apdu, const QString &pad, QStringList &out);
    QStringList describeRelease(const QByteArray &apdu, int depth);
    QStringList describeShortName(const QByteArray &apdu, int depth, bool request);
    QStringList describeAssociation(const QByteArray &apdu, int depth);
    QStringList decipher(const QByteArray &apdu, const QByteArray &title, int depth);

    DecodeKeys m_keys;
    QByteArray m_segments;  // information of segmented frames so far
    QByteArray m_clientTitle;
    QByteArray m_serverTitle;
    int m_faults = 0;
};

} // namespace dlmsprobe
