#include "platform/metafile.h"

#ifdef Q_OS_WIN
#include <qt_windows.h>

#include <algorithm>
#include <cstring>
#endif

namespace polvane {

#ifdef Q_OS_WIN

namespace {

// A placeable WMF starts with this key and a 22-byte header of its own
// (bounds and units per inch) that the system's call does not take.
constexpr quint32 PlaceableKey = 0x9AC6CDD7u;
constexpr int PlaceableHeader = 22;
// An EMF starts with its header record (type 1) and has " EMF" at byte 40.
constexpr quint32 EmfSignature = 0x464D4520u;

quint32 u32(const QByteArray &data, int at)
{
    quint32 v = 0;
    std::memcpy(&v, data.constData() + at, sizeof v);
    return v; // little-endian, as Windows is
}

qint16 i16(const QByteArray &data, int at)
{
    qint16 v = 0;
    std::memcpy(&v, data.constData() + at, sizeof v);
    return v;
}

bool failed(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

// The metafile as an enhanced one, and its size in pixels of the screen.
bool openMetafile(const QByteArray &data, HENHMETAFILE *out, QSize *size, QString *error)
{
    HDC screen = GetDC(nullptr);
    const int dpiX = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
    const int dpiY = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    HENHMETAFILE emf = nullptr;
    if (data.size() >= 44 && u32(data, 0) == 1 && u32(data, 40) == EmfSignature) {
        emf = SetEnhMetaFileBits(UINT(data.size()), reinterpret_cast<const BYTE *>(data.constData()));
    } else if (data.size() > PlaceableHeader && u32(data, 0) == PlaceableKey) {
        // Bounds in units of the header's "inch".
        const int inch = quint16(i16(data, 14));
        const int w = int(i16(data, 10)) - int(i16(data, 6));
        const int h = int(i16(data, 12)) - int(i16(data, 8));
        if (inch <= 0 || w <= 0 || h <= 0) {
            if (screen)
                ReleaseDC(nullptr, screen);
            return failed(error, QStringLiteral("заголовок рисунка WMF поврежден."));
        }
        METAFILEPICT pict{};
        pict.mm = MM_ANISOTROPIC;
        pict.xExt = LONG(qint64(w) * 2540 / inch); // hundredths of a millimetre
        pict.yExt = LONG(qint64(h) * 2540 / inch);
        emf = SetWinMetaFileBits(UINT(data.size() - PlaceableHeader),
                                 reinterpret_cast<const BYTE *>(data.constData() + PlaceableHeader), screen, &pict);
    } else if (data.size() >= 18) {
        emf = SetWinMetaFileBits(UINT(data.size()), reinterpret_cast<const BYTE *>(data.constData()), screen, nullptr);
    }
    if (screen)
        ReleaseDC(nullptr, screen);
    if (!emf)
        return failed(error, QStringLiteral("файл не является рисунком WMF или EMF."));
    ENHMETAHEADER header{};
    if (GetEnhMetaFileHeader(emf, sizeof header, &header) == 0) {
        DeleteEnhMetaFile(emf);
        return failed(error, QStringLiteral("заголовок рисунка WMF/EMF не прочитан."));
    }
    // The frame is in hundredths of a millimetre; the bounds in device pixels.
    qint64 w = qint64(header.rclFrame.right - header.rclFrame.left) * dpiX / 2540;
    qint64 h = qint64(header.rclFrame.bottom - header.rclFrame.top) * dpiY / 2540;
    if (w <= 0 || h <= 0) {
        w = qint64(header.rclBounds.right) - header.rclBounds.left + 1;
        h = qint64(header.rclBounds.bottom) - header.rclBounds.top + 1;
    }
    *out = emf;
    // Far beyond any allowed size, yet still an int.
    constexpr qint64 Beyond = qint64(1) << 30;
    *size = QSize(int(std::clamp<qint64>(w, 0, Beyond)), int(std::clamp<qint64>(h, 0, Beyond)));
    return true;
}

} // namespace

QImage RenderMetafile(const QByteArray &data, const MetafileSizeCheck &sizeAllowed, QString *error)
{
    HENHMETAFILE emf = nullptr;
    QSize size;
    if (!openMetafile(data, &emf, &size, error))
        return QImage();
    // The size is checked before any pixel is allocated.
    QString why;
    if (size.isEmpty() || (sizeAllowed && !sizeAllowed(size, &why))) {
        DeleteEnhMetaFile(emf);
        failed(error, why.isEmpty() ? QStringLiteral("рисунок WMF/EMF не имеет размера.") : why);
        return QImage();
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = size.width();
    info.bmiHeader.biHeight = -size.height(); // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = CreateCompatibleDC(nullptr);
    void *bits = nullptr;
    HBITMAP bitmap = dc ? CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    QImage image;
    if (bitmap && bits) {
        HGDIOBJ previous = SelectObject(dc, bitmap);
        PatBlt(dc, 0, 0, size.width(), size.height(), WHITENESS); // the paper is white
        const RECT area{0, 0, size.width(), size.height()};
        const bool played = PlayEnhMetaFile(dc, emf, &area) != FALSE;
        GdiFlush();
        if (played) {
            image = QImage(size, QImage::Format_RGB32);
            if (!image.isNull()) {
                const qsizetype stride = qsizetype(size.width()) * 4;
                for (int y = 0; y < size.height(); ++y)
                    std::memcpy(image.scanLine(y), static_cast<const uchar *>(bits) + y * stride, size_t(stride));
            } else {
                failed(error, QStringLiteral("не хватает памяти для рисунка."));
            }
        } else {
            failed(error, QStringLiteral("рисунок WMF/EMF не воспроизведен системой."));
        }
        SelectObject(dc, previous);
    } else {
        failed(error, QStringLiteral("не хватает памяти для рисунка."));
    }
    if (bitmap)
        DeleteObject(bitmap);
    if (dc)
        DeleteDC(dc);
    DeleteEnhMetaFile(emf);
    return image;
}

#else

QImage RenderMetafile(const QByteArray &data, const MetafileSizeCheck &sizeAllowed, QString *error)
{
    Q_UNUSED(data)
    Q_UNUSED(sizeAllowed)
    // Only Windows has a renderer for these pictures: the message says so,
    // so a metafile never passes for an empty plan.
    if (error)
        *error = QStringLiteral("Формат WMF/EMF поддерживается только в Windows");
    return QImage();
}

#endif

} // namespace polvane
