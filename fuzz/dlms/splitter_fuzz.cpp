// Any byte stream, cut into chunks anywhere, given to the frame splitter:
// every frame it hands out starts and ends with a flag, has the length its
// format field says, and takes the header parser.
#include "dlms/framing.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace polvane::dlms;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int chunk = 1 + data[0] % 64;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), int(size - 1));
    HdlcFrameSplitter s;
    for (int at = 0; at < bytes.size(); at += chunk) {
        s.append(bytes.mid(at, chunk));
        for (QByteArray f = s.next(); !f.isEmpty(); f = s.next()) {
            if (f.front() != '\x7E' || f.back() != '\x7E' || HdlcFrameLength(f) != f.size())
                std::abort();
            HdlcHeader h;
            if (ParseHdlcHeader(f, h) == HdlcHeaderStatus::Ok && !h.hcsGood)
                std::abort(); // the link splitter passes only checked headers
            (void)HdlcHeader::AddressValue(h.source);
        }
    }
    QByteArray rest;
    for (const QByteArray &f : HdlcFrameSplitter::split(bytes, &rest)) {
        HdlcHeader h;
        (void)ParseHdlcHeader(f, h);
    }
    return 0;
}
