#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

namespace polvane {

// Whether a picture of that size may be made; else false and the reason.
using MetafileSizeCheck = std::function<bool(const QSize &size, QString *why)>;

// A WMF (plain or placeable) or EMF picture rendered by the system's
// renderer on white, RGB32, at the screen's resolution; the size it states
// passes sizeAllowed before any pixel is allocated. Only Windows has a
// renderer; elsewhere a null image and the message "Формат WMF/EMF
// поддерживается только в Windows".
QImage RenderMetafile(const QByteArray &data, const MetafileSizeCheck &sizeAllowed, QString *error = nullptr);

} // namespace polvane
