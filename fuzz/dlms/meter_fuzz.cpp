// The simulated meter's request side: any bytes over HDLC (after a link
// that is set up and, by the first byte, an association of some level) and
// over the TCP wrapper.
#include "dlms/association.h"
#include "dlms/cosem.h"
#include "dlms/hdlc.h"
#include "dlms/tables.h"
#include "dlms/wrapper.h"
#include "sim/dlms/dlmsmeter.h"

#include <cstddef>
#include <cstdint>

using namespace polvane;

namespace {

QByteArray clientFrame(dlms::THdlcFrame &hdlc, const QByteArray &apdu)
{
    hdlc.PrepareRequest(apdu);
    hdlc.Build();
    return hdlc.Frame();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const sim::MeterConfig config = [] {
        sim::MeterConfig c = sim::MeterConfig::defaults();
        c.maxPdu = 64;
        return c;
    }();
    sim::DlmsMeterServer meter(config);
    meter.setClock([] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)); });
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), int(size - 1));
    if (data[0] & 0x80) {
        dlms::WrapperSplitter line;
        (void)meter.feedWrapped(bytes, line);
        return 0;
    }
    dlms::THdlcFrame hdlc;
    const int level = data[0] % 2; // public or password: no challenge to answer
    hdlc.ClientAddress = dlms::ClientAddressForLevel(level);
    if (data[0] & 0x10) {
        // a link and a plain association first, so that requests get answered
        hdlc.SetKind(dlms::HdlcKind::SetMode);
        hdlc.Build();
        hdlc.Parse(meter.feed(hdlc.Frame()));
        dlms::TDlmsAssociation a;
        a.SetAccess(level, 0, "VLT12345", 0);
        a.SetPassword(config.lowPassword);
        (void)meter.feed(clientFrame(hdlc, a.BuildAarq()));
        // the fuzzed bytes as an APDU in a valid frame
        (void)meter.feed(clientFrame(hdlc, bytes));
    }
    (void)meter.feed(bytes);
    return 0;
}
