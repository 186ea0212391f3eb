// Any bytes on the receiver's port: the sentence reader, the readout and the
// link must neither crash nor stop working.
#include "links/gps/coord.h"
#include "links/gps/gpslink.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    // The payload parser on its own, since matching checksums are rare in
    // random input.
    polvane::gps::GpsReadout direct{QTimeZone(3 * 3600)};
    direct.Apply(bytes);
    polvane::StringToCoord(direct.Sx(), true);
    polvane::StringToCoord(direct.Sy(), false);

    // The link fed in arrivals of varying length, with state ticks between.
    polvane::gps::GpsLink link([] { return QStringList{QStringLiteral("/dev/fuzz")}; }, QTimeZone(3 * 3600));
    link.Start();
    link.SearchTick();
    link.PortOpened();
    qsizetype pos = 0;
    uint32_t seed = static_cast<uint32_t>(size) * 2654435761u;
    while (pos < bytes.size()) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype n = 1 + static_cast<qsizetype>((seed >> 16) % 97);
        link.Received(bytes.mid(pos, n));
        if ((seed >> 8) % 7 == 0)
            link.StateTick();
        pos += n;
    }
    const auto &readout = link.Readout();
    const double lon = polvane::StringToCoord(readout.Sx(), true);
    const double lat = polvane::StringToCoord(readout.Sy(), false);
    polvane::CoordToString(lon);
    polvane::CoordToString(-lat);
    return 0;
}
