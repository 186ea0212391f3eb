#pragma once

// HDLC frame format type 3 of the DLMS/COSEM data link (IEC 62056-46), client
// (primary station) side. No input or output: the caller sends Frame() and
// hands every received frame to Parse().

#include <QByteArray>
#include <QString>

namespace polvane::dlms {

// FCS-16 of ISO/IEC 13239 (CRC-16/X-25), sent low byte first.
quint16 Crc16X25(const QByteArray &bytes, int from = 0, int count = -1);

// HDLC address bytes: 7 bits a byte shifted left, bit 0 set on the last byte.
QByteArray EncodeClientAddress(int client);
QByteArray EncodeServerAddress(int upper, int lower, int size);

// One whole frame: flag, format (type 3, segmentation bit, length), the
// destination and source addresses, control, HCS, then the information and
// its FCS when there is any, flag. Both stations' frames are built by it.
QByteArray WrapHdlcFrame(const QByteArray &destination, const QByteArray &source, quint8 control,
                         const QByteArray &information = {}, bool segmented = false);

enum class HdlcKind { None, Information, SegmentRequest, Poll, SetMode, Disconnect };

// Parse results (see ResultText).
enum HdlcResult {
    HdlcOk = 0,
    HdlcSegmentAcknowledged = 1,
    HdlcIncomplete = 2,
    HdlcChecksum = 3,
    HdlcAddress = 4,
    HdlcNotAFrame = 5,
    HdlcTooLong = 6,
    HdlcUnexpected = 7,
    HdlcDisconnected = 8,
    HdlcRejected = 9,
    HdlcSequence = 10,
    HdlcBusy = 11,
    HdlcNoLlc = 12,
    HdlcPollAgain = 13,
};

// Build results.
enum HdlcBuildResult { HdlcBuilt = 0, HdlcBadServerAddress = 1, HdlcBadClientAddress = 2, HdlcBadCommand = 3 };

struct THdlcFrame
{
    qint32 MaxInformationLength = 128;
    QByteArray FrameBytes;
    QByteArray PendingInformation;
    quint8 ReceiveSequence = 0;
    quint8 SendSequence = 0;
    HdlcKind Kind = HdlcKind::SetMode;
    quint8 ReceivedControl = 0;
    QByteArray ServerAddressBytes;
    QByteArray ReceivedInformation;
    bool SegmentedOut = false;
    bool SegmentedIn = false;
    qint32 ServerAddressSize = 1;
    qint32 LowerAddress = 0;
    qint32 UpperAddress = 1;
    quint8 ClientAddress = 16;

    THdlcFrame() { Reset(); }

    void Reset();
    bool SetKind(HdlcKind kind);
    void PrepareRequest(const QByteArray &apdu);
    int Build();
    void BuildNextSegment();
    void BuildSegmentRequest();
    void BuildPoll();
    // DISC: ends the link so that the meter accepts the next SNRM at once.
    void BuildDisconnect();
    QByteArray Frame() const { return FrameBytes; }
    int Parse(const QByteArray &received);
    QByteArray ReceivedApdu() const { return ReceivedInformation; }
    void ClearReceived() { ReceivedInformation.clear(); }

    static QString ResultText(int code);
    // The message of a Build result (nothing for 0).
    QString BuildErrorText(int code) const;

private:
    void assemble(int informationLength);
    int analyseControl(bool &takeIFrame);
    void updateSequence(bool acceptedIFrame);
    void negotiate(const QByteArray &information);
};

} // namespace polvane::dlms
