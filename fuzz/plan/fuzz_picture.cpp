// Any bytes as a plan picture: the loader must neither crash nor hand back a
// picture outside the size limit or of another format than RGB32.
#include "common/plan/picturefile.h"

#include <QBuffer>
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv); // image format plugins
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const QByteArray formats[] = {"BMP", "JPEG", "PNG", QByteArray()};
    const QByteArray &format = formats[data[0] % 4];
    QByteArray bytes(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QString error;
    const QImage image = polvane::plan::ReadPlanPicture(&buffer, format, &error);
    if (image.isNull()) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    if (!polvane::plan::PictureSizeAllowed(image.size()) || image.format() != QImage::Format_RGB32)
        std::abort();
    const QImage stored = polvane::plan::DecodeStoredPicture(bytes, &error);
    if (!stored.isNull() && !polvane::plan::PictureSizeAllowed(stored.size()))
        std::abort();
    return 0;
}
