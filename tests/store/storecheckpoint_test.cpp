#include "common/store/store.h"
#include "common/store/storecheckpoint.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using polvane::Store;
using polvane::StoreCheckpointer;

namespace {

constexpr int RowBytes = 4000;
constexpr int RowsPerCommit = 50; // about 55 pages a commit

const char *const FillSql = "INSERT INTO filler(data) SELECT randomblob(4000) FROM "
                            "(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 50) "
                            "SELECT x FROM c)";

qint64 logBytes(const QString &file)
{
    return QFileInfo(file + QStringLiteral("-wal")).size();
}

// A new store of one table whose log is copied every 100 pages.
sqlite3 *newFillerStore(const QString &file, const char *synchronous)
{
    sqlite3 *db = nullptr;
    const QByteArray setup = QByteArray("PRAGMA journal_mode=WAL; PRAGMA synchronous=") + synchronous
        + "; PRAGMA wal_autocheckpoint=100; CREATE TABLE filler(id INTEGER PRIMARY KEY, data BLOB)";
    if (sqlite3_open(file.toUtf8().constData(), &db) != SQLITE_OK
        || sqlite3_exec(db, setup.constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// The log's salts, which change each time the log begins anew.
QByteArray logSalts(const QString &file)
{
    QFile log(file + QStringLiteral("-wal"));
    if (!log.open(QIODevice::ReadOnly) || !log.seek(16))
        return {};
    return log.read(8);
}

int rowsIn(const QString &file)
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *count = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM filler", -1, &count, nullptr) == SQLITE_OK
        && sqlite3_step(count) == SQLITE_ROW)
        rows = sqlite3_column_int(count, 0);
    sqlite3_finalize(count);
    sqlite3_close(db);
    return rows;
}

} // namespace

// The log is copied by the thread, not by the commits; a writer the thread
// cannot keep up with still keeps the log small; every committed row is in
// the store afterwards and the log is gone once the connection closes.
TEST(StoreCheckpoint, LogCopiedOffTheCommitsAndNothingLost)
{
    static_assert(RowBytes * RowsPerCommit > 100 * 1024, "several pages a commit");
    const struct
    {
        const char *name;
        bool waitForCopy; // a writer slower than the copying
    } cases[] = {{"writer waits for each copy", true}, {"writer never waits", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("copy.db"));
        sqlite3 *db = newFillerStore(file, "NORMAL");
        ASSERT_TRUE(db);
        ASSERT_TRUE(StoreCheckpointer::inWalMode(db));
        const int commits = 100; // about 5,500 pages, over 20 MB
        {
            StoreCheckpointer copier(db, file);
            for (int i = 0; i < commits; ++i) {
                ASSERT_EQ(sqlite3_exec(db, FillSql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
                if (c.waitForCopy)
                    copier.waitIdle();
            }
            copier.waitIdle();
            EXPECT_GT(copier.copiesInBackground(), 0);
            if (c.waitForCopy) {
                EXPECT_EQ(copier.copiesOnCommit(), 0);
                // Copied and begun anew every two commits or so.
                EXPECT_LT(logBytes(file), 4 * 100 * 4120);
            } else {
                // Never past eight times the copying size and a commit.
                EXPECT_LT(logBytes(file), (8 * 100 + 60) * 4120);
            }
            // The connection copies on commit again once the thread is gone.
        }
        int logPages = -1, copied = -1;
        ASSERT_EQ(sqlite3_exec(db, FillSql, nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logPages, &copied), SQLITE_OK);
        EXPECT_EQ(logPages, copied);
        EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
        EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral("-wal")));
        EXPECT_EQ(rowsIn(file), (commits + 1) * RowsPerCommit);
    }
}

// A store opened for writing hands its log to the copying thread (the
// connection then reports no copying of its own). Rows written in many commits are all there after
// closing, with no log left.
TEST(StoreCheckpoint, WritableStoreCopiesOffTheCommits)
{
    QTemporaryDir dir;
    QString error;
    {
        auto store = Store::createAt(dir.path(), &error);
        ASSERT_TRUE(store) << qPrintable(error);
        EXPECT_EQ(store->scalar(QStringLiteral("PRAGMA wal_autocheckpoint")).toInt(), 0);
        ASSERT_TRUE(store->exec(QStringLiteral("CREATE TABLE filler(id INTEGER PRIMARY KEY, data BLOB)")));
        for (int i = 0; i < 40; ++i) // over 2,000 pages
            ASSERT_TRUE(store->exec(QString::fromLatin1(FillSql))) << qPrintable(store->lastError());
    }
    const QString file = Store::filePath(dir.path());
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral("-wal")));
    EXPECT_EQ(rowsIn(file), 40 * RowsPerCommit);
}

