// Any text as the designations file: the reader must neither crash nor keep
// an empty or overlong designation, and every skipped line is said.
#include "registrar/accounts/reporttypes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using registrar::accounts::ReportTypeTable;
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QStringList notices;
    const ReportTypeTable table = ReportTypeTable::Parse(text, &notices, QStringLiteral("f.csv"));
    int entries = 0;
    for (const int code : table.Codes()) {
        const QStringList list = table.ReportType(code);
        if (list.isEmpty())
            std::abort(); // an alias to nothing is dropped
        for (const QString &d : list) {
            if (d.trimmed().isEmpty() || d.size() > 50 || d.startsWith(QLatin1Char('=')))
                std::abort();
        }
        entries += int(list.size());
    }
    if (table.EntryCount() > entries)
        std::abort();
    return 0;
}
