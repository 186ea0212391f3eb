#pragma once

#include <QString>

class QSaveFile;

namespace polvane {

// Special folders the programs need. CommonAppData is the folder for data
// shared by the programs of the suite: the common application data folder
// on Windows, the user's data folder (XDG_DATA_HOME) elsewhere.
enum class SpecialFolderKind { CommonAppData, Documents, Temp };
QString SpecialFolder(SpecialFolderKind kind);

// Deletes the stale lock files "*.lck" of a store folder. Nothing else is
// touched (the engine's own journal and shared-memory files stay); failures
// are ignored. Returns the number of files removed.
int ClearLocks(const QString &folder);

// Makes a folder, with its missing parents, for data that only its owner
// may read: the folder made here gets 0700 (parents as the system makes
// them); a folder that exists keeps the permissions it was given. False
// when it cannot be made.
bool MakeOwnerOnlyFolder(const QString &folder);
// Creates an empty file readable and writable by its owner only (0600);
// false when it exists already or cannot be made.
bool CreateOwnerOnlyFile(const QString &file);
// Opens a file being saved for writing and makes it readable and writable
// by its owner only before its first byte (the saved file keeps that mode).
// False with *error set when it cannot be opened or restricted.
bool OpenOwnerOnly(QSaveFile &file, QString *error = nullptr);
// Writes a file's data through to the disk; false when it cannot be opened
// or synced.
bool SyncFile(const QString &file);
// A file being filled, written at given places through a handle of its own
// (so another thread may write while the file's other user goes on), each
// range handed to the disk at once, without waiting, so that the SyncFile at
// the end finds little left to write. isOpen() is false where the system
// offers no such writes; the caller then writes the usual way.
class PieceFile
{
public:
    explicit PieceFile(const QString &file);
    ~PieceFile();
    PieceFile(const PieceFile &) = delete;
    PieceFile &operator=(const PieceFile &) = delete;
    bool isOpen() const { return m_fd >= 0; }
    // Writes all bytes at offset; false on failure, then diskFull() says
    // whether the disk had no room.
    bool writeAt(const char *data, qint64 size, qint64 offset);
    bool diskFull() const { return m_full; }
    // Starts writing the range's changed data to the disk.
    void startWriteBack(qint64 offset, qint64 length);

private:
    int m_fd = -1;
    bool m_full = false;
};
// True when users other than the owner and the group may read the file,
// or enter and list the folder (and may pass every folder above it).
bool ReadableByOthers(const QString &path);

// True for a folder on another machine: a UNC path ("\\server\share" or
// "//server/share") or a folder on a network file system.
bool IsNetworkPath(const QString &path);

} // namespace polvane
