/*
 * Opens the suite's QSettings store and, outside Windows, makes its file owner-only before handing
 * it back. It also reads typed values that give nothing, instead of a default, when they are
 * absent or unreadable. extraSerialPorts merges the shared "ExtraPorts" value with an environment
 * variable, trimmed and without duplicates.
 */
#include "platform/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace polvane {

namespace {

// The settings file is rewritten through a temporary file that takes over
// the permissions of the one it replaces: a file that is owner-only from the
// start stays so.
void keepOwnerOnly(const QString &file)
{
#ifndef Q_OS_WIN
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // An empty file name leaves nothing to protect.
    if (file.isEmpty())
        return;
    const QFileInfo info(file);
    // A missing file is created empty, with its directory, before anything is written. NewOnly
    // keeps a file created meanwhile by another process from being truncated.
    if (!info.exists()) {
        if (!QDir().mkpath(info.absolutePath()))
            return;
        QFile f(file);
        // An empty settings file reads as no settings at all.
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            f.setPermissions(ownerOnly);
        return;
    }
    // Any bit beyond the owner's read and write resets the file to owner-only. For example, 0644
    // becomes 0600, while 0600 is left as it is.
    if (info.isFile() && (info.permissions() & ~(ownerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser)))
        QFile::setPermissions(file, ownerOnly);
#else
    Q_UNUSED(file);
#endif
}

} // namespace

std::unique_ptr<QSettings> openSettings(const QString &programKey)
{
    auto settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                QStringLiteral("Tarnwick"), QStringLiteral("Polvane"));
    // Runs before the group is entered and before the caller can write anything.
    keepOwnerOnly(settings->fileName());
    if (!programKey.isEmpty())
        settings->beginGroup(programKey);
    return settings;
}

std::optional<int> ReadIntSetting(const QSettings &settings, const QString &key)
{
    // The contains check separates an absent key from a present but unreadable one; both give
    // nothing.
    if (!settings.contains(key))
        return std::nullopt;
    bool ok = false;
    const int v = settings.value(key).toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

std::optional<bool> ReadBoolSetting(const QSettings &settings, const QString &key)
{
    if (!settings.contains(key))
        return std::nullopt;
    const QVariant v = settings.value(key);
    bool ok = false;
    // Numbers are tried first, so "2" reads as true and "0" as false. After that, only the words
    // count, with case and surrounding spaces ignored: " TRUE " is true, while "yes" gives
    // nothing.
    const int n = v.toInt(&ok);
    if (ok)
        return n != 0;
    const QString s = v.toString().trimmed().toLower();
    if (s == QLatin1String("true") || s == QLatin1String("false"))
        return s == QLatin1String("true");
    return std::nullopt;
}

QStringList extraSerialPorts()
{
    QStringList ports;
    const auto add = [&ports](const QString &p) {
        const QString t = p.trimmed();
        if (!t.isEmpty() && !ports.contains(t))
            ports << t;
    };
    const auto settings = openSettings();
    const QVariant v = settings->value(QStringLiteral("ExtraPorts"));
    // The stored value may come back as a list or as one string; a string is split at ';', and
    // empty pieces are dropped.
    const QStringList fromSettings = v.typeId() == QMetaType::QStringList
        ? v.toStringList()
        : v.toString().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &p : fromSettings)
        add(p);
    // Environment entries come after the settings' entries. The add lambda drops any already
    // listed, for example a port named in both places.
    for (const QString &p : qEnvironmentVariable("POLVANE_EXTRA_PORTS").split(QLatin1Char(';'), Qt::SkipEmptyParts))
        add(p);
    return ports;
}

} // namespace polvane
