#include "common/store/store.h"
#include "common/store/storeinsert.h"
#include "common/store/storelease.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using polvane::Store;
using polvane::StoreWriterLease;

namespace {

// Two workstations on one network folder: the first to open writes, the
// other reads only and is told who writes; a lease left behind goes stale.
class WriterLeaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QString error;
        ASSERT_TRUE(Store::createAt(folder(), &error)) << error.toStdString();
        StoreWriterLease::setEverywhere(true);
    }
    void TearDown() override { StoreWriterLease::setEverywhere(false); }
    QString folder() const { return dir.filePath("store"); }
    QString leaseFile() const { return QDir(folder()).filePath(StoreWriterLease::fileName()); }
    // Another workstation's lease, last renewed secondsAgo.
    void foreignLease(int secondsAgo)
    {
        QFile f(leaseFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("bureau-2, anna, Registrar\nmark\n");
        f.close();
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-secondsAgo), QFileDevice::FileModificationTime));
    }
    QTemporaryDir dir;
};

TEST_F(WriterLeaseTest, OneWorkstationWritesTheOthersRead)
{
    QString error;
    auto writer = Store::openFolder(folder(), &error);
    ASSERT_TRUE(writer) << error.toStdString();
    EXPECT_TRUE(StoreWriterLease::writerElsewhere(folder()).isEmpty());
    EXPECT_TRUE(QFile::exists(leaseFile()));
    // A second connection of the same program shares the lease.
    auto worker = Store::openFolder(folder(), &error);
    ASSERT_TRUE(worker);
    EXPECT_TRUE(StoreWriterLease::writerElsewhere(folder()).isEmpty());
    EXPECT_TRUE(worker->exec("INSERT INTO account(account_id,street) VALUES(1,'Ясеневая')")) << worker->lastError().toStdString();
    worker.reset();
    // Another workstation cannot take it and learns who holds it.
    StoreWriterLease other;
    QString holder;
    EXPECT_FALSE(other.take(folder(), &holder));
    EXPECT_FALSE(holder.isEmpty());
    EXPECT_EQ(holder, StoreWriterLease::holderOf(folder()));
    EXPECT_TRUE(writer->exec("UPDATE account SET street = 'Кленовая'"));
    // Closing gives the lease back.
    writer.reset();
    EXPECT_FALSE(QFile::exists(leaseFile()));
    EXPECT_TRUE(other.take(folder(), &holder));
    other.release();
    EXPECT_FALSE(QFile::exists(leaseFile()));
}

TEST_F(WriterLeaseTest, ForeignLeaseOpensReadOnlyUntilItIsStale)
{
    foreignLease(10);
    QString error;
    auto reader = Store::openFolder(folder(), &error);
    ASSERT_TRUE(reader) << error.toStdString();
    EXPECT_EQ(StoreWriterLease::writerElsewhere(folder()), "bureau-2, anna, Registrar");
    EXPECT_EQ(reader->scalar("SELECT COUNT(*) FROM account").toInt(), 0);
    EXPECT_FALSE(reader->exec("INSERT INTO account(account_id,street) VALUES(1,'Ясеневая')"));
    reader.reset();
    // The other workstation's lease stays with it.
    EXPECT_TRUE(QFile::exists(leaseFile()));
    EXPECT_EQ(StoreWriterLease::holderOf(folder()), "bureau-2, anna, Registrar");

    // Not renewed for longer than the lease lasts: taken over.
    foreignLease(StoreWriterLease::StaleSeconds + 10);
    auto writer = Store::openFolder(folder(), &error);
    ASSERT_TRUE(writer) << error.toStdString();
    EXPECT_TRUE(StoreWriterLease::writerElsewhere(folder()).isEmpty());
    EXPECT_TRUE(writer->exec("INSERT INTO account(account_id,street) VALUES(1,'Ясеневая')")) << writer->lastError().toStdString();
    EXPECT_NE(StoreWriterLease::holderOf(folder()), "bureau-2, anna, Registrar");
}

// Rows in multi-row statements: full batches and the rest, values bound as given.
TEST(StoreRowInserter, FullBatchesAndTheRest)
{
    QTemporaryDir dir;
    QString error;
    auto store = Store::createAt(dir.filePath("store"), &error);
    ASSERT_TRUE(store) << error.toStdString();
    polvane::StoreRowInserter insert(*store, "account", {"account_id", "street", "house"}, 4);
    for (int i = 1; i <= 10; ++i)
        ASSERT_TRUE(insert.add({i, QString("Улица '%1'").arg(i), i % 2 ? QVariant() : QVariant("5")})) << insert.lastError().toStdString();
    EXPECT_EQ(insert.written(), 8);
    ASSERT_TRUE(insert.flush()) << insert.lastError().toStdString();
    EXPECT_EQ(insert.written(), 10);
    EXPECT_EQ(store->scalar("SELECT COUNT(*) FROM account WHERE house IS NULL").toInt(), 5);
    EXPECT_EQ(store->scalar("SELECT street FROM account WHERE account_id = 7").toString(), "Улица '7'");
    EXPECT_FALSE(insert.add({1, "short row"}));
}

} // namespace
