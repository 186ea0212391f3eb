// Any byte string given to the COSEM response parses, plain and ciphered,
// and to the generic A-XDR decoder.
#include "dlms/axdr.h"
#include "dlms/cosem.h"

#include <cstddef>
#include <cstdint>

using namespace polvane::dlms;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    TCosem c;
    const auto object = CosemObject(data[0] % (int(CosemObject::Generic) + 1));
    const quint8 sc = quint8((data[1] & 3) * 0x10);
    if (sc != 0)
        c.SetSecurityContext((data[1] & 4) ? 8 : 0, sc, "CLIENT01", QByteArray(32, '\x01'), QByteArray(32, '\x02'), 1);
    c.ReserveInvocationCounters(100);
    c.SetServerSystemTitle("SERVER01");
    const QByteArray apdu(reinterpret_cast<const char *>(data + 2), int(size - 2));
    c.BuildGet(object, data[1] >> 4);
    c.ParseGetResponse(apdu, object);
    // the block-transfer path: the same bytes as each next block
    for (int block = 0; block < 3 && c.MoreBlocks; ++block) {
        (void)c.BuildGetNext(c.BlockNumber);
        c.ParseGetResponse(apdu, object);
    }
    c.FirstBlock = false;
    c.ParseGetResponse(apdu, object);
    c.ParseSetResponse(apdu, object);
    c.ParseActionResponse(apdu, object);
    (void)c.NumericValue();
    (void)c.HlsCheckProof(apdu, QByteArray(16, 'c'), QByteArray(16, 's'));
    (void)ActionReturnOctets(apdu);
    AxdrValue value;
    int pos = 0;
    if (DecodeValue(apdu, pos, value))
        (void)value.toText();
    return 0;
}
