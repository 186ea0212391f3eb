/*
 * Builds the client's HDLC frames and parses the meter's answers, keeping the link state between
 * them: the sequence numbers, the negotiated maximum information length, and the information still
 * to send or received so far. PrepareRequest or SetKind chooses the frame, Build checks the
 * addresses and assembles it, and BuildNextSegment, BuildSegmentRequest and BuildPoll make the
 * follow-up frames. Parse checks each answer's addresses and both checksums before analyseControl
 * reads the control byte, so a damaged or foreign frame leaves the sequence numbers and received
 * information as they were. Crc16X25 is also used by the frame splitter and header parser.
 */
#include "dlms/hdlc.h"

#include "dlms/framing.h"

#include <array>

namespace polvane::dlms {

namespace {

// Byte table of the reflected CCITT polynomial 0x8408, built once on first use; each entry is one
// byte value shifted through eight bits.
const std::array<quint16, 256> &x25Table()
{
    static const std::array<quint16, 256> table = [] {
        std::array<quint16, 256> t{};
        for (int i = 0; i < 256; ++i) {
            quint16 crc = quint16(i);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 1) ? quint16((crc >> 1) ^ 0x8408) : quint16(crc >> 1);
            t[size_t(i)] = crc;
        }
        return t;
    }();
    return table;
}

quint8 at(const QByteArray &b, int index)
{
    return quint8(b.at(index));
}

const QByteArray kResponseLlc("\xE6\xE7\x00", 3);
const QByteArray kRequestLlc("\xE6\xE6\x00", 3);

} // namespace

quint16 Crc16X25(const QByteArray &bytes, int from, int count)
{
    // A negative count means up to the end; the loop also stops at the end of bytes, so a count
    // reaching past it is cut short.
    if (count < 0)
        count = int(bytes.size()) - from;
    quint16 crc = 0xFFFF;
    const auto &table = x25Table();
    for (int i = from; i < from + count && i < bytes.size(); ++i)
        crc = quint16((crc >> 8) ^ table[(crc ^ at(bytes, i)) & 0xFF]);
    return quint16(~crc);
}

QByteArray EncodeClientAddress(int client)
{
    // Only 7 bits are kept: client 16 becomes (16 << 1) | 1 = 0x21.
    return QByteArray(1, char(((client & 0x7F) << 1) | 1));
}

QByteArray EncodeServerAddress(int upper, int lower, int size)
{
    QByteArray a;
    // Size 1 carries the upper address only, size 2 upper then lower in one byte each, size 4 each
    // as two 7-bit groups; upper 1, lower 17, size 2 gives 0x02 0x23. Any other size gives no
    // bytes.
    switch (size) {
    case 1:
        a.append(char(((upper & 0x7F) << 1) | 1));
        break;
    case 2:
        a.append(char((upper & 0x7F) << 1));
        a.append(char(((lower & 0x7F) << 1) | 1));
        break;
    case 4:
        a.append(char(((upper >> 7) & 0x7F) << 1));
        a.append(char((upper & 0x7F) << 1));
        a.append(char(((lower >> 7) & 0x7F) << 1));
        a.append(char(((lower & 0x7F) << 1) | 1));
        break;
    default:
        break;
    }
    return a;
}

QByteArray WrapHdlcFrame(const QByteArray &destination, const QByteArray &source, quint8 control,
                         const QByteArray &information, bool segmented)
{
    // The length counts all but the flags: format 2, addresses, control 1, HCS 2, and information
    // plus a 2-byte FCS. One-byte addresses without information give 7, a 9-byte frame with flags.
    const int length = 2 + int(destination.size() + source.size()) + 1 + 2
                       + (information.isEmpty() ? 0 : int(information.size()) + 2);
    const quint16 format = quint16(0xA000 | (segmented ? 0x0800 : 0) | (length & 0x07FF));
    QByteArray body;
    body.append(char(format >> 8));
    body.append(char(format & 0xFF));
    body.append(destination);
    body.append(source);
    body.append(char(control));
    // The HCS covers format through control; the FCS covers all of that plus the HCS and the
    // information.
    const quint16 hcs = Crc16X25(body);
    body.append(char(hcs & 0xFF));
    body.append(char(hcs >> 8));
    if (!information.isEmpty()) {
        body.append(information);
        const quint16 fcs = Crc16X25(body);
        body.append(char(fcs & 0xFF));
        body.append(char(fcs >> 8));
    }
    return '\x7E' + body + '\x7E';
}

