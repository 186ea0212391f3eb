#include "platform/shell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace polvane {

bool OpenWithDesktop(const QString &path)
{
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
    if (!name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        name += QLatin1String(".exe");
#endif
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

bool StartSibling(const QString &baseName, const QStringList &arguments, QString *error)
{
    const QString program = SiblingProgram(baseName);
    const QFileInfo info(program);
    if (!info.isFile() || !info.isExecutable()) {
        if (error)
            *error = QStringLiteral("Программа не найдена: %1").arg(QDir::toNativeSeparators(program));
        return false;
    }
    if (!QProcess::startDetached(program, arguments, QDir::currentPath())) {
        if (error)
            *error = QStringLiteral("Не удалось запустить %1").arg(QDir::toNativeSeparators(program));
        return false;
    }
    return true;
}

} // namespace polvane
