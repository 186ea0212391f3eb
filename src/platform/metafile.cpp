#include "platform/metafile.h"

namespace polvane {

QImage RenderMetafile(const QByteArray &data, QString *error)
{
    Q_UNUSED(data)
    // No renderer is linked into this build: the message says so on every
    // system, so a metafile never passes for an empty plan.
    if (error)
        *error = QStringLiteral("Формат WMF/EMF поддерживается только в Windows");
    return QImage();
}

} // namespace polvane
