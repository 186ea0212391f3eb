/*
 * Wraps the engine's default system layer so that a main store file opened by name has its
 * consecutive page writes gathered into a buffer. Each full buffer goes to a PieceWriter thread,
 * which writes pieces in arrival order and passes contiguous written ranges to startWriteBack as
 * it goes. Read, truncate, sync, size and close first flush the buffer and wait for the writer to
 * drain. A write failure the thread meets comes back from the next put or drain. Other files pass
 * straight to the underlying layer. Track adds a WrittenPages record of checksums, taken as pages
 * are handed over, and Compare reads the closed file back against it.
 */
#include "common/store/storegather.h"

#include "platform/folders.h"

#include <QFile>
#include <QHash>
#include <QString>

#include <sqlite3.h>

#include <atomic>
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
// Used as the gathering limit when no writer thread runs; a single engine write larger than the
// current limit is never gathered.
constexpr int SystemPieceBytes = (128 << 10) - 1;
// Bytes written before they are handed to the disk.
constexpr sqlite3_int64 WriteBackBytes = 4 << 20;
// Pieces waiting for the writing thread at most.
constexpr size_t MostWaiting = 32;

// Set once by VfsName to the engine's default layer, which every GatherFile forwards to, so xOpen
// relies on VfsName having run first.
sqlite3_vfs *underlying = nullptr;

// The fault the next filled file gets (tests only).
std::atomic<int> nextFault{int(Fault::None)};

// Applies a file's fault, once, to a piece about to be written: false when
// the piece is to be left out.
bool spoil(Fault &fault, std::vector<char> &piece)
{
    // An empty piece never uses up the fault. The fault is cleared before it acts, so a file
    // suffers it at most once.
    if (fault == Fault::None || piece.empty())
        return true;
    const Fault f = fault;
    fault = Fault::None;
    if (f == Fault::DropOnePiece)
        return false;
    // Only one byte's bits change and the size stays the same, so the damage shows only in a
    // checksum comparison.
    piece[piece.size() / 2] ^= 0x5a;
    return true;
}

// Writes the gathered pieces of one file on a thread of its own, in the
// order they come, while the engine fills the next ones.
class PieceWriter
{
public:
    // When the file does not open or no thread can be started, m_thread stays unjoinable,
    // isRunning reports false, and xOpen discards this writer.
    PieceWriter(const QString &path, Fault fault)
        : m_file(path)
        , m_fault(fault)
    {
        if (!m_file.isOpen())
            return;
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error &) {
            // No thread to spare: the pieces are written by the engine's.
        }
    }
    // m_stop is set under the mutex so run sees it after waking. run leaves only with an empty
    // queue, so pieces already put are still dealt with before join returns.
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
        // Back-pressure: the engine's thread blocks once MostWaiting pieces are queued, so at 1
        // MiB each about 32 MiB waits at most. A failure releases it at once.
        m_changed.wait(lock, [&] { return m_waiting.size() < MostWaiting || m_failure != SQLITE_OK; });
        if (m_failure != SQLITE_OK)
            return m_failure;
        m_waiting.emplace_back(offset, std::move(piece));
        // A cleared spare keeps its capacity, so steady filling reuses a fixed set of buffers
        // instead of allocating one per piece.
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
        // m_writing covers the piece run has taken but not finished, so an empty queue alone would
        // let drain return too early.
        m_changed.wait(lock, [&] { return m_waiting.empty() && !m_writing; });
        return m_failure;
    }

