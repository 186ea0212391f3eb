/*
 * Holds the process-wide switches that decide how a store is opened, and the writer lease used for
 * network folders. ReadOnlyStoreScope is a per-thread counter read through active(), and
 * OpenStoreReadOnly opens a checked store file inside such a scope. StoreWriterLease::take creates
 * the lease file exclusively, then starts a thread that rewrites it every RenewSeconds until
 * release() stops it. A lease file older than StaleSeconds is removed and taken over. The exact
 * bytes of the file, which include a fresh UUID, mark it as ours, so renew() and release() touch
 * it only while it still matches.
 */
#include "common/store/storelease.h"

#include "common/store/store.h"
#include "platform/folders.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSysInfo>
#include <QUuid>

namespace polvane {

namespace {

// A counter rather than a flag, so nested scopes work: stores stay read-only until the outermost
// scope ends.
thread_local int t_readOnly = 0;
QAtomicInteger<int> s_everywhere;
QMutex s_elsewhereMutex;
// Keyed by absolute folder path and guarded by s_elsewhereMutex, since any thread may read or note
// it.
QHash<QString, QString> s_elsewhere;

QString folderKey(const QString &folder)
{
    // Makes "db" and "/home/u/db" one key when the program runs from /home/u.
    return QFileInfo(folder).absoluteFilePath();
}

QString userName()
{
    const QString user = qEnvironmentVariable("USERNAME");
    return user.isEmpty() ? qEnvironmentVariable("USER") : user;
}

// The first line names the holder; the second is the holder's own mark.
QString holderText(const QByteArray &text)
{
    // With no newline, indexOf gives -1 and left(-1) returns the whole text, so a one-line file
    // still yields its holder.
    return QString::fromUtf8(text.left(text.indexOf('\n'))).trimmed();
}

bool writeLease(const QString &file, const QByteArray &text, QIODevice::OpenMode mode)
{
    QFile f(file);
    if (!f.open(mode))
        return false;
    // A short write or a failed flush counts as failure.
    const bool ok = f.write(text) == text.size() && f.flush();
    f.close();
    return ok;
}

} // namespace

std::unique_ptr<Store> OpenStoreReadOnly(const QString &file, QString *error)
{
    const QFileInfo info(file);
    if (!info.isFile()) {
        if (error)
            *error = QStringLiteral("Нет файла БД %1").arg(QDir::toNativeSeparators(file));
        return nullptr;
    }
    if (info.fileName() != Store::fileName()) {
        if (error)
            *error = QStringLiteral("Файл БД называется %1, а не %2").arg(Store::fileName(), info.fileName());
        return nullptr;
    }
    // The read-only mode holds only for this thread and only until openFolder returns.
    ReadOnlyStoreScope readOnly;
    return Store::openFolder(info.absolutePath(), error);
}

ReadOnlyStoreScope::ReadOnlyStoreScope()
{
    ++t_readOnly;
}

ReadOnlyStoreScope::~ReadOnlyStoreScope()
{
    --t_readOnly;
}

bool ReadOnlyStoreScope::active()
{
    return t_readOnly > 0;
}

bool StoreWriterLease::appliesTo(const QString &folder)
{
    return s_everywhere.loadRelaxed() != 0 || IsNetworkPath(folder);
}

void StoreWriterLease::setEverywhere(bool on)
{
    s_everywhere.storeRelaxed(on ? 1 : 0);
}

QString StoreWriterLease::writerElsewhere(const QString &folder)
{
    QMutexLocker lock(&s_elsewhereMutex);
    return s_elsewhere.value(folderKey(folder));
}

void StoreWriterLease::noteWriterElsewhere(const QString &folder, const QString &holder)
{
    QMutexLocker lock(&s_elsewhereMutex);
    // An empty holder clears the note, so the folder then reports no writer elsewhere.
    if (holder.isEmpty())
        s_elsewhere.remove(folderKey(folder));
    else
        s_elsewhere.insert(folderKey(folder), holder);
}

StoreWriterLease::~StoreWriterLease()
{
    release();
}

QString StoreWriterLease::holderOf(const QString &folder)
{
    QFile f(QDir(folder).filePath(fileName()));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return holderText(f.read(4096));
}

bool StoreWriterLease::take(const QString &folder, QString *holder)
{
    // Stops any earlier renewer first, so m_renewer is never assigned while it is still a joinable
    // thread, which would terminate the program.
    release();
    const QString file = QDir(folder).filePath(fileName());
    // The UUID line makes the bytes unique to this take, so a file rewritten by a later owner
    // never matches m_text.
    const QByteArray text = QStringLiteral("%1, %2, %3\n%4\n")
                                .arg(QSysInfo::machineHostName(), userName(), QCoreApplication::applicationName(),
                                     QUuid::createUuid().toString(QUuid::WithoutBraces))
                                .toUtf8();
    // The second attempt covers a file that vanished, or a stale one removed, during the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // NewOnly opens only a file that does not exist yet, so of two takers only one creates it.
        if (writeLease(file, text, QIODevice::WriteOnly | QIODevice::NewOnly)) {
            m_file = file;
            m_text = text;
            m_stop = false;
            // wait_for returns true only once m_stop is set. The lock is dropped around renew() so
            // that release() can set m_stop without waiting on file I/O.
            m_renewer = std::thread([this] {
                std::unique_lock<std::mutex> lock(m_mutex);
                while (!m_wake.wait_for(lock, std::chrono::seconds(RenewSeconds), [this] { return m_stop; })) {
                    lock.unlock();
                    renew();
                    lock.lock();
                }
            });
            return true;
        }
        const QFileInfo info(file);
        if (!info.exists())
            continue; // gone meanwhile: try again
        // Example: last renewed 150 s ago gives 150 >= 120, so the lease is stale and removed; 90
        // s ago means it is held.
        const qint64 age = info.lastModified().secsTo(QDateTime::currentDateTime());
        if (age < StaleSeconds) {
            if (holder)
                *holder = holderOf(folder);
            return false;
        }
        // A writer that stopped renewing: its lease is over.
        QFile::remove(file);
    }
    if (holder)
        *holder = holderOf(folder);
    return false;
}

bool StoreWriterLease::renew()
{
    if (m_file.isEmpty())
        return false;
    // Renewed only while it is still ours.
    QFile f(m_file);
    // A file now holding another writer's text, after a takeover, is left alone.
    if (!f.open(QIODevice::ReadOnly) || f.read(4096) != m_text)
        return false;
    f.close();
    // Rewriting the same bytes refreshes the modification time that take() measures staleness by.
    return writeLease(m_file, m_text, QIODevice::WriteOnly | QIODevice::Truncate);
}

void StoreWriterLease::release()
{
    // The renewer is stopped before removal so that it cannot rewrite the file afterwards.
    if (m_renewer.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_renewer.join();
    }
    if (m_file.isEmpty())
        return;
    QFile f(m_file);
    if (f.open(QIODevice::ReadOnly) && f.read(4096) == m_text) {
        f.close();
        QFile::remove(m_file);
    }
    // Cleared either way, so held() turns false even when the file was not ours to remove.
    m_file.clear();
    m_text.clear();
}

} // namespace polvane