void THdlcFrame::Reset()
{
    ServerAddressSize = 1;
    LowerAddress = 0;
    UpperAddress = 1;
    ClientAddress = 16;
    ServerAddressBytes.clear();
    FrameBytes.clear();
    PendingInformation.clear();
    ReceivedInformation.clear();
    ReceiveSequence = 0;
    SendSequence = 0;
    SegmentedOut = false;
    SegmentedIn = false;
    Kind = HdlcKind::SetMode;
    ReceivedControl = 0;
    MaxInformationLength = 128;
}

bool THdlcFrame::SetKind(HdlcKind kind)
{
    Kind = kind;
    if (kind != HdlcKind::Information)
        PendingInformation.clear();
    return kind != HdlcKind::None;
}

void THdlcFrame::PrepareRequest(const QByteArray &apdu)
{
    ReceivedInformation.clear();
    PendingInformation.clear();
    // An empty APDU leaves no information at all, so the I-frame goes out without even the LLC
    // header.
    if (!apdu.isEmpty())
        PendingInformation = kRequestLlc + apdu;
    Kind = HdlcKind::Information;
}

int THdlcFrame::Build()
{
    bool badServer = false;
    switch (ServerAddressSize) {
    case 1:
        badServer = UpperAddress > 127;
        break;
    case 2:
        badServer = UpperAddress > 127 || LowerAddress > 127;
        break;
    case 4:
        badServer = UpperAddress > 0x3FFF || LowerAddress > 0x3FFF;
        break;
    default:
        badServer = true;
        break;
    }
    // Upper addresses below 16 are refused except 1, lower addresses below 16 whenever they are
    // sent, and negative lower addresses for any size.
    if ((UpperAddress < 16 && UpperAddress != 1) || (ServerAddressSize > 1 && LowerAddress < 16) || LowerAddress < 0)
        badServer = true;
    if (badServer)
        return HdlcBadServerAddress;
    if (ClientAddress < 2 || ClientAddress > 127)
        return HdlcBadClientAddress;
    if (Kind == HdlcKind::None)
        return HdlcBadCommand;

    if (Kind == HdlcKind::SetMode) {
        PendingInformation.clear();
        // Only a length other than 128 is negotiated: the SNRM then carries parameters 5 and 6,
        // each holding the low byte of the length.
        if (MaxInformationLength != 128) {
            const char m = char(MaxInformationLength & 0xFF);
            PendingInformation = QByteArray("\x81\x80\x06\x05\x01", 5) + m + QByteArray("\x06\x01", 2) + m;
        }
    }
    SegmentedOut = PendingInformation.size() > MaxInformationLength;
    assemble(int(qMin<qsizetype>(PendingInformation.size(), MaxInformationLength)));
    return HdlcBuilt;
}

void THdlcFrame::BuildNextSegment()
{
    // Drops the part just acknowledged. With 300 bytes and 128 a frame, 172 remain and stay
    // segmented, then the last 44 go out unsegmented.
    PendingInformation.remove(0, MaxInformationLength);
    SegmentedOut = PendingInformation.size() > MaxInformationLength;
    Kind = HdlcKind::Information;
    assemble(int(qMin<qsizetype>(PendingInformation.size(), MaxInformationLength)));
}

void THdlcFrame::BuildSegmentRequest()
{
    SetKind(HdlcKind::SegmentRequest);
    Build();
}

void THdlcFrame::BuildPoll()
{
    SetKind(HdlcKind::Poll);
    Build();
}

void THdlcFrame::BuildDisconnect()
{
    SetKind(HdlcKind::Disconnect);
    Build();
}

void THdlcFrame::assemble(int informationLength)
{
    quint8 control = 0;
    switch (Kind) {
    case HdlcKind::Information:
        // N(R) in bits 5-7, the poll bit 0x10, N(S) in bits 1-3: with V(R) 1 and V(S) 2 the
        // control is 32 + 16 + 4 = 0x34.
        control = quint8(ReceiveSequence * 32 + 0x10 + SendSequence * 2);
        break;
    case HdlcKind::SegmentRequest:
    case HdlcKind::Poll:
        // An RR with the poll bit and no information, so a segment request and a poll are the same
        // frame on the wire; only Kind decides how the answer is read.
        control = quint8(ReceiveSequence * 32 + 0x11);
        informationLength = 0;
        break;
    case HdlcKind::SetMode:
        control = 0x93;
        break;
    case HdlcKind::Disconnect:
        control = 0x53;
        informationLength = 0;
        break;
    case HdlcKind::None:
        return;
    }
    ServerAddressBytes = EncodeServerAddress(UpperAddress, LowerAddress, ServerAddressSize);
    FrameBytes = WrapHdlcFrame(ServerAddressBytes, EncodeClientAddress(ClientAddress), control,
                               informationLength > 0 ? PendingInformation.left(informationLength) : QByteArray(),
                               SegmentedOut);
}

