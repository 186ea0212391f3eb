#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace polvane {

// A WMF or EMF picture rendered by the system's renderer. Only Windows has
// one; elsewhere a null image and the message "Формат WMF/EMF поддерживается
// только в Windows".
QImage RenderMetafile(const QByteArray &data, QString *error = nullptr);

} // namespace polvane
