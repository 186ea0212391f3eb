#include "common/plan/planpicture.h"

namespace polvane::plan {

QImage decodePlanPicture(const QByteArray &data, QString *error)
{
    QImage image;
    if (image.loadFromData(data, "JPEG") && !image.isNull())
        return image;
    if (image.loadFromData(data, "PNG") && !image.isNull())
        return image;
    if (error)
        *error = data.isEmpty() ? QStringLiteral("План не содержит рисунка.")
                                : QStringLiteral("Рисунок плана не является изображением JPEG или PNG.");
    return QImage();
}

} // namespace polvane::plan