private:
    void run()
    {
        // start..end is a contiguous range already written but not yet passed to startWriteBack.
        sqlite3_int64 start = 0, end = 0; // written, not yet handed to the disk
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stop || !m_waiting.empty(); });
            // The queue is empty here only because m_stop is set, so pieces queued before the stop
            // are still taken.
            if (m_waiting.empty())
                break;
            auto piece = std::move(m_waiting.front());
            m_waiting.pop_front();
            m_writing = true;
            // After a failure, later pieces are taken and recycled but not written, so the queue
            // still empties and put and drain return the failure.
            const bool failed = m_failure != SQLITE_OK;
            // The write runs unlocked so put can queue the next pieces meanwhile.
            lock.unlock();
            const std::vector<char> &bytes = piece.second;
            // A piece that spoil drops counts as written, so only Compare can find the gap.
            const bool ok = !failed
                && (!spoil(m_fault, piece.second) || m_file.writeAt(bytes.data(), qint64(bytes.size()), piece.first));
            if (ok) {
                // A piece that does not follow the range closes it. With 1 MiB pieces at 0, 1, 2
                // and 3 MiB, the fourth makes end - start 4 MiB, so 0..4 MiB is handed over and
                // start becomes 4 MiB.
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
            // Only the first failure is kept; diskFull picks SQLITE_FULL so the engine can tell a
            // full disk from other write errors.
            if (!ok && m_failure == SQLITE_OK)
                m_failure = m_file.diskFull() ? SQLITE_FULL : SQLITE_IOERR_WRITE;
            piece.second.clear();
            m_spare.push_back(std::move(piece.second));
            m_writing = false;
            m_changed.notify_all();
        }
        lock.unlock();
        // Whatever range is still open is handed over once, after the last piece.
        m_file.startWriteBack(start, end - start);
    }

    PieceFile m_file;
    Fault m_fault;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Pairs of file offset and bytes, oldest first.
    std::deque<std::pair<sqlite3_int64, std::vector<char>>> m_waiting;
    std::vector<std::vector<char>> m_spare;
    bool m_writing = false;
    bool m_stop = false;
    // Once set it stays: every later put and drain returns it.
    int m_failure = SQLITE_OK;
    std::thread m_thread;
};

// A page's checksum; 0 stands for a page never written.
quint64 pageSum(const char *bytes, int size)
{
    // 0 is reserved for a page never written, so a hash that comes out 0 is stored as 1.
    const quint64 sum = qHashBits(bytes, size_t(size), 0x5bd1e995u);
    return sum ? sum : 1;
}

// The engine's locking page, which it never writes, at this byte.
constexpr qint64 LockingByte = 0x40000000;

} // namespace

// The page size comes from the first write, which must be a power of two from 512 to 65536 at an
// offset that is a multiple of it. Any write or cut that is not whole pages sets irregular for
// good, and nothing more is recorded.
class WrittenPages
{
public:
    void add(const char *bytes, int amount, sqlite3_int64 offset)
    {
        if (irregular)
            return;
        if (!pageSize) {
            if (amount < 512 || amount > 65536 || (amount & (amount - 1)) || offset % amount) {
                irregular = true;
                return;
            }
            pageSize = amount;
        }
        if (amount % pageSize || offset % pageSize) {
            irregular = true;
            return;
        }
        // Example: a first write of 4096 bytes at 8192 makes pageSize 4096 and page index 2. sums
        // grows to 3, and pages 0 and 1 stay 0, the mark Compare reads as unwritten.
        const size_t first = size_t(offset / pageSize);
        const size_t count = size_t(amount / pageSize);
        if (sums.size() < first + count)
            sums.resize(first + count, 0);
        for (size_t i = 0; i < count; ++i)
            sums[first + i] = pageSum(bytes + i * size_t(pageSize), pageSize);
    }

    // The file cut at size: pages past it are gone.
    void cut(sqlite3_int64 size)
    {
        // A cut that grows the file adds no pages; one before any write is ignored.
        if (irregular || !pageSize)
            return;
        if (size % pageSize)
            irregular = true;
        else if (sums.size() > size_t(size / pageSize))
            sums.resize(size_t(size / pageSize));
    }

    int pageSize = 0;
    bool irregular = false; // writes not of whole pages: no comparison
    std::vector<quint64> sums; // by page, from the first
};