// A steady writer of small commits, alone and with a reader now and then:
// the log begins anew again and again and stays within a few copying sizes,
// where the thread alone never found the whole log copied when the next
// commit began. Each commit reaches the disk, so the writer goes at the
// disk's pace, as a program's does, rather than faster than any copying.
TEST(StoreCheckpoint, SteadyWriterKeepsTheLogSmall)
{
    const struct
    {
        const char *name;
        int readEvery; // commits between two reads; 0: no reader
    } cases[] = {{"writer alone", 0}, {"a reader now and then", 10}};
    const int commits = 600; // two pages each, some 12 copying sizes
    const int pages = 100;   // the copying size
    for (const auto &c : cases) {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("steady.db"));
        sqlite3 *db = newFillerStore(file, "FULL");
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(db);
        sqlite3_stmt *insert = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO filler(data) VALUES(randomblob(3000))", -1, &insert, nullptr),
                  SQLITE_OK);

        // The reader reads once each time the writer has gone readEvery
        // commits further.
        std::mutex mutex;
        std::condition_variable wake;
        int ticket = 0;
        bool done = false;
        int reads = 0;
        std::thread reader;
        if (c.readEvery > 0)
            reader = std::thread([&] {
                sqlite3 *own = nullptr;
                sqlite3_stmt *latest = nullptr;
                if (sqlite3_open_v2(file.toUtf8().constData(), &own, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK
                    || sqlite3_prepare_v2(own, "SELECT MAX(id) FROM filler", -1, &latest, nullptr) != SQLITE_OK) {
                    sqlite3_close(own);
                    return;
                }
                int seen = 0;
                std::unique_lock<std::mutex> lock(mutex);
                for (;;) {
                    wake.wait(lock, [&] { return done || ticket != seen; });
                    if (done)
                        break;
                    seen = ticket;
                    lock.unlock();
                    if (sqlite3_step(latest) == SQLITE_ROW)
                        ++reads;
                    sqlite3_reset(latest);
                    lock.lock();
                }
                lock.unlock();
                sqlite3_finalize(latest);
                sqlite3_close(own);
            });

        qint64 largest = 0;
        int restarts = 0;
        QByteArray salts;
        {
            StoreCheckpointer copier(db, file);
            for (int i = 1; i <= commits; ++i) {
                if (sqlite3_step(insert) != SQLITE_DONE) {
                    ADD_FAILURE() << sqlite3_errmsg(db);
                    break;
                }
                sqlite3_reset(insert);
                largest = qMax(largest, logBytes(file));
                const QByteArray now = logSalts(file);
                if (!salts.isEmpty() && now != salts)
                    ++restarts;
                salts = now;
                if (c.readEvery > 0 && i % c.readEvery == 0) {
                    std::lock_guard<std::mutex> lock(mutex);
                    ++ticket;
                    wake.notify_one();
                }
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                done = true;
            }
            wake.notify_one();
            if (reader.joinable())
                reader.join();
            copier.waitIdle();
        }
        if (c.readEvery > 0) {
            EXPECT_GT(reads, 0);
        }
        EXPECT_LT(largest, 3 * pages * 4120);
        EXPECT_GT(restarts, 5);
        sqlite3_finalize(insert);
        EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
        EXPECT_EQ(rowsIn(file), commits);
    }
}
