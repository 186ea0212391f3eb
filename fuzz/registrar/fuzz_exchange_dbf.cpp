// Any bytes as a dBase table: a lying header is refused with a message,
// anything accepted can be read field by field without reading past it.
#include "registrar/exchange/dbf.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly the input, so reading past it is caught.
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    registrar::exchange::DbfTable table;
    if (!table.parse(bytes, QStringLiteral("fuzz.dbf"))) {
        if (table.error().isEmpty())
            std::abort();
        return 0;
    }
    for (int r = 0; r < table.recordCount(); ++r) {
        (void)table.deleted(r);
        for (int f = 0; f < table.fields().size(); ++f) {
            (void)table.text(r, f);
            (void)table.value(r, f);
            qint64 v = 0;
            (void)table.integer(r, f, &v);
        }
    }
    return 0;
}
