// Any bytes as a configuration document: the reader must neither crash nor
// keep rows from a document it refused, and every row it keeps names a
// meter by integers.
#include "registrar/exchange/importprell.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    registrar::exchange::ConfigDocument doc;
    QString error, caption;
    const bool ok = registrar::exchange::ReadConfiguration(bytes, size % 2 == 0, &doc, &error, &caption);
    if (!ok && (!doc.rows.isEmpty() || error.isEmpty()))
        std::abort();
    for (const auto &r : doc.rows) {
        bool a = false, b = false;
        r.number.trimmed().toLongLong(&a);
        r.typeId.trimmed().toLongLong(&b);
        if (!a || !b)
            std::abort();
        for (const int k : {r.crypto1, r.crypto2})
            if (k >= doc.cryptos.size())
                std::abort();
    }
    return 0;
}
