#pragma once

#include <QImage>
#include <QSize>
#include <QString>

class QIODevice;

// Picture files of the site plans (Registrar's "Загрузить из файла", and the
// check every stored plan picture passes): one size limit for all of them,
// checked from the header before anything is decoded.
namespace polvane::plan {

constexpr int MaxPictureSide = 16000;
constexpr qint64 MaxPicturePixels = 64'000'000;

// Sides 1..16,000 px and at most 64 Mpx; else false and the reason.
bool PictureSizeAllowed(const QSize &size, QString *why = nullptr);

// Raises the image reader's allocation limit so that every picture within
// the limit decodes (the default refuses 8000 x 6000); called by the loaders.
void AllowPlanPictureAllocation();

// Reads a picture from a device in the given format ("BMP", "JPEG", "PNG";
// empty: guessed) within the limit; transparency is laid on white, the
// result is RGB32. A null image and a reason naming what is wrong.
QImage ReadPlanPicture(QIODevice *device, const QByteArray &format, QString *error = nullptr);

// A picture stored in map.map: JPEG, else PNG, within the limit.
QImage DecodeStoredPicture(const QByteArray &data, QString *error = nullptr);

// "Загрузить из файла": the extension picks the decoder (bmp, jpg/jpeg, png;
// wmf/emf through the system's renderer). The reason names the file.
QImage LoadPlanPictureFile(const QString &fileName, QString *error = nullptr);

} // namespace polvane::plan