int THdlcFrame::Parse(const QByteArray &b)
{
    if (b.size() < 9)
        return HdlcIncomplete;
    HdlcHeader h;
    switch (ParseHdlcHeader(b, h)) {
    case HdlcHeaderStatus::Ok:
        break;
    case HdlcHeaderStatus::Incomplete:
        return HdlcIncomplete;
    case HdlcHeaderStatus::TooLong:
        return HdlcTooLong;
    case HdlcHeaderStatus::NotAFrame:
        return HdlcNotAFrame;
    }
    SegmentedIn = h.segmented;
    if (h.destination != EncodeClientAddress(ClientAddress))
        return HdlcAddress;
    // Until a frame has been assembled there are no server bytes to match, so every answer is
    // refused as misaddressed.
    if (ServerAddressBytes.isEmpty() || h.source != ServerAddressBytes)
        return HdlcAddress;
    if (!h.hcsGood)
        return HdlcChecksum;
    // Nothing of the link state may change before the whole frame has
    // checked: a damaged I-frame is sent again by the meter with the same
    // N(S), and that repeat must still be taken.
    if (!h.fcsGood)
        return HdlcChecksum;

    ReceivedControl = h.control;
    bool takeIFrame = false;
    const int result = analyseControl(takeIFrame);
    // Out of sequence: the frame's N(R) is still taken as V(S), but V(R) stays and the information
    // is not taken.
    if (result == HdlcSequence) {
        updateSequence(false);
        return result;
    }
    // A UI answer to a poll goes on with HdlcPollAgain so that its information is still stored.
    if (result != HdlcOk && !(result == HdlcPollAgain && Kind == HdlcKind::Poll))
        return result;
    const bool iFrame = (h.control & 0x01) == 0;

    // An I-frame without information still moves V(R); earlier received information is cleared,
    // and a SNRM answered without parameters falls back to 128.
    if (!h.hasInformation) {
        if (iFrame)
            updateSequence(takeIFrame);
        ReceivedInformation.clear();
        if (Kind == HdlcKind::SetMode)
            MaxInformationLength = 128;
        return result;
    }
    const QByteArray &info = h.information;

    switch (Kind) {
    case HdlcKind::Information:
    case HdlcKind::Poll:
        if (!info.startsWith(kResponseLlc))
            return HdlcNoLlc;
        if (iFrame)
            updateSequence(takeIFrame);
        ReceivedInformation = info.mid(3);
        return result;
    case HdlcKind::SegmentRequest:
        if (iFrame)
            updateSequence(takeIFrame);
        // later segments carry no LLC header
        if (ReceivedInformation.isEmpty() && info.startsWith(kResponseLlc))
            ReceivedInformation = info.mid(3);
        else
            ReceivedInformation.append(info);
        return HdlcOk;
    case HdlcKind::SetMode:
        negotiate(info);
        return HdlcOk;
    case HdlcKind::Disconnect:
        return HdlcOk;
    case HdlcKind::None:
        break;
    }
    return HdlcUnexpected;
}

void THdlcFrame::updateSequence(bool acceptedIFrame)
{
    SendSequence = quint8((ReceivedControl >> 5) & 0x07);
    // Only an I-frame taken in sequence moves V(R): supervisory frames carry
    // no N(S), and a frame out of sequence was not accepted.
    if (acceptedIFrame && !SegmentedOut)
        ReceiveSequence = quint8((ReceiveSequence + 1) & 0x07);
}

