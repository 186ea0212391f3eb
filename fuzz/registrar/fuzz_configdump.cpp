// libFuzzer target for the files of a paused configuration run: the input is
// split at NUL bytes into "CDump_1.dat" … "CDump_4.dat" in their order; a
// missing part is a missing file. Every input must be read without a fault,
// and what was read must be written and read again to the same files.

#include "registrar/configrun/configdump.h"

#include <QList>

#include <cstddef>
#include <cstdint>

using namespace registrar::configdump;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> parts = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).split('\0');
    const auto reader = [](const QList<QByteArray> &files) {
        return [files](const QString &name) -> std::optional<QByteArray> {
            for (int i = 0; i < 4; ++i)
                if (name == QStringLiteral("CDump_%1.dat").arg(i + 1))
                    return i < files.size() ? std::optional<QByteArray>(files[i]) : std::nullopt;
            return std::nullopt;
        };
    };
    PauseState state;
    QString error;
    if (!Parse(reader(parts), &state, &error)) {
        if (error.isEmpty())
            __builtin_trap(); // a refusal always says why
        return 0;
    }
    const auto written = Contents(state);
    QList<QByteArray> again;
    for (const auto &f : written)
        again << f.second;
    PauseState back;
    if (!Parse(reader(again), &back, &error) || Contents(back) != written)
        __builtin_trap();
    return 0;
}
