#include "platform/folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>

namespace polvane {

QString SpecialFolder(SpecialFolderKind kind)
{
    switch (kind) {
    case SpecialFolderKind::CommonAppData: {
#ifdef Q_OS_WIN
        // C:\ProgramData: the last of the generic data locations.
        const QStringList all = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
        for (const QString &p : all) {
            if (p.contains(QLatin1String("ProgramData"), Qt::CaseInsensitive))
                return QDir::toNativeSeparators(p);
        }
#endif
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    }
    case SpecialFolderKind::Documents:
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    case SpecialFolderKind::Temp:
        return QDir::tempPath();
    }
    return QString();
}

int ClearLocks(const QString &folder)
{
    if (folder.isEmpty())
        return 0;
    QDir dir(folder);
    if (!dir.exists())
        return 0;
    int removed = 0;
    const QStringList locks = dir.entryList({QStringLiteral("*.lck")}, QDir::Files | QDir::Hidden);
    for (const QString &name : locks) {
        // The pattern is matched case-insensitively on some systems; keep to
        // the exact suffix so nothing else can be caught.
        if (!name.endsWith(QLatin1String(".lck"), Qt::CaseInsensitive))
            continue;
        if (dir.remove(name))
            ++removed;
    }
    return removed;
}

bool IsNetworkPath(const QString &path)
{
    if (path.startsWith(QLatin1String("\\\\")) || path.startsWith(QLatin1String("//")))
        return true;
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    const QByteArray fs = QStorageInfo(path).fileSystemType().toLower();
    static const char *const remote[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "9p", "afs"};
    for (const char *r : remote) {
        if (fs == r)
            return true;
    }
    return false;
}

} // namespace polvane