namespace {

// The engine's file, followed in memory by the underlying file's own.
struct GatherFile
{
    // Must stay first, so the engine's sqlite3_file pointer can be cast to GatherFile.
    sqlite3_file base;
    // Points just past this struct, into the room szOsFile adds for the underlying file.
    sqlite3_file *real;
    std::vector<char> *piece; // gathered bytes (main store file only)
    // File offset of the piece's first byte.
    sqlite3_int64 pieceStart;
    int pieceLimit;
    PieceWriter *writer; // none: pieces are written here
    // Held through a pointer to shared_ptr, so the record Track hands out outlives the close that
    // deletes this one.
    std::shared_ptr<WrittenPages> *pages; // checksums kept, if asked for
    Fault fault; // of the pieces written here
};

GatherFile *of(sqlite3_file *f)
{
    return reinterpret_cast<GatherFile *>(f);
}

// Sends the gathered piece on.
int flush(GatherFile *f)
{
    // No buffer for files that are not gathered or when allocating it failed.
    if (!f->piece || f->piece->empty())
        return SQLITE_OK;
    // put takes the buffer and leaves an empty one in its place.
    if (f->writer)
        return f->writer->put(f->pieceStart, *f->piece);
    // Without a writer the piece is written on the engine's thread; a dropped piece reports
    // success.
    const int rc = spoil(f->fault, *f->piece)
        ? f->real->pMethods->xWrite(f->real, f->piece->data(), int(f->piece->size()), f->pieceStart)
        : SQLITE_OK;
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
    // Settling must come first, while the writer still exists; deleting it then joins its thread.
    const int rc = settle(f);
    delete f->writer;
    delete f->piece;
    delete f->pages;
    f->writer = nullptr;
    f->piece = nullptr;
    f->pages = nullptr;
    const int closed = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    // A gathering failure wins over the close's own result.
    return rc == SQLITE_OK ? closed : rc;
}

int xRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
    GatherFile *f = of(file);
    // The engine may read back pages it has just written. With a writer, settle is needed even for
    // an empty buffer, since earlier pieces may still be queued.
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
    // Checksums come from the engine's bytes before gathering or any fault, so Compare checks what
    // was handed over.
    if (f->pages)
        (*f->pages)->add(static_cast<const char *>(buffer), amount, offset);
    if (!f->piece)
        return f->real->pMethods->xWrite(f->real, buffer, amount, offset);
    std::vector<char> &piece = *f->piece;
    // A piece that is empty never counts as followed, so the first write always sets pieceStart.
    const bool follows = !piece.empty() && offset == f->pieceStart + sqlite3_int64(piece.size());
    // Example with 1 MiB pieces of 4096-byte pages: 256 writes fill one. The 257th flushes it and
    // starts a new piece at its own offset. A write over the limit settles everything first, so it
    // lands after all earlier pieces.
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
    // The record is updated before settling, so the recorded pages match the state after this call
    // even when settling fails.
    if (f->pages)
        (*f->pages)->cut(size);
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
    // Locking, file controls and shared memory pass straight through without settling.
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

// Version 3 table, carrying the shared memory and fetch entries.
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
    // pMethods stays null until the underlying open succeeds, and a failed open leaves it null.
    f->base.pMethods = nullptr;
    f->real = reinterpret_cast<sqlite3_file *>(f + 1);
    f->piece = nullptr;
    f->pieceStart = 0;
    f->writer = nullptr;
    f->pages = nullptr;
    f->fault = Fault::None;
    f->pieceLimit = SystemPieceBytes;
    const int rc = underlying->xOpen(underlying, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK)
        return rc;
    Q_UNUSED(vfs);
    // Only main store files opened by name are gathered; journals and nameless files pass straight
    // through.
    if ((flags & SQLITE_OPEN_MAIN_DB) && name) {
        // exchange hands the fault to this one file and clears it for the next.
        f->fault = Fault(nextFault.exchange(int(Fault::None)));
        // A failed allocation leaves piece null, and the file just passes through.
        f->piece = new (std::nothrow) std::vector<char>;
        if (f->piece) {
            f->piece->reserve(PieceBytes);
            f->writer = new (std::nothrow) PieceWriter(QString::fromUtf8(name), f->fault);
            if (f->writer && !f->writer->isRunning()) {
                delete f->writer;
                f->writer = nullptr;
            }
            // The fault now belongs to the writer, so flush on this thread never applies it a
            // second time.
            if (f->writer)
                f->fault = Fault::None; // the writer's own
            // Large pieces only with a thread; otherwise the limit stays below the system layer's
            // largest single write.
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
    // Registered only once, however many threads ask.
    static std::once_flag once;
    std::call_once(once, [] {
        underlying = sqlite3_vfs_find(nullptr);
        // A copy of the default layer, so every call but xOpen goes to it unchanged.
        gatherVfs = *underlying;
        gatherVfs.pNext = nullptr;
        gatherVfs.zName = "polvane-gather";
        // Room for GatherFile followed by the underlying file, as xOpen lays them out.
        gatherVfs.szOsFile = int(sizeof(GatherFile)) + underlying->szOsFile;
        gatherVfs.xOpen = xOpen;
        // 0: not made the default, so only files opened with this name use it.
        sqlite3_vfs_register(&gatherVfs, 0);
    });
    return gatherVfs.zName;
}

std::shared_ptr<WrittenPages> Track(sqlite3 *db)
{
    sqlite3_file *file = nullptr;
    // Only a main file using one of this layer's tables has a GatherFile behind it.
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file
        || (file->pMethods != &gatherMethods && file->pMethods != &gatherMethodsV1))
        return nullptr;
    GatherFile *f = of(file);
    // Repeated calls share one record; pages written before the first call are not in it.
    if (!f->pages)
        f->pages = new std::shared_ptr<WrittenPages>(std::make_shared<WrittenPages>());
    return *f->pages;
}

QString Compare(const QString &file, const WrittenPages &pages)
{
    if (!Comparable(pages))
        return QStringLiteral("страницы копии не сверены");
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("копия не читается: %1").arg(in.errorString());
    const qint64 pageSize = pages.pageSize;
    const qint64 size = in.size();
    // A size that is not whole pages can hold no page exactly where it belongs.
    if (size % pageSize)
        return QStringLiteral("размер копии %1 байт не кратен странице").arg(size);
    const size_t count = size_t(size / pageSize);
    // Too few pages fails here; extra pages have sum 0 and fail below as unwritten.
    if (count < pages.sums.size())
        return QStringLiteral("в копии %1 страниц из %2").arg(count).arg(pages.sums.size());
    // Each page of bytes read from the file at page first on.
    const auto comparePages = [&](const char *bytes, qint64 length, size_t first) -> QString {
        size_t page = first;
        for (qint64 at = 0; at < length; at += pageSize, ++page) {
            const quint64 written = page < pages.sums.size() ? pages.sums[page] : 0;
            if (!written) {
                // Example: with 4096-byte pages the locking byte falls on page index 262144, which
                // may stay unwritten. Reported numbers are 1-based.
                if (qint64(page) * pageSize == LockingByte)
                    continue;
                return QStringLiteral("страница %1 копии не записана").arg(page + 1);
            }
            if (pageSum(bytes + at, int(pageSize)) != written)
                return QStringLiteral("страница %1 копии не та, что передана на запись").arg(page + 1);
        }
        return {};
    };
    // Through a memory map where there is room for one, else in pieces.
    if (const uchar *map = size > 0 ? in.map(0, size) : nullptr) {
        const QString differs = comparePages(reinterpret_cast<const char *>(map), size, 0);
        in.unmap(const_cast<uchar *>(map));
        return differs;
    }
    // 4 MiB of pages per read, at least one: 1024 pages of 4096 bytes, 64 pages of 65536.
    const qint64 chunkPages = qMax<qint64>(1, (4 << 20) / pageSize);
    QByteArray chunk;
    // page advances by the pages actually read; an empty or partial-page read ends the comparison.
    for (size_t page = 0; page < count; page += size_t(chunk.size() / pageSize)) {
        chunk = in.read(chunkPages * pageSize);
        if (chunk.isEmpty() || chunk.size() % pageSize)
            return QStringLiteral("копия не читается: %1").arg(in.errorString());
        const QString differs = comparePages(chunk.constData(), chunk.size(), page);
        if (!differs.isEmpty())
            return differs;
    }
    return {};
}

bool Comparable(const WrittenPages &pages)
{
    // pageSize 0 means no whole page was ever written, so nothing can be compared.
    return !pages.irregular && pages.pageSize;
}

void SetFaultForTests(Fault fault)
{
    // Used only by xOpen of the next gathered main file, which takes it and clears it.
    nextFault = int(fault);
}

} // namespace polvane::storegather
