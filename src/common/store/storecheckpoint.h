#pragma once

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

struct sqlite3;

namespace polvane {

// Copies a SQLite store's write-ahead log into the store file on a thread of
// its own, through a second connection of that thread, instead of inside the
// commit that fills the log: a commit on the program's connection (the
// window's, mostly) only wakes the thread. The copy is the engine's passive
// one: it never waits for a reader or writer and never copies what a reader
// still needs, so nothing is lost and other programs on the store go on as
// before.
//
// The log begins anew only with a write that starts when every frame of it
// is copied and no reader still uses it. A steady writer keeps adding frames
// while the thread copies, so the thread alone never gets there; the first
// commit after a whole copy of the thread therefore copies the frames
// written meanwhile itself (a few small commits' worth, under half the
// copying size), and the next write begins the log anew. Should the thread
// fall far behind, the committing connection waits for the thread's copy
// and copies the rest itself, as the engine would, so the log stays small.
// The thread starts with the first copy and is stopped, after the copy it
// is making, before the program's connection closes.
class StoreCheckpointer
{
public:
    // Takes over the copying of `connection` (open on `file`, in WAL mode).
    StoreCheckpointer(sqlite3 *connection, const QString &file);
    // Gives the copying back to the connection.
    ~StoreCheckpointer();
    StoreCheckpointer(const StoreCheckpointer &) = delete;
    StoreCheckpointer &operator=(const StoreCheckpointer &) = delete;

    // Whether the connection keeps a write-ahead log.
    static bool inWalMode(sqlite3 *connection);

    // Copies made by the thread and on the committing connection so far.
    int copiesInBackground() const;
    int copiesOnCommit() const;
    // Waits until the thread has nothing left to copy (tests).
    void waitIdle();

private:
    static int onCommit(void *self, sqlite3 *connection, const char *name, int logPages);
    // Wakes the thread; m_mutex is held.
    void wakeLocked();
    // Copies what is left on the committing connection.
    void copyHere(sqlite3 *connection, const char *name);
    void work();

    sqlite3 *const m_connection;
    const QByteArray m_file;
    int m_pages = 1000; // the log's size in pages that asks for a copy
    // The committing connection's own, since the log last began anew (in
    // pages of the log): the last commit's log, the log when the thread was
    // last woken (0: not yet) and when the last commit copied the rest.
    int m_lastLog = 0;
    int m_wokenAt = 0;
    int m_restCopiedAt = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_wanted = false;
    bool m_busy = false;
    bool m_stop = false;
    bool m_wholeCopied = false; // the thread's last copy took all the log held when it began
    int m_copies = 0;
    int m_copiesOnCommit = 0;
    std::thread m_thread;
};

} // namespace polvane
