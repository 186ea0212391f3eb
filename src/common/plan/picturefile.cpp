/*
 * Checks and decodes plan pictures under one size limit. ReadPlanPicture is the common path. It
 * raises the reader's allocation limit and refuses PNG files whose chunk lengths overrun the file.
 * It then reads the size from the header and checks it before decoding, lays transparency on white
 * and returns RGB32. DecodeStoredPicture feeds it stored bytes after probing for JPEG, then PNG.
 * LoadPlanPictureFile feeds it a file picked by extension, and sends WMF and EMF to the metafile
 * renderer with the same size check.
 */
#include "common/plan/picturefile.h"

#include "platform/metafile.h"

#include <QBuffer>
#include <QtEndian>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

namespace polvane::plan {

bool PictureSizeAllowed(const QSize &size, QString *why)
{
    // The 64-bit product keeps the pixel count exact. For example, 16000 × 4001 gives 64,016,000,
    // which is over 64,000,000, so it is refused although both sides pass.
    const bool ok = size.width() >= 1 && size.height() >= 1 && size.width() <= MaxPictureSide
                    && size.height() <= MaxPictureSide && qint64(size.width()) * size.height() <= MaxPicturePixels;
    if (!ok && why)
        *why = QStringLiteral("Размер рисунка %1 × %2 точек вне допустимого: стороны от 1 до %3, не более %4 млн точек.")
                   .arg(size.width())
                   .arg(size.height())
                   .arg(MaxPictureSide)
                   .arg(MaxPicturePixels / 1'000'000);
    return ok;
}

void AllowPlanPictureAllocation()
{
    // 64 Mpx of 4 bytes, with room for the decoder's own buffers (MB); set
    // once, before the first decoding of any thread.
    static const bool raised = [] {
        // 64,000,000 × 4 bytes is 256,000,000, or 244 MB after integer division by 1,048,576;
        // adding 64 gives 308. A limit of 0 (no limit) or one already above that is kept, so the
        // limit is only ever raised.
        const int needed = int(MaxPicturePixels * 4 / (1024 * 1024)) + 64;
        if (QImageReader::allocationLimit() != 0 && QImageReader::allocationLimit() < needed)
            QImageReader::setAllocationLimit(needed);
        return true;
    }();
    Q_UNUSED(raised)
}

QImage DecodeStoredPicture(const QByteArray &data, QString *error)
{
    for (const char *format : {"JPEG", "PNG"}) {
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader probe(&buffer, format);
        if (!probe.canRead())
            continue;
        // Rewinds so that ReadPlanPicture starts at the first byte, whatever position the probe
        // left.
        buffer.seek(0);
        return ReadPlanPicture(&buffer, format, error);
    }
    if (error)
        *error = data.isEmpty() ? QStringLiteral("План не содержит рисунка.")
                                : QStringLiteral("Рисунок плана не является изображением JPEG или PNG.");
    return QImage();
}

namespace {

// A PNG file is a signature and chunks of a 4-byte length, a 4-byte type,
// the data and a CRC. A chunk that claims more bytes than the file holds is
// refused before the decoder sees it: the decoder sets the claimed size
// aside first (up to 2 GB for a file of a few bytes). Other devices and
// formats pass; the device is left where it was.
bool PngChunksFit(QIODevice *device, QString *why)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    // A sequential device cannot seek back, and data without the PNG signature is not checked
    // here; both go on to the decoder unchanged.
    if (device->isSequential() || device->peek(8) != signature)
        return true;
    const qint64 start = device->pos();
    const qint64 end = device->size();
    bool fits = true;
    for (qint64 at = start + 8; at + 8 <= end;) {
        if (!device->seek(at))
            break;
        const QByteArray head = device->read(8);
        if (head.size() < 8)
            break;
        const quint32 length = qFromBigEndian<quint32>(head.constData());
        // A chunk takes 12 + length bytes: length, type and CRC. A chunk at offset 8 claiming 1000
        // bytes needs 1020 bytes, so in a 500-byte file it is refused.
        if (length > 0x7fffffffU || at + 12 + qint64(length) > end) {
            QString type;
            // Type bytes outside printable ASCII show as "?" so the message stays readable.
            for (const char c : head.mid(4, 4))
                type += QChar::fromLatin1(c >= 0x21 && c <= 0x7e ? c : '?');
            *why = QStringLiteral("файл PNG поврежден, его часть \"%1\" длиннее самого файла").arg(type);
            fits = false;
            break;
        }
        // Nothing after IEND is checked.
        if (head.mid(4, 4) == "IEND")
            break;
        at += 12 + qint64(length);
    }
    // Restores the position whatever the outcome, because the reader below reads from the same
    // device.
    device->seek(start);
    return fits;
}

} // namespace

