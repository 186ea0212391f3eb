#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace polvane::plan {

// A stored plan picture: JPEG first, then PNG. A null image and a reason when
// it is neither.
QImage decodePlanPicture(const QByteArray &data, QString *error = nullptr);

} // namespace polvane::plan
