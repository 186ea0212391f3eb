#include "common/store/storegather.h"

#include "platform/folders.h"

#include <QString>

#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace polvane::storegather {

namespace {

// Bytes gathered into one write: by the writing thread, or else below the
// largest write the engine's system layer takes at once (128 KiB).
constexpr int PieceBytes = 1 << 20;
constexpr int SystemPieceBytes = (128 << 10) - 1;
// Bytes written before they are handed to the disk.
constexpr sqlite3_int64 WriteBackBytes = 4 << 20;
// Pieces waiting for the writing thread at most.
constexpr size_t MostWaiting = 32;

sqlite3_vfs *underlying = nullptr;

// Writes the gathered pieces of one file on a thread of its own, in the
// order they come, while the engine fills the next ones.
class PieceWriter
{
public:
    explicit PieceWriter(const QString &path)
        : m_file(path)
    {
        if (!m_file.isOpen())
            return;
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error &) {
            // No thread to spare: the pieces are written by the engine's.
        }
    }
    ~PieceWriter()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    bool isRunning() const { return m_thread.joinable(); }

    // Takes the piece (leaving an empty one in its place) to be written at
    // offset; waits while many are waiting. The failure of an earlier
    // write, if any.
    int put(sqlite3_int64 offset, std::vector<char> &piece)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_waiting.size() < MostWaiting || m_failure != SQLITE_OK; });
        if (m_failure != SQLITE_OK)
            return m_failure;
        m_waiting.emplace_back(offset, std::move(piece));
        if (m_spare.empty()) {
            piece = std::vector<char>();
            piece.reserve(PieceBytes);
        } else {
            piece = std::move(m_spare.back());
            m_spare.pop_back();
        }
        m_changed.notify_all();
        return SQLITE_OK;
    }

    // Waits until every piece taken is written.
    int drain()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_waiting.empty() && !m_writing; });
        return m_failure;
    }

private:
    void run()
    {
        sqlite3_int64 start = 0, end = 0; // written, not yet handed to the disk
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stop || !m_waiting.empty(); });
            if (m_waiting.empty())
                break;
            auto piece = std::move(m_waiting.front());
            m_waiting.pop_front();
            m_writing = true;
            const bool failed = m_failure != SQLITE_OK;
            lock.unlock();
            const std::vector<char> &bytes = piece.second;
            const bool ok = !failed && m_file.writeAt(bytes.data(), qint64(bytes.size()), piece.first);
            if (ok) {
                if (piece.first != end) {
                    m_file.startWriteBack(start, end - start);
                    start = piece.first;
                }
                end = piece.first + sqlite3_int64(bytes.size());
                if (end - start >= WriteBackBytes) {
                    m_file.startWriteBack(start, end - start);
                    start = end;
                }
            }
            lock.lock();
            if (!ok && m_failure == SQLITE_OK)
                m_failure = m_file.diskFull() ? SQLITE_FULL : SQLITE_IOERR_WRITE;
            piece.second.clear();
            m_spare.push_back(std::move(piece.second));
            m_writing = false;
            m_changed.notify_all();
        }
        lock.unlock();
        m_file.startWriteBack(start, end - start);
    }

    PieceFile m_file;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<sqlite3_int64, std::vector<char>>> m_waiting;
    std::vector<std::vector<char>> m_spare;
    bool m_writing = false;
    bool m_stop = false;
    int m_failure = SQLITE_OK;
    std::thread m_thread;
};

// The engine's file, followed in memory by the underlying file's own.
struct GatherFile
{
    sqlite3_file base;
    sqlite3_file *real;
    std::vector<char> *piece; // gathered bytes (main store file only)
    sqlite3_int64 pieceStart;
    int pieceLimit;
    PieceWriter *writer; // none: pieces are written here
};

GatherFile *of(sqlite3_file *f)
{
    return reinterpret_cast<GatherFile *>(f);
}

// Sends the gathered piece on.
int flush(GatherFile *f)
{
    if (!f->piece || f->piece->empty())
        return SQLITE_OK;
    if (f->writer)
        return f->writer->put(f->pieceStart, *f->piece);
    const int rc = f->real->pMethods->xWrite(f->real, f->piece->data(), int(f->piece->size()), f->pieceStart);
    f->piece->clear();
    return rc;
}

// Everything gathered is in the file.
int settle(GatherFile *f)
{
    const int rc = flush(f);
    if (rc != SQLITE_OK || !f->writer)
        return rc;
    return f->writer->drain();
}

int xClose(sqlite3_file *file)
{
    GatherFile *f = of(file);
    const int rc = settle(f);
    delete f->writer;
    delete f->piece;
    f->writer = nullptr;
    f->piece = nullptr;
    const int closed = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    return rc == SQLITE_OK ? closed : rc;
}

int xRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
    GatherFile *f = of(file);
    if (f->piece && (!f->piece->empty() || f->writer)) {
        const int rc = settle(f);
        if (rc != SQLITE_OK)
            return rc;
    }
    return f->real->pMethods->xRead(f->real, buffer, amount, offset);
}