QImage ReadPlanPicture(QIODevice *device, const QByteArray &format, QString *error)
{
    AllowPlanPictureAllocation();
    QString damaged;
    if (!PngChunksFit(device, &damaged)) {
        if (error)
            *error = QStringLiteral("Рисунок не читается: %1.").arg(damaged);
        return QImage();
    }
    QImageReader reader(device, format);
    // With an empty format the reader tells the format from the data; with a named format it keeps
    // to that one.
    reader.setDecideFormatFromContent(format.isEmpty());
    // The picture keeps its stored orientation, so the size checked from the header is the size
    // that gets decoded.
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid()) {
        if (error)
            *error = QStringLiteral("Рисунок не читается: %1.").arg(reader.errorString());
        return QImage();
    }
    if (!PictureSizeAllowed(size, error))
        return QImage();
    QImage image = reader.read();
    if (image.isNull()) {
        if (error)
            *error = QStringLiteral("Рисунок не читается: %1.").arg(reader.errorString());
        return QImage();
    }
    // The decoded size can differ from the header's, so a differing size is checked again.
    if (image.size() != size && !PictureSizeAllowed(image.size(), error))
        return QImage();
    if (image.hasAlphaChannel()) {
        // Transparent parts show the paper: white.
        QImage white(image.size(), QImage::Format_RGB32);
        white.fill(Qt::white);
        QPainter p(&white);
        p.drawImage(0, 0, image);
        p.end();
        return white;
    }
    // Skips the conversion copy when the image is already RGB32.
    return image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
}

QImage LoadPlanPictureFile(const QString &fileName, QString *error)
{
    // The suffix is lower-cased, so "PLAN.JPG" is taken as JPEG.
    const QString ext = QFileInfo(fileName).suffix().toLower();
    const QString name = QFileInfo(fileName).fileName();
    QString why;
    const auto fail = [&](const QString &reason) {
        if (error)
            *error = QStringLiteral("Файл \"%1\": %2").arg(name, reason);
        return QImage();
    };
    QByteArray format;
    if (ext == QLatin1String("bmp"))
        format = "BMP";
    else if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        format = "JPEG";
    else if (ext == QLatin1String("png"))
        format = "PNG";
    else if (ext != QLatin1String("wmf") && ext != QLatin1String("emf"))
        return fail(QStringLiteral("формат рисунка не поддерживается (BMP, JPEG, PNG, WMF, EMF)."));
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    // Only WMF and EMF reach here with an empty format. The whole file goes to the renderer, which
    // gets the size check as a callback.
    if (format.isEmpty()) {
        const QImage image = RenderMetafile(
            file.readAll(), [](const QSize &size, QString *reason) { return PictureSizeAllowed(size, reason); }, &why);
        if (image.isNull())
            return fail(why);
        return image.convertToFormat(QImage::Format_RGB32);
    }
    const QImage image = ReadPlanPicture(&file, format, &why);
    if (image.isNull())
        return fail(why);
    return image;
}

} // namespace polvane::plan
