#include "common/startup/storepaths.h"

#include "platform/folders.h"
#include "platform/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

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

int storeTimeoutSeconds()
{
    const std::optional<int> seconds = ReadIntSetting(*openSettings(), QStringLiteral("DbTimeout"));
    return seconds && *seconds > 0 ? *seconds : 30;
}

std::unique_ptr<Store> openChosenStore(const StoreChoice &choice, QString *error)
{
    auto store = Store::open(choice.location, error);
    if (store)
        store->setStatementTimeout(storeTimeoutSeconds());
    return store;
}

QStringList helpFileCandidates()
{
    const QString name = QStringLiteral("Polvane.chm");
    const QDir programs(QCoreApplication::applicationDirPath());
    QStringList files{programs.filePath(name),
                      // An installed suite: <prefix>/bin beside <prefix>/share/polvane.
                      QDir::cleanPath(programs.filePath(QStringLiteral("../share/polvane/") + name))};
    for (const QString &data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const QString file = QDir(data).filePath(QStringLiteral("polvane/") + name);
        if (!files.contains(file))
            files << file;
    }
    return files;
}

QString helpFile()
{
    const QStringList files = helpFileCandidates();
    for (const QString &file : files) {
        if (QFileInfo(file).isFile())
            return file;
    }
    return files.first();
}

} // namespace polvane