int THdlcFrame::analyseControl(bool &takeIFrame)
{
    takeIFrame = false;
    const quint8 c = ReceivedControl;
    // Bit 0 clear marks an I-frame; its N(S) in bits 1-3 must equal V(R) to be taken.
    if ((c & 0x01) == 0) {
        // I-frame: the sequence is updated by Parse once the information
        // has checked
        const bool expected = Kind == HdlcKind::Information || Kind == HdlcKind::SegmentRequest
                              || Kind == HdlcKind::Poll;
        if (!expected)
            return HdlcUnexpected;
        const bool inSequence = ((c >> 1) & 0x07) == ReceiveSequence;
        takeIFrame = inSequence;
        return inSequence ? HdlcOk : HdlcSequence;
    }
    // Supervisory frames: bit 2 set is RNR, the meter busy; otherwise RR. During reassembly an RR
    // means the next segment is not ready, and its N(R) is not taken.
    if ((c & 0x03) == 0x01) {
        if (c & 0x04) {
            updateSequence(false);
            return HdlcBusy;
        }
        if (Kind == HdlcKind::SegmentRequest)
            return HdlcPollAgain;
        updateSequence(false);
        // An RR while a request goes out in parts acknowledges the part sent; after a whole
        // I-frame it means the answer is not ready yet.
        if (SegmentedOut)
            return HdlcSegmentAcknowledged;
        if (Kind == HdlcKind::Information)
            return HdlcPollAgain;
        return HdlcUnexpected;
    }
    // Unnumbered frames, with the poll/final bit 0x10 masked out, so 0x73 reads as UA.
    switch (c & 0xEF) {
    case 0x03: // UI
        return Kind == HdlcKind::Poll ? HdlcPollAgain : HdlcUnexpected;
    case 0x83: // SNRM
        return HdlcOk;
    case 0x0F: // DM
        // in answer to DISC the meter was already disconnected: done
        return Kind == HdlcKind::Disconnect ? HdlcOk : HdlcDisconnected;
    case 0x63: // UA
        ReceiveSequence = 0;
        SendSequence = 0;
        return (Kind == HdlcKind::SetMode || Kind == HdlcKind::Disconnect) ? HdlcOk : HdlcUnexpected;
    case 0x87: // FRMR
        return HdlcRejected;
    default:
        return HdlcUnexpected;
    }
}

void THdlcFrame::negotiate(const QByteArray &info)
{
    MaxInformationLength = 128;
    // Expects format 0x81 and group 0x80, then a group length that bounds the parameters; a
    // parameter running past that bound ends the reading.
    if (info.size() < 6 || at(info, 0) != 0x81 || at(info, 1) != 0x80)
        return;
    const int end = qMin(int(info.size()), 3 + int(at(info, 2)));
    int pos = 3;
    while (pos + 2 <= end) {
        const int id = at(info, pos);
        const int len = at(info, pos + 1);
        pos += 2;
        if (pos + len > end)
            return;
        // Parameters 5 and 6 of 1 to 4 bytes can only lower the length: with 100 in one and 128 in
        // the other the result is 100; zero and values not below the current one are ignored.
        if ((id == 5 || id == 6) && len >= 1 && len <= 4) {
            qint64 value = 0;
            for (int i = 0; i < len; ++i)
                value = (value << 8) | at(info, pos + i);
            if (value > 0 && value < MaxInformationLength)
                MaxInformationLength = qint32(value);
        }
        pos += len;
    }
}

QString THdlcFrame::ResultText(int code)
{
    switch (code) {
    case HdlcOk:
    case HdlcSegmentAcknowledged:
    case HdlcIncomplete:
    case HdlcPollAgain:
        return {};
    case HdlcChecksum:
        return QStringLiteral("Прием: ошибка контрольной суммы");
    case HdlcAddress:
        return QStringLiteral("Прием: ошибка адресации");
    case HdlcNotAFrame:
        return QStringLiteral("Прием: ошибка кадра HDLC");
    case HdlcTooLong:
        return QStringLiteral("Прием: неверный размер отклика");
    case HdlcUnexpected:
        return QStringLiteral("Прием: неописанная ошибка");
    case HdlcDisconnected:
        return QStringLiteral("Прием: счетчик отключился");
    case HdlcRejected:
        return QStringLiteral("Прием: нераспознанный кадр");
    case HdlcSequence:
        return QStringLiteral("Прием: ошибка последовательности");
    case HdlcBusy:
        return QStringLiteral("Прием: счетчик занят");
    case HdlcNoLlc:
        return QStringLiteral("Прием: ошибка DLMS");
    default:
        return QStringLiteral("(?) ") + QString::number(code);
    }
}

QString THdlcFrame::BuildErrorText(int code) const
{
    switch (code) {
    case HdlcBadServerAddress:
        return QStringLiteral("Неверный адрес счетчика: %1-%2").arg(LowerAddress).arg(UpperAddress);
    case HdlcBadClientAddress:
        return QStringLiteral("Неверный адрес клиента: %1").arg(ClientAddress);
    case HdlcBadCommand:
        return QStringLiteral("Неверная команда HDLC");
    default:
        return {};
    }
}

} // namespace polvane::dlms
