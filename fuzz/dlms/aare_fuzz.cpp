// Any byte string given to the AARE, RLRE and InitiateResponse parses.
#include "dlms/association.h"
#include "dlms/cosem.h"

#include <cstddef>
#include <cstdint>

using namespace polvane::dlms;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    TDlmsAssociation a;
    a.SetAccess(data[0] % 3, (data[0] & 4) ? 8 : 0, "CLIENT01", quint8(((data[0] >> 3) & 3) * 0x10));
    a.Password = "12345678";
    a.ClientChallenge = QByteArray(16, 'c');
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), int(size - 1));
    // the ciphered InitiateResponse is deciphered with a context of the suite
    TCosem cosem;
    cosem.SetSecurityContext(a.SuiteByte, a.SecurityByte, "CLIENT01", QByteArray(32, '\x01'), QByteArray(32, '\x02'), 1);
    (void)a.ParseAare(bytes, (data[0] & 0x20) ? &cosem : nullptr);
    (void)TDlmsAssociation::ParseRlre(bytes, &cosem);
    (void)a.RefusalText();
    (void)a.ParseInitiateResponse(bytes);
    (void)a.CheckServerReply(bytes);
    return 0;
}
