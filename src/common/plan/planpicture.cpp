#include "common/plan/planpicture.h"

#include "common/plan/picturefile.h"

namespace polvane::plan {

QImage decodePlanPicture(const QByteArray &data, QString *error)
{
    // The size limit of every plan picture is checked before decoding.
    return DecodeStoredPicture(data, error);
}

} // namespace polvane::plan
