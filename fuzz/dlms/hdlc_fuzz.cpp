// Any byte string given to the HDLC parse, after any kind of request.
#include "dlms/framing.h"
#include "dlms/hdlc.h"

#include <cstddef>
#include <cstdint>

using namespace polvane::dlms;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    THdlcFrame f;
    f.ClientAddress = 0x20;
    f.ServerAddressSize = (data[0] & 3) == 3 ? 4 : (data[0] & 3) + 1;
    f.UpperAddress = 1;
    f.LowerAddress = 0x10;
    static const HdlcKind kinds[] = {HdlcKind::Information, HdlcKind::SegmentRequest, HdlcKind::Poll,
                                     HdlcKind::SetMode, HdlcKind::Disconnect};
    f.MaxInformationLength = 16 + (data[1] & 0x7F);
    if (data[0] & 0x80)
        f.PrepareRequest(QByteArray(300, '\x55'));
    f.SetKind(kinds[(data[0] >> 2) % 5]);
    f.Build();
    const QByteArray bytes(reinterpret_cast<const char *>(data + 2), int(size - 2));
    const quint8 vr = f.ReceiveSequence;
    const quint8 vs = f.SendSequence;
    const int result = f.Parse(bytes);
    (void)THdlcFrame::ResultText(result);
    // a damaged frame leaves the sequence state alone
    if (result == HdlcChecksum && (f.ReceiveSequence != vr || f.SendSequence != vs))
        __builtin_trap();
    (void)HdlcFrameLength(bytes);
    // a disconnect after anything
    f.BuildDisconnect();
    (void)f.Parse(bytes);
    return 0;
}
