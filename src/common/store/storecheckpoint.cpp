#include "common/store/storecheckpoint.h"

#include <sqlite3.h>

namespace polvane {

namespace {
// A log this many times the copying size means the thread does not keep up.
constexpr int FallBehind = 8;
} // namespace

StoreCheckpointer::StoreCheckpointer(sqlite3 *connection, const QString &file)
    : m_connection(connection), m_file(file.toUtf8())
{
    // The connection's own setting (the engine's default unless changed).
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(m_connection, "PRAGMA wal_autocheckpoint", -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) > 0)
        m_pages = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_wal_hook(m_connection, &StoreCheckpointer::onCommit, this);
}

bool StoreCheckpointer::inWalMode(sqlite3 *connection)
{
    sqlite3_stmt *statement = nullptr;
    const bool wal = sqlite3_prepare_v2(connection, "PRAGMA journal_mode", -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW
        && qstricmp(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)), "wal") == 0;
    sqlite3_finalize(statement);
    return wal;
}

StoreCheckpointer::~StoreCheckpointer()
{
    sqlite3_wal_autocheckpoint(m_connection, m_pages);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

int StoreCheckpointer::copiesInBackground() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_copies;
}

int StoreCheckpointer::copiesOnCommit() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_copiesOnCommit;
}

void StoreCheckpointer::waitIdle()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_stop || (!m_wanted && !m_busy); });
}

int StoreCheckpointer::onCommit(void *self, sqlite3 *connection, const char *name, int logPages)
{
    auto *me = static_cast<StoreCheckpointer *>(self);
    if (logPages < me->m_lastLog) {
        // The log began anew.
        me->m_wokenAt = 0;
        me->m_restCopiedAt = 0;
    }
    me->m_lastLog = logPages;
    if (logPages < me->m_pages)
        return SQLITE_OK;
    if (logPages >= me->m_pages * FallBehind) {
        // The thread's copy ends first (nothing wakes it meanwhile), then the
        // rest is copied here, as the engine would.
        me->waitIdle();
        me->copyHere(connection, name);
        return SQLITE_OK;
    }
    {
        std::lock_guard<std::mutex> lock(me->m_mutex);
        // A copy under way: the first commit after it decides what follows.
        if (me->m_stop || me->m_wanted || me->m_busy)
            return SQLITE_OK;
        const int sinceWake = logPages - me->m_wokenAt;
        // The thread copied all the log held when this cycle's wake-up
        // came; only what was written since is left. Copied here (when it is
        // under half the copying size: a few small commits, not a large
        // one), where no write can come between, the next write begins the
        // log anew. Should a reader keep it from that, this is tried again
        // only once the log has grown by another quarter of its size.
        const bool restLeft = me->m_wholeCopied && me->m_wokenAt > 0 && sinceWake < me->m_pages / 2
            && (me->m_restCopiedAt == 0 || logPages - me->m_restCopiedAt >= me->m_pages / 4);
        if (!restLeft) {
            // The cycle's first copy, or the next one for a writer faster
            // than the copying. After a copy that could not take everything
            // (another connection copying, a reader on older frames) the
            // thread is woken again once the log has grown by an eighth, not
            // by each commit.
            if (me->m_wokenAt == 0 || me->m_wholeCopied || sinceWake >= me->m_pages / 8) {
                me->m_wholeCopied = false;
                me->m_wokenAt = logPages;
                me->wakeLocked();
            }
            return SQLITE_OK;
        }
        me->m_wholeCopied = false;
    }
    me->m_restCopiedAt = logPages;
    me->copyHere(connection, name);
    return SQLITE_OK;
}

void StoreCheckpointer::copyHere(sqlite3 *connection, const char *name)
{
    if (sqlite3_wal_checkpoint_v2(connection, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) == SQLITE_OK) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_copiesOnCommit;
    }
}

void StoreCheckpointer::wakeLocked()
{
    m_wanted = true;
    if (!m_thread.joinable())
        m_thread = std::thread([this] { work(); });
    m_changed.notify_all();
}

void StoreCheckpointer::work()
{
    sqlite3 *own = nullptr;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || m_wanted; });
        if (m_stop)
            break;
        m_wanted = false;
        m_busy = true;
        lock.unlock();
        if (!own) {
            // Only an existing store, for reading and writing; the log is
            // found once the connection has read the store's header.
            if (sqlite3_open_v2(m_file.constData(), &own, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK
                || sqlite3_exec(own, "PRAGMA synchronous=NORMAL; PRAGMA schema_version", nullptr, nullptr, nullptr)
                    != SQLITE_OK) {
                sqlite3_close(own);
                own = nullptr;
            }
        }
        int logPages = -1, copiedPages = -1;
        const bool copied = own
            && sqlite3_wal_checkpoint_v2(own, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logPages, &copiedPages)
                == SQLITE_OK;
        lock.lock();
        m_busy = false;
        m_wholeCopied = copied && logPages >= 0 && copiedPages == logPages;
        if (copied)
            ++m_copies;
        m_changed.notify_all();
    }
    lock.unlock();
    // Not the store's last connection (the program's is still open): closing
    // it copies nothing and leaves the log in place.
    sqlite3_close(own);
}

} // namespace polvane
