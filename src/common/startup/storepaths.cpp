/*
 * Locates the store and the suite's data files. findStore reads the shared settings in order,
 * DbConnection then DbPath then the default folder, and openChosenStore opens that location with
 * the DbTimeout setting. dataFolderCandidates lists folders beside the programs, then system data
 * folders without duplicates, and dataFile and helpFile take the first one that has the file.
 */
#include "common/startup/storepaths.h"

#include "platform/folders.h"
#include "platform/settings.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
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
    // Trimming makes a value of only spaces count as unset.
    const QString connection = settings->value(QStringLiteral("DbConnection")).toString().trimmed();
    if (!connection.isEmpty())
        return {StoreLocation::postgres(connection), true};
    const QString dbPath = settings->value(QStringLiteral("DbPath")).toString().trimmed();
    // A DbPath that is not an existing folder falls back to the default store, and fromSettings is
    // then false.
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
    // A missing, zero or negative setting gives 30 seconds.
    return seconds && *seconds > 0 ? *seconds : 30;
}

std::unique_ptr<Store> openChosenStore(const StoreChoice &choice, QString *error)
{
    auto store = Store::open(choice.location, error);
    // The timeout is applied only when the open worked; on failure null returns with error filled
    // by Store::open.
    if (store)
        store->setStatementTimeout(storeTimeoutSeconds());
    return store;
}

QStringList dataFolderCandidates()
{
    const QDir programs(QCoreApplication::applicationDirPath());
    // cleanPath resolves "..", e.g. /opt/x/bin/../share/polvane becomes /opt/x/share/polvane, so
    // the duplicate check compares cleaned paths.
    QStringList folders{QDir::cleanPath(programs.filePath(QStringLiteral("../share/polvane")))};
    for (const QString &data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const QString folder = QDir::cleanPath(QDir(data).filePath(QStringLiteral("polvane")));
        if (!folders.contains(folder))
            folders << folder;
    }
    return folders;
}

QString dataFile(const QString &relative)
{
    const QStringList folders = dataFolderCandidates();
    for (const QString &folder : folders) {
        const QString file = QDir(folder).filePath(relative);
        if (QFileInfo::exists(file))
            return file;
    }
    // The list starts with the folder beside the programs, so first() is always valid.
    return QDir(folders.first()).filePath(relative);
}

void InstallProgramIcon(const QString &programFile)
{
    const QString picture = QDir::cleanPath(QCoreApplication::applicationDirPath()
                                            + QStringLiteral("/../share/icons/hicolor/256x256/apps/") + programFile
                                            + QStringLiteral(".png"));
    // The theme's icon is preferred; the picture is only the fallback.
    QApplication::setWindowIcon(QIcon::fromTheme(programFile, QIcon(picture)));
}

QString helpFile()
{
    return dataFile(QStringLiteral("help/Polvane.html"));
}

} // namespace polvane
