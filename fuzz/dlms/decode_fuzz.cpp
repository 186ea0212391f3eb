// Any capture given to the probe's decoder: HDLC frames, wrapper frames and
// APDUs, ciphered ones deciphered with fixed keys.
#include "tools/dlmsprobe/describe.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    dlmsprobe::DecodeKeys keys;
    if (data[0] & 1) {
        keys.encryptionKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
        keys.authenticationKey = QByteArray::fromHex("d0d1d2d3d4d5d6d7d8d9dadbdcdddedf");
        keys.systemTitle = (data[0] & 2) ? QByteArray("SIM00001") : QByteArray();
    }
    dlmsprobe::CaptureDecoder decoder(keys);
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), int(size - 1));
    // the same decoder for every piece, as for several command-line arguments
    for (const QByteArray &piece : bytes.split('\xFF'))
        (void)decoder.decode(piece);
    (void)decoder.faults();
    return 0;
}
