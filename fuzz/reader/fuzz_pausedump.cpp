// libFuzzer target: the input is split at NUL bytes into the contents of the
// ten pause files in their order; a missing part is a missing file. Every
// input must be read without a fault, and what was read must survive being
// written and read again unchanged.

#include "common/pausedump/pausedump.h"

#include <QList>

#include <cstddef>
#include <cstdint>

using namespace reader::pausedump;

namespace {

const char *const Names[] = {"Dump_1.dat", "Dump_2.dat", "Dump_3.dat", "Dump_4.dat", "DDump_4.dat",
                             "RDump_4.dat", "Dump_5.dat", "Dump_6.dat", "Dump_7.dat", "DDump_7.dat"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> parts = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).split('\0');
    const auto file = [&parts](const QString &name) -> std::optional<QByteArray> {
        for (int i = 0; i < 10; ++i) {
            if (name == QLatin1String(Names[i]))
                return i < parts.size() ? std::optional<QByteArray>(parts[i]) : std::nullopt;
        }
        return std::nullopt;
    };
    PauseSet set;
    QString error;
    if (ParseSet(file, &set, &error)) {
        // Fields read back are escaped again to the same record.
        for (const auto &row : set.done) {
            QStringList fields = row.cells;
            QStringList back;
            if (!SplitFields(JoinFields(fields), &back) || back != fields)
                __builtin_trap();
        }
    }
    QStringList fields;
    SplitFields(QString::fromUtf8(parts.value(0)), &fields);
    return 0;
}
