#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Whole-file work on a SQLite store: consistent copies made with the
// engine's online backup, and the swap of a store file that no program has
// open. Only the store's own files are touched (polvane.db and its -wal,
// -shm and -journal).
namespace polvane::storecopy {

// done and total pages; returning false stops the copy.
using Progress = std::function<bool(qint64 done, qint64 total)>;

// The store's file in a folder and its journals.
QStringList StoreFiles(const QString &folder);
// The same folder by path, after resolving links and "..".
bool SameFolder(const QString &a, const QString &b);

// Copies the store file source (opened read-only, tables only) into dest,
// which must not exist yet, page by page under one read snapshot of the
// source, so writers elsewhere neither wait long nor make the copy restart.
// The copy is written through to the disk before this returns. On failure or
// stop dest is removed and *error says why ("stopped" for a stop). check:
// the engine's quick check of what is copied before the copy counts as made.
// A local store in WAL is checked beside the copy, at the very moment the
// copy is taken of (its write lock held while both start reading), and the
// copy's file is then read back and compared page by page with what the
// engine wrote; any other store's copy is checked once it is made.
bool Backup(const QString &source, const QString &dest, const Progress &progress, QString *error, bool check = false);

// Holds a store file so that no other program has it open, and swaps it for
// a new file. The file may be missing (nothing to hold then).
class ExclusiveStore
{
public:
    ExclusiveStore() = default;
    ~ExclusiveStore();
    ExclusiveStore(const ExclusiveStore &) = delete;
    ExclusiveStore &operator=(const ExclusiveStore &) = delete;

    // False with *error when another connection has the file open.
    bool take(const QString &file, QString *error);
    // Puts newFile in place of the held file (journals of the old one
    // removed) and lets go of it.
    bool replaceWith(const QString &newFile, QString *error);
    void release();

private:
    QString m_file;
    void *m_db = nullptr;
};

// The operator's text when another program holds the store.
QString InUseText(const QString &folder);

} // namespace polvane::storecopy