int xWrite(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset)
{
    GatherFile *f = of(file);
    if (!f->piece)
        return f->real->pMethods->xWrite(f->real, buffer, amount, offset);
    std::vector<char> &piece = *f->piece;
    const bool follows = !piece.empty() && offset == f->pieceStart + sqlite3_int64(piece.size());
    if (!follows || piece.size() + size_t(amount) > size_t(f->pieceLimit)) {
        if (amount > f->pieceLimit) {
            const int rc = settle(f);
            return rc != SQLITE_OK ? rc : f->real->pMethods->xWrite(f->real, buffer, amount, offset);
        }
        const int rc = flush(f);
        if (rc != SQLITE_OK)
            return rc;
        f->pieceStart = offset;
    }
    const char *bytes = static_cast<const char *>(buffer);
    piece.insert(piece.end(), bytes, bytes + amount);
    return SQLITE_OK;
}

int xTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    GatherFile *f = of(file);
    const int rc = settle(f);
    return rc != SQLITE_OK ? rc : f->real->pMethods->xTruncate(f->real, size);
}

int xSync(sqlite3_file *file, int flags)
{
    GatherFile *f = of(file);
    const int rc = settle(f);
    return rc != SQLITE_OK ? rc : f->real->pMethods->xSync(f->real, flags);
}

int xFileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    GatherFile *f = of(file);
    const int rc = settle(f);
    return rc != SQLITE_OK ? rc : f->real->pMethods->xFileSize(f->real, size);
}

int xLock(sqlite3_file *file, int lock)
{
    return of(file)->real->pMethods->xLock(of(file)->real, lock);
}

int xUnlock(sqlite3_file *file, int lock)
{
    return of(file)->real->pMethods->xUnlock(of(file)->real, lock);
}

int xCheckReservedLock(sqlite3_file *file, int *out)
{
    return of(file)->real->pMethods->xCheckReservedLock(of(file)->real, out);
}

int xFileControl(sqlite3_file *file, int op, void *arg)
{
    return of(file)->real->pMethods->xFileControl(of(file)->real, op, arg);
}

int xSectorSize(sqlite3_file *file)
{
    return of(file)->real->pMethods->xSectorSize(of(file)->real);
}

int xDeviceCharacteristics(sqlite3_file *file)
{
    return of(file)->real->pMethods->xDeviceCharacteristics(of(file)->real);
}

int xShmMap(sqlite3_file *file, int page, int size, int extend, void volatile **out)
{
    return of(file)->real->pMethods->xShmMap(of(file)->real, page, size, extend, out);
}

int xShmLock(sqlite3_file *file, int offset, int n, int flags)
{
    return of(file)->real->pMethods->xShmLock(of(file)->real, offset, n, flags);
}

void xShmBarrier(sqlite3_file *file)
{
    of(file)->real->pMethods->xShmBarrier(of(file)->real);
}

int xShmUnmap(sqlite3_file *file, int deleteFlag)
{
    return of(file)->real->pMethods->xShmUnmap(of(file)->real, deleteFlag);
}

// No memory map of a file still being written: the engine reads instead.
int xFetch(sqlite3_file *, sqlite3_int64, int, void **out)
{
    *out = nullptr;
    return SQLITE_OK;
}

int xUnfetch(sqlite3_file *, sqlite3_int64, void *)
{
    return SQLITE_OK;
}

const sqlite3_io_methods gatherMethods = {3,         xClose,           xRead,      xWrite,       xTruncate,
                                          xSync,     xFileSize,        xLock,      xUnlock,      xCheckReservedLock,
                                          xFileControl, xSectorSize,   xDeviceCharacteristics, xShmMap, xShmLock,
                                          xShmBarrier, xShmUnmap,      xFetch,     xUnfetch};

const sqlite3_io_methods gatherMethodsV1 = {1,         xClose,           xRead,      xWrite,       xTruncate,
                                            xSync,     xFileSize,        xLock,      xUnlock,      xCheckReservedLock,
                                            xFileControl, xSectorSize,   xDeviceCharacteristics, nullptr, nullptr,
                                            nullptr,   nullptr,          nullptr,    nullptr};

int xOpen(sqlite3_vfs *vfs, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    GatherFile *f = of(file);
    f->base.pMethods = nullptr;
    f->real = reinterpret_cast<sqlite3_file *>(f + 1);
    f->piece = nullptr;
    f->pieceStart = 0;
    f->writer = nullptr;
    f->pieceLimit = SystemPieceBytes;
    const int rc = underlying->xOpen(underlying, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK)
        return rc;
    Q_UNUSED(vfs);
    if ((flags & SQLITE_OPEN_MAIN_DB) && name) {
        f->piece = new (std::nothrow) std::vector<char>;
        if (f->piece) {
            f->piece->reserve(PieceBytes);
            f->writer = new (std::nothrow) PieceWriter(QString::fromUtf8(name));
            if (f->writer && !f->writer->isRunning()) {
                delete f->writer;
                f->writer = nullptr;
            }
            if (f->writer)
                f->pieceLimit = PieceBytes;
        }
    }
    // A system layer without shared memory or maps gets none here either.
    f->base.pMethods = f->real->pMethods->iVersion >= 3 ? &gatherMethods : &gatherMethodsV1;
    return rc;
}

sqlite3_vfs gatherVfs;

} // namespace

const char *VfsName()
{
    static std::once_flag once;
    std::call_once(once, [] {
        underlying = sqlite3_vfs_find(nullptr);
        gatherVfs = *underlying;
        gatherVfs.pNext = nullptr;
        gatherVfs.zName = "polvane-gather";
        gatherVfs.szOsFile = int(sizeof(GatherFile)) + underlying->szOsFile;
        gatherVfs.xOpen = xOpen;
        sqlite3_vfs_register(&gatherVfs, 0);
    });
    return gatherVfs.zName;
}

} // namespace polvane::storegather
