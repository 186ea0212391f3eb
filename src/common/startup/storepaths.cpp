#include "common/startup/storepaths.h"

#include "platform/folders.h"
#include "platform/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace polvane {

QString productFolder()
{
    return QDir(SpecialFolder(SpecialFolderKind::CommonAppData)).filePath(QStringLiteral("Polvane"));
}

QString defaultStoreFolder()
{
    return QDir(productFolder()).filePath(QStringLiteral("Db"));
}

StoreChoice findStore()
{
    const auto settings = openSettings();
    const QString connection = settings->value(QStringLiteral("DbConnection")).toString().trimmed();
    if (!connection.isEmpty())
        return {StoreLocation::postgres(connection), true};
    const QString dbPath = settings->value(QStringLiteral("DbPath")).toString().trimmed();
    if (!dbPath.isEmpty() && QFileInfo(dbPath).isDir())
        return {StoreLocation::sqlite(dbPath), true};
    return defaultStore();
}

StoreChoice defaultStore()
{
    return {StoreLocation::sqlite(defaultStoreFolder()), false};
}

QString helpFile()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Polvane.chm"));
}

} // namespace polvane
