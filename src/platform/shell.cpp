/*
 * Hands files and links to the desktop, locates and starts programs installed next to the running
 * one, and finds a PostgreSQL server executable either on the search path or under the usual
 * install roots.
 */
#include "platform/shell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QCollator>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

namespace polvane {

bool OpenWithDesktop(const QString &path)
{
    // A missing path is refused before the desktop is asked. A relative path is made absolute for
    // the file URL.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

bool OpenUrlWithDesktop(const QUrl &url)
{
    if (!url.isValid())
        return false;
    return QDesktopServices::openUrl(url);
}

QString SiblingProgram(const QString &baseName)
{
    QString name = baseName;
#ifdef Q_OS_WIN
    // ".exe" is added unless the name already ends with it in any letter case.
    if (!name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        name += QLatin1String(".exe");
#endif
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

bool StartSibling(const QString &baseName, const QStringList &arguments, QString *error)
{
    const QString program = SiblingProgram(baseName);
    const QFileInfo info(program);
    // Checking beforehand gives the operator a message that names the full expected path.
    if (!info.isFile() || !info.isExecutable()) {
        if (error)
            *error = QStringLiteral("Программа не найдена: %1").arg(QDir::toNativeSeparators(program));
        return false;
    }
    // The program starts detached in the current working directory, so it keeps running after this
    // process exits.
    if (!QProcess::startDetached(program, arguments, QDir::currentPath())) {
        if (error)
            *error = QStringLiteral("Не удалось запустить %1").arg(QDir::toNativeSeparators(program));
        return false;
    }
    return true;
}

QString FindServerProgram(const QString &baseName)
{
    // The search path wins over every install root.
    const QString onPath = QStandardPaths::findExecutable(baseName);
    if (!onPath.isEmpty())
        return onPath;
#ifdef Q_OS_WIN
    const QStringList roots = {qEnvironmentVariable("ProgramFiles") + QStringLiteral("/PostgreSQL")};
    const QString sub = QStringLiteral("bin");
#else
    const QStringList roots = {QStringLiteral("/usr/lib/postgresql"), QStringLiteral("/usr/local/pgsql")};
    const QString sub = QStringLiteral("bin");
#endif
    for (const QString &root : roots) {
        QStringList versions = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCollator order;
        order.setNumericMode(true);
        // Version directories are sorted newest first by numeric value: "9.6", "16" and "10"
        // become 16, 10, 9.6.
        std::sort(versions.begin(), versions.end(), [&order](const QString &a, const QString &b) { return order.compare(a, b) > 0; });
        // The empty entry sorts last, so root/bin is tried only after every version directory.
        versions << QString(); // the root itself (/usr/local/pgsql/bin)
        for (const QString &v : std::as_const(versions)) {
            // For example, /usr/lib/postgresql/16/bin for version "16", or /usr/local/pgsql/bin
            // for the empty entry.
            const QString found = QStandardPaths::findExecutable(baseName, {QDir(root).filePath(v.isEmpty() ? sub : v + QLatin1Char('/') + sub)});
            if (!found.isEmpty())
                return found;
        }
    }
    // Empty when neither the search path nor any root has the program.
    return {};
}

} // namespace polvane
