/*
 * File-system helpers for the suite: the shared, documents and temporary folders, removal of stale
 * lock files, folders and files only their owner can use, checks of whether a path is open to
 * others or lies on a network, and durable writes. PieceFile holds its own POSIX descriptor for
 * positional writes and starts write-back of each range early; SyncFile then flushes the finished
 * file by opening it again. On Windows PieceFile never opens, so the caller falls back to ordinary
 * writes.
 */
#include "platform/folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStorageInfo>

#include <cerrno>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#else
#include <io.h>
#endif

namespace polvane {

QString SpecialFolder(SpecialFolderKind kind)
{
    switch (kind) {
    case SpecialFolderKind::CommonAppData: {
#ifdef Q_OS_WIN
        // C:\ProgramData: the last of the generic data locations.
        const QStringList all = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
        for (const QString &p : all) {
            // The first location containing ProgramData is taken; when none does, the writable
            // generic data folder is returned, as on other systems.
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
    // Reached only for a value outside the enum.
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
    // Hidden is included so lock files whose names begin with a dot are found too.
    const QStringList locks = dir.entryList({QStringLiteral("*.lck")}, QDir::Files | QDir::Hidden);
    for (const QString &name : locks) {
        // The pattern is matched case-insensitively on some systems; keep to
        // the exact suffix so nothing else can be caught.
        if (!name.endsWith(QLatin1String(".lck"), Qt::CaseInsensitive))
            continue;
        // A file that cannot be removed is skipped and not counted.
        if (dir.remove(name))
            ++removed;
    }
    return removed;
}

bool MakeOwnerOnlyFolder(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    // An existing folder is accepted as it is, with its permissions left alone.
    if (QFileInfo(folder).isDir())
        return true;
    if (!QDir().mkpath(folder))
        return false;
#ifndef Q_OS_WIN
    // Only the last folder gets 0700; any parents mkpath made keep the default mode.
    return QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
#else
    return true;
#endif
}

bool CreateOwnerOnlyFile(const QString &file)
{
    QFile f(file);
    // NewOnly fails when the file exists, so an existing file is never truncated or reused.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
#ifndef Q_OS_WIN
    return f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#else
    return true;
#endif
}

bool OpenOwnerOnly(QSaveFile &file, QString *error)
{
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
#ifndef Q_OS_WIN
    // On the open descriptor, so no other name can be swapped in between.
    if (::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0) {
        if (error)
            *error = QStringLiteral("Не удалось ограничить доступ к файлу %1").arg(file.fileName());
        // Cancelling drops the temporary file, so the target stays as it was.
        file.cancelWriting();
        return false;
    }
#endif
    return true;
}

bool ReadableByOthers(const QString &path)
{
#ifndef Q_OS_WIN
    const QFileInfo info(path);
    if (!info.exists())
        return false;
    const QFileDevice::Permissions p = info.permissions();
    // A file counts when others may read it; a folder counts when they may list or enter it.
    if (!(info.isDir() ? bool(p & (QFileDevice::ReadOther | QFileDevice::ExeOther)) : bool(p & QFileDevice::ReadOther)))
        return false;
    // Others reach it only when they may pass every folder above it.
    for (QDir up(info.absolutePath()); !up.isRoot(); ) {
        // Every folder above it, up to but not including the root, needs the others' execute bit.
        // One without it keeps others out, so the answer is false.
        if (up.absolutePath() != info.absoluteFilePath()
            && !(QFileInfo(up.absolutePath()).permissions() & QFileDevice::ExeOther))
            return false;
        if (!up.cdUp())
            break;
    }
    return true;
#else
    Q_UNUSED(path);
    // Windows has no such mode bits, so the answer there is always false.
    return false;
#endif
}

bool IsNetworkPath(const QString &path)
{
    // UNC prefixes are recognised from the text alone, even for paths that do not exist.
    if (path.startsWith(QLatin1String("\\\\")) || path.startsWith(QLatin1String("//")))
        return true;
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    // The file system type is lowercased and compared exactly with the list; any other type, local
    // ones included, gives false.
    const QByteArray fs = QStorageInfo(path).fileSystemType().toLower();
    static const char *const remote[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "9p", "afs"};
    for (const char *r : remote) {
        if (fs == r)
            return true;
    }
    return false;
}

} // namespace polvane

namespace polvane {

bool SyncFile(const QString &file)
{
#ifdef Q_OS_WIN
    QFile f(file);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    // On Windows the file is reopened read-write and _commit flushes it to the disk.
    return f.flush() && _commit(f.handle()) == 0;
#else
    // A read-only descriptor is enough for fsync, which flushes data written to the file through
    // any handle.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
#endif
}

PieceFile::PieceFile(const QString &file)
{
#ifndef Q_OS_WIN
    // A separate write-only descriptor without O_CREAT: the file must already exist, or m_fd stays
    // -1 and isOpen() is false.
    m_fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CLOEXEC);
#else
    Q_UNUSED(file);
#endif
}

PieceFile::~PieceFile()
{
#ifndef Q_OS_WIN
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

bool PieceFile::writeAt(const char *data, qint64 size, qint64 offset)
{
#ifndef Q_OS_WIN
    while (size > 0) {
        // pwrite moves no file position, so writes at different offsets do not disturb each other.
        const ssize_t n = ::pwrite(m_fd, data, size_t(size), off_t(offset));
        // A signal interrupted the call before anything was written, so it is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A zero-byte write, ENOSPC or EDQUOT marks a full disk; any other error sets m_full
            // back to false.
            m_full = n == 0 || errno == ENOSPC || errno == EDQUOT;
            return false;
        }
        // Short writes advance data, offset and size together and loop: 10000 bytes may go as
        // 4096, then 5904.
        data += n;
        size -= n;
        offset += n;
    }
    return true;
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
    Q_UNUSED(offset);
    return false;
#endif
}

void PieceFile::startWriteBack(qint64 offset, qint64 length)
{
#ifdef __linux__
    // Linux only: sync_file_range queues the range for writing and returns at once. On other
    // systems this does nothing.
    if (m_fd >= 0 && length > 0)
        ::sync_file_range(m_fd, offset, length, SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(offset);
    Q_UNUSED(length);
#endif
}

} // namespace polvane
