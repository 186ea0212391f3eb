/*
 * Tests the Registrar's store upkeep jobs on every engine: clearing the register, dumping a server
 * store with pg_dump, proposing and deleting old readings, editing system values and renaming
 * streets. CopyTest then works on SQLite store files in a temporary folder. It covers copying into
 * folders, preparing and swapping in a restored store, and archiving while another connection
 * writes. It also checks that a damaged or wrongly written copy never replaces a good archive. The
 * copy, dump and delete calls take a JobControl whose progress callback lets a case act between
 * steps, and each call reports failure through its error string.
 */
#include "common/store/storecopy.h"
#include "common/store/storegather.h"
#include "registrar/maintenance/upkeep.h"
#include "store_fixture.h"

#include "platform/shell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace registrar::upkeep;
using polvane::Store;
using polvane::test::DefaultStoreTest;

namespace {

// An empty fixture that only gives the engine-parameterised cases a name.
class UpkeepTest : public DefaultStoreTest
{
};

namespace {
// Nobody but the owner may read, write or enter it (where the system has
// such permissions).
bool ownerOnly(const QString &path)
{
#ifdef Q_OS_UNIX
    // The group and other read, write and execute bits; if any of them is set, the path is not
    // private to its owner.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    return QFileInfo::exists(path) && !(QFileInfo(path).permissions() & others);
#else
    // Without Unix permissions, only existence can be checked.
    return QFileInfo::exists(path);
#endif
}
} // namespace

TEST_P(UpkeepTest, ClearEmptiesTheRegisterAndCollectedDataOnly)
{
    // One row in each kind of table, so emptying can be told from keeping.
    exec("INSERT INTO account(account_id,street) VALUES(1,'Липовая')");
    exec("INSERT INTO unit(unit_id,number_,type_id) VALUES(1,7,9)");
    exec("INSERT INTO point(point_id,name) VALUES(1,'Липовая 1')");
    exec("INSERT INTO bearing(point_id) VALUES(1)");
    exec("INSERT INTO tamper(account_id,unit_id,date_fix) VALUES(1,1,'2024-01-02')");
    exec("INSERT INTO last_kr(account_id,unit_id,date_m) VALUES(1,1,'2024-01-02')");
    exec("INSERT INTO balance(balance_id,name) VALUES(1,'Север')");
    exec("INSERT INTO system_info(system_id,system_name,system_value) VALUES(1,'Район','Заречный')");
    // The meter types are counted before clearing, since they must survive it unchanged.
    const int types = db->scalar("SELECT COUNT(*) FROM type_unit").toInt();
    QString error;
    ASSERT_TRUE(ClearStore(*db, &error)) << error.toStdString();
    // Every table that ClearedTables names must end empty, while type_unit and system_info keep
    // their rows.
    for (const QString &table : ClearedTables())
        EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM " + table).toInt(), 0) << table.toStdString();
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM type_unit").toInt(), types);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM system_info").toInt(), 1);
}

// The dump program's command line carries no password and no shell text.
TEST(ServerDump, ArgumentsKeepThePasswordOutOfTheCommandLine)
{
    QStringList env;
    // The connection string is semicolon-separated key=value pairs, here with a password that
    // contains a space and a user name that contains an apostrophe.
    const QStringList args = DumpArguments("host=db.example;port=5433;dbname=учёт;user=o'neil;password=s3cret x", "/tmp/a b.pgdump", &env);
    // Everything but the password becomes one --dbname value of space-separated key='value' items,
    // with the apostrophe escaped by a backslash. --no-password keeps pg_dump from asking for one.
    EXPECT_EQ(args, QStringList({"--format=custom", "--no-password", "--file=/tmp/a b.pgdump",
                                 "--dbname=host='db.example' port='5433' dbname='учёт' user='o\\'neil'"}));
    // The password goes into the environment entry handed back through env, whole and with its
    // space.
    EXPECT_EQ(env, QStringList({"PGPASSWORD=s3cret x"}));
    EXPECT_FALSE(args.join(' ').contains("s3cret"));
}

TEST_P(UpkeepTest, ServerStoreIsDumpedIntoAFolder)
{
    // Only a PostgreSQL store has a server to dump.
    if (db->engine() != Store::Engine::PostgreSQL)
        GTEST_SKIP() << "a server store only";
    exec("INSERT INTO account(account_id,street) VALUES(1,'Каштановая')");
    QTemporaryDir dir;
    const QString dest = dir.filePath("copy");
    QDir().mkpath(dest);
    // A file the dump must leave in place.
    QFile notes(dest + "/notes.txt");
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("keep me");
    notes.close();
    const QString connection = db->location().connection;
    JobControl control;
    QString error;
    // No dump program: the message, nothing written.
    EXPECT_FALSE(DumpServerStore(connection, dest, &control, &error, false, dir.filePath("no-such-program")));
    EXPECT_EQ(error, NoDumpProgramText());
    EXPECT_EQ(QDir(dest).entryList(QDir::Files), QStringList({"notes.txt"}));
    // The remaining steps need the real program.
    if (polvane::FindServerProgram("pg_dump").isEmpty())
        GTEST_SKIP() << "pg_dump not installed";
    // Made twice: the second replaces the first; other files stay.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(DumpServerStore(connection, dest, &control, &error)) << error.toStdString();
        // In both rounds the dump lands as polvane.pgdump beside notes.txt.
        EXPECT_EQ(QDir(dest).entryList(QDir::Files), QStringList({"notes.txt", "polvane.pgdump"}));
    }
    // The dump holds the store's data, so it must be private to its owner.
    EXPECT_TRUE(ownerOnly(dest + "/polvane.pgdump"));
    QFile dump(dest + "/polvane.pgdump");
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    // The pg_dump custom format begins with these five bytes.
    EXPECT_EQ(dump.read(5), QByteArray("PGDMP"));
    const qint64 size = dump.size();
    dump.close();
    // A failing dump (no such database) says why and leaves the old copy.
    QString bad = connection;
    // Only the database name changes, to one that does not exist.
    bad.replace(QRegularExpression("dbname=[^;]*"), "dbname=polvane_no_such_db");
    EXPECT_FALSE(DumpServerStore(bad, dest, &control, &error));
    EXPECT_TRUE(error.contains("polvane_no_such_db")) << error.toStdString();
    EXPECT_EQ(QDir(dest).entryList(QDir::Files), QStringList({"notes.txt", "polvane.pgdump"}));
    // The size is the same as before: the failed run left the earlier dump as it was.
    EXPECT_EQ(QFileInfo(dest + "/polvane.pgdump").size(), size);
    // The archive folder only for the archive.
    EXPECT_FALSE(DumpServerStore(connection, ArchiveFolder(), &control, &error));
}

TEST_P(UpkeepTest, OldDataProposalAndInclusiveBounds)
{
    struct Row
    {
        const char *date;
        bool deleted;
    };
    const Row rows[] = {{"2019-03-12", true}, {"2019-07-01", true}, {"2019-12-31", true},
                        {"2020-01-01", false}, {"2023-06-05", false}};
    // The metering rows get unit ids 7, 14, 21 and so on, and the additional_info rows get 6, 9,
    // 12 and so on: one row of each per date.
    int unit = 1;
    for (const Row &r : rows) {
        ASSERT_TRUE(db->exec("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) "
                             "VALUES(1,:u,:d,'10:00:00.000',0,1.5)",
                             {{"u", unit++ * 7}, {"d", QDate::fromString(r.date, Qt::ISODate)}}));
        ASSERT_TRUE(db->exec("INSERT INTO additional_info(unit_id,date_m,time_m) VALUES(:u,:d,'10:00:00.000')",
                             {{"u", unit * 3}, {"d", QDate::fromString(r.date, Qt::ISODate)}}));
    }
    QString error;
    const auto spans = ReadSpans(*db, &error);
    ASSERT_TRUE(spans) << error.toStdString();
    // Two spans, one per table; the first covers the readings, all five rows, and ends at the
    // newest date.
    ASSERT_EQ(spans->size(), 2);
    EXPECT_EQ(spans->at(0).caption, "показания");
    EXPECT_EQ(spans->at(0).count, 5);
    EXPECT_EQ(spans->at(0).last, QDate(2023, 6, 5));
    // The proposed range runs from the oldest date to 2019-12-31, which leaves the 2020 and 2023
    // rows.
    const auto range = ProposeRange(*spans);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->first, QDate(2019, 3, 12));
    EXPECT_EQ(range->second, QDate(2019, 12, 31));

    JobControl control;
    const auto deleted = DeleteOld(*db, range->first, range->second, &control, &error);
    ASSERT_TRUE(deleted) << error.toStdString();
    // Three dates in range times two tables gives six rows, counting the rows on both end dates.
    EXPECT_EQ(*deleted, 6);
    for (const Row &r : rows) {
        const QDate d = QDate::fromString(r.date, Qt::ISODate);
        EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM metering WHERE date_m = :d", {{"d", d}}).toInt(), r.deleted ? 0 : 1) << r.date;
        EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM additional_info WHERE date_m = :d", {{"d", d}}).toInt(), r.deleted ? 0 : 1)
            << r.date;
    }
    // With no spans there is no proposal.
    EXPECT_FALSE(ProposeRange({}));
}

TEST_P(UpkeepTest, SystemDescriptionKeepsIdsAndHidesTheLockRow)
{
    exec("INSERT INTO system_info(system_id,system_name,system_value) VALUES(7,'Район','Заречный')");
    exec("INSERT INTO system_info(system_id,system_name,system_value) VALUES(1,'Сеть','Восточная')");
    exec("INSERT INTO system_info(system_id,system_name,system_value) VALUES(2,'lock','secret')");
    exec("INSERT INTO system_info(system_id,system_name,system_value) VALUES(5,'Участок','3')");
    QString error;
    // Rows come back ordered by id whatever the insert order, and the row named lock is left out.
    const auto rows = ReadSystemInfo(*db, &error);
    ASSERT_TRUE(rows) << error.toStdString();
    QStringList seen;
    for (const SystemRow &r : *rows)
        seen << QString::number(r.id) + "=" + r.value;
    EXPECT_EQ(seen, QStringList({"1=Восточная", "5=3", "7=Заречный"}));
    // The write changes only the value of the given id; the lock row keeps its value.
    ASSERT_TRUE(WriteSystemValue(*db, 5, "4", &error));
    EXPECT_EQ(db->scalar("SELECT system_value FROM system_info WHERE system_id = 5").toString(), "4");
    EXPECT_EQ(db->scalar("SELECT system_value FROM system_info WHERE system_id = 2").toString(), "secret");
    // The lock row's id is refused.
    EXPECT_FALSE(WriteSystemValue(*db, LockRowId, "x", &error));
}

TEST_P(UpkeepTest, StreetsRenameAndPointInfo)
{
    exec("INSERT INTO account(account_id,street,house) VALUES(1,'Липовая','1')");
    exec("INSERT INTO account(account_id,street,house) VALUES(2,'Липовая ул.','2')");
    QString error;
    // A new name of spaces only is refused.
    EXPECT_FALSE(RenameStreet(*db, "Липовая ул.", "  ", &error));
    // Renaming onto an existing street merges the two, so the list holds one street.
    ASSERT_TRUE(RenameStreet(*db, "Липовая ул.", "Липовая", &error)) << error.toStdString();
    EXPECT_EQ(*Streets(*db, &error), QStringList({"Липовая"}));

    exec("INSERT INTO type_unit(type_id,name,possibility) VALUES(9101,'Тип Б',0)");
    // A second meter type, for meter 32 on the same point.
    exec("INSERT INTO type_unit(type_id,name,possibility) VALUES(9102,'Служебный',32768)");
    exec("INSERT INTO unit(unit_id,number_,type_id) VALUES(31,42,9101)");
    exec("INSERT INTO unit(unit_id,number_,type_id) VALUES(32,43,9102)");
    exec("INSERT INTO account_electro(account_id,unit_id) VALUES(1,31)");
    exec("INSERT INTO account_electro(account_id,unit_id) VALUES(1,32)");
    exec("INSERT INTO task(account_id,unit_id,date_m,time_m,operation) VALUES(1,31,'2024-02-03','10:00:00.000',1)");
    const auto info = ReadPointInfo(*db, 1, &error);
    ASSERT_TRUE(info) << error.toStdString();
    // Only meter 31 is listed; meter 32, whose type has possibility 32768, is left out.
    ASSERT_EQ(info->size(), 1);
    // The number is padded to six digits before the type name, and the task date reads as
    // day.month.year.
    EXPECT_EQ(info->at(0).meter, "000042 Тип Б");
    EXPECT_EQ(info->at(0).lastTask, "03.02.2024");
}

// Each UpkeepTest case runs on every engine; ServerDump and CopyTest are not parameterised.
INSTANTIATE_TEST_SUITE_P(Engines, UpkeepTest, polvane::test::storeEngines(), polvane::test::storeEngineName);

// Copies of a store file, on stores of their own.
class CopyTest : public ::testing::Test
{
protected:
    // Each case gets a new store file in its own temporary folder, holding account 1 on
    // Каштановая.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        live = dir.filePath("live");
        QString error;
        store = Store::createAt(live, &error);
        ASSERT_TRUE(store) << error.toStdString();
        ASSERT_TRUE(store->exec("INSERT INTO account(account_id,street) VALUES(1,'Каштановая')"));
    }
    // Writes raw bytes, creating the parent folders first.
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Opens the store in a folder and reads account 1's street; a failure to open comes back as
    // text, so the failed comparison shows the reason.
    static QString streetIn(const QString &folder)
    {
        QString error;
        auto s = Store::openFolder(folder, &error);
        if (!s)
            return "error: " + error;
        return s->scalar("SELECT street FROM account WHERE account_id = 1").toString();
    }

    // Declared before store, so members are destroyed in reverse order and the store is closed
    // before the temporary folder is removed.
    QTemporaryDir dir;
    QString live;
    std::unique_ptr<Store> store;
};

TEST_F(CopyTest, CopyIntoFolders)
{
    struct Case
    {
        const char *name;
        std::function<QString()> prepare; // returns the destination
        bool ok;
    };
    // Destinations are prepared in order inside the loop. The refused ones are the live store's
    // own folder and the archive folder, since the archive flag is not passed here.
    const Case cases[] = {
        {"empty folder", [&] { QDir().mkpath(dir.filePath("empty")); return dir.filePath("empty"); }, true},
        {"missing folder", [&] { return dir.filePath("new/inner"); }, true},
        {"folder with other files",
         [&] {
             writeFile(dir.filePath("other/notes.txt"), "keep me");
             return dir.filePath("other");
         },
         true},
        {"old store with a stale journal",
         [&] {
             // An older store with its own row and a journal file of filler bytes; the copy must
             // read back Каштановая, not the old row.
             QString error;
             { auto old = Store::createAt(dir.filePath("old"), &error); old->exec("INSERT INTO account(account_id,street) VALUES(1,'Старая')"); }
             writeFile(dir.filePath("old/polvane.db-wal"), QByteArray(4096, '\x5a'));
             return dir.filePath("old");
         },
         true},
        {"the store's own folder", [&] { return live; }, false},
        {"the archive folder", [&] { QDir().mkpath(ArchiveFolder()); return ArchiveFolder(); }, false},
    };
    for (const Case &c : cases) {
        const QString dest = c.prepare();
        JobControl control;
        QString error;
        // Success must match the case, and a failure prints its reason.
        EXPECT_EQ(CopyStore(live, dest, &control, &error), c.ok) << c.name << ": " << error.toStdString();
        if (c.ok) {
            EXPECT_EQ(streetIn(dest), "Каштановая") << c.name;
            // Nothing but the store itself and what was there before.
            QStringList files = QDir(dest).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
            // With the store files set aside, anything left other than notes.txt is a file the
            // copy left of its own.
            files.removeAll("polvane.db");
            files.removeAll("polvane.db-wal");
            files.removeAll("polvane.db-shm");
            EXPECT_TRUE(files.isEmpty() || files == QStringList{"notes.txt"}) << c.name << ": " << files.join(",").toStdString();
        } else {
            EXPECT_FALSE(error.isEmpty()) << c.name;
        }
    }
    // The other files of that folder are untouched.
    QFile notes(dir.filePath("other/notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
    EXPECT_EQ(notes.readAll(), "keep me");
    // The archive copy itself may be made.
    JobControl control;
    QString error;
    EXPECT_TRUE(CopyStore(live, ArchiveFolder(), &control, &error, true)) << error.toStdString();
    // HasArchive reports the copy just made.
    EXPECT_TRUE(HasArchive());
}

TEST_F(CopyTest, RestoreWaitsForTheStoreToBeFreeAndRefusesGarbage)
{
    const QString archive = dir.filePath("copy");
    JobControl control;
    QString error;
    // The copy keeps the original street; the live store then changes, so a restore is visible.
    ASSERT_TRUE(CopyStore(live, archive, &control, &error)) << error.toStdString();
    ASSERT_TRUE(store->exec("UPDATE account SET street = 'Изменённая'"));

    // Another program (here: this test's connection) has the store open.
    QString incoming;
    // Preparing the incoming copy works even while the store is open; only the swap is refused.
    ASSERT_TRUE(PrepareIncoming(archive, live, &control, &incoming, &error)) << error.toStdString();
    EXPECT_FALSE(SwapIncoming(incoming, live, &error));
    EXPECT_TRUE(error.contains("используется другой программой")) << error.toStdString();
    EXPECT_EQ(store->scalar("SELECT street FROM account").toString(), "Изменённая");
    // The refused swap also removes the incoming copy.
    EXPECT_FALSE(QFileInfo::exists(incoming));

    // Closing the test's own connection frees the store.
    store.reset();
    ASSERT_TRUE(PrepareIncoming(archive, live, &control, &incoming, &error)) << error.toStdString();
    ASSERT_TRUE(SwapIncoming(incoming, live, &error)) << error.toStdString();
    // The restored store reads the archived street again.
    EXPECT_EQ(streetIn(live), "Каштановая");

    // A file that is not a store, and the store's own folder, are refused.
    writeFile(dir.filePath("garbage/polvane.db"), QByteArray("not a store at all").repeated(300));
    EXPECT_FALSE(PrepareIncoming(dir.filePath("garbage"), live, &control, &incoming, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(PrepareIncoming(live, live, &control, &incoming, &error));
    EXPECT_FALSE(PrepareIncoming(dir.filePath("nothing"), live, &control, &incoming, &error));
    EXPECT_EQ(streetIn(live), "Каштановая");
    // None of the attempts leaves an incoming folder in the live folder.
    EXPECT_FALSE(QDir(live).exists(".polvane-incoming"));
}

TEST_F(CopyTest, ArchiveDuringInsertsIsOneConsistentMoment)
{
    // Fills 1998 more Каштановая rows before copying, 1999 in all.
    for (int i = 2; i < 2000; ++i)
        ASSERT_TRUE(store->exec("INSERT INTO account(account_id,street) VALUES(:i,'Каштановая')", {{"i", i}}));
    JobControl control;
    int steps = 0;
    // Another connection writes between the copy's steps.
    control.progress = [&](qint64, qint64, const QString &) {
        // Each of the first five progress calls inserts one Поздняя row from the test's connection
        // while the copy runs.
        if (steps++ < 5)
            store->exec("INSERT INTO account(account_id,street) VALUES(:i,'Поздняя')", {{"i", 5000 + steps}});
    };
    QString error;
    QDir(ArchiveFolder()).removeRecursively(); // made here, not by an earlier case
    ASSERT_TRUE(CopyStore(live, ArchiveFolder(), &control, &error, true)) << error.toStdString();
    // The archive holds the meter keys: its folder and file are the owner's alone.
    EXPECT_TRUE(ownerOnly(ArchiveFolder()));
    EXPECT_TRUE(ownerOnly(QDir(ArchiveFolder()).filePath(Store::fileName())));
    auto copy = Store::openFolder(ArchiveFolder(), &error);
    ASSERT_TRUE(copy) << error.toStdString();
    QString problem;
    // The copy must pass the store's quick check despite the writes made during copying, and hold
    // all 1999 rows written before it.
    EXPECT_TRUE(copy->quickCheck(&problem)) << problem.toStdString();
    EXPECT_EQ(copy->scalar("SELECT COUNT(*) FROM account WHERE street = 'Каштановая'").toInt(), 1999);
}

TEST_F(CopyTest, CopyOfAStoreOfManyPiecesHasTheSamePages)
{
    // Tens of megabytes: the copy is written in many pieces, more than wait
    // for the writing thread at once.
    ASSERT_TRUE(store->exec("CREATE TABLE filler(b BLOB)"));
    // 10000 blobs of 3000 to 4999 bytes each, well over the 30 MiB asserted below.
    ASSERT_TRUE(store->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
                            "INSERT INTO filler(b) SELECT randomblob(3000 + i % 2000) FROM n"))
        << store->lastError().toStdString();
    // Moves every page into the main file, so the file compared below holds the whole store.
    ASSERT_TRUE(store->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    const int pageSize = store->scalar("PRAGMA page_size").toInt();
    JobControl control;
    QString error;
    const QString dest = dir.filePath("copy");
    ASSERT_TRUE(CopyStore(live, dest, &control, &error)) << error.toStdString();
    QFile a(Store::filePath(live)), b(Store::filePath(dest));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    // 30 << 20 is 30 MiB.
    ASSERT_GT(a.size(), 30 << 20);
    ASSERT_EQ(a.size(), b.size());
    // Every page but the first (whose header counts changes) as in the store.
    a.seek(pageSize);
    b.seek(pageSize);
    qint64 at = pageSize;
    while (!a.atEnd()) {
        const QByteArray x = a.read(1 << 20), y = b.read(1 << 20);
        ASSERT_EQ(x, y) << "differs in the megabyte from " << at;
        at += x.size();
    }
}

TEST_F(CopyTest, ArchiveOfADamagedStoreKeepsTheOldCopy)
{
    // A store in WAL is checked beside its copy; one without, in the copy.
    for (const char *mode : {"wal", "delete"}) {
        const QString folder = dir.filePath(mode);
        QString error;
        auto s = Store::createAt(folder, &error);
        ASSERT_TRUE(s) << error.toStdString();
        ASSERT_TRUE(s->exec("INSERT INTO account(account_id,street) VALUES(1,'Каштановая')"));
        // Sets the journal mode of this round; in WAL mode the store has -wal and -shm files
        // beside it.
        ASSERT_TRUE(s->exec(QStringLiteral("PRAGMA journal_mode=%1").arg(mode)));
        JobControl control;
        // A good archive first, which the damaged copy must not replace.
        ASSERT_TRUE(CopyStore(folder, ArchiveFolder(), &control, &error, true)) << mode << ": " << error.toStdString();
        // Page numbers start at 1, so the root page begins at (root - 1) * pageSize; the two bytes
        // below go at offset 3 within it.
        const int root = s->scalar("SELECT rootpage FROM sqlite_master WHERE name = 'account'").toInt();
        const int pageSize = s->scalar("PRAGMA page_size").toInt();
        // The store is closed before its file is edited.
        s.reset();
        {
            // The table's page claims more cells than it can hold; the store
            // still opens and its schema reads.
            QFile f(Store::filePath(folder));
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.seek(qint64(root - 1) * pageSize + 3));
            f.write(QByteArray("\xff\xff", 2));
        }
        // Archiving the damaged store fails, and the message calls the store damaged (повреждена).
        EXPECT_FALSE(CopyStore(folder, ArchiveFolder(), &control, &error, true)) << mode;
        EXPECT_TRUE(error.contains("повреждена")) << mode << ": " << error.toStdString();
        // The earlier archive still opens and reads its street.
        EXPECT_EQ(streetIn(ArchiveFolder()), "Каштановая") << mode;
        QStringList left = QDir(ArchiveFolder()).entryList(QDir::Files | QDir::Hidden);
        left.removeAll("polvane.db-wal");
        left.removeAll("polvane.db-shm");
        // Apart from journal files, only the store file stays in the archive folder, so no partial
        // copy is left.
        EXPECT_EQ(left, QStringList{"polvane.db"}) << mode;
    }
}

TEST_F(CopyTest, ArchiveWrittenWrongKeepsTheOldCopy)
{
    JobControl control;
    QString error;
    // A first archive that reads Каштановая.
    ASSERT_TRUE(CopyStore(live, ArchiveFolder(), &control, &error, true)) << error.toStdString();
    // Megabytes of rows: the copy is written in many pieces.
    ASSERT_TRUE(store->exec("CREATE TABLE filler(b BLOB)"));
    ASSERT_TRUE(store->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                            "INSERT INTO filler(b) SELECT randomblob(3000) FROM n"));
    // After this change the live store differs from the archive, so a replaced archive would read
    // Новая.
    ASSERT_TRUE(store->exec("UPDATE account SET street = 'Новая'"));
    using polvane::storegather::Fault;
    for (const Fault fault : {Fault::MangleOnePage, Fault::DropOnePiece}) {
        // Each fault is switched on for a single copy and reset straight after it, so later copies
        // in this and other cases run without it.
        polvane::storegather::SetFaultForTests(fault);
        EXPECT_FALSE(CopyStore(live, ArchiveFolder(), &control, &error, true)) << int(fault);
        polvane::storegather::SetFaultForTests(Fault::None);
        // The message says the archive was written with an error (записана с ошибкой).
        EXPECT_TRUE(error.contains("записана с ошибкой")) << int(fault) << ": " << error.toStdString();
        EXPECT_EQ(streetIn(ArchiveFolder()), "Каштановая") << int(fault);
        QStringList left = QDir(ArchiveFolder()).entryList(QDir::Files | QDir::Hidden);
        left.removeAll("polvane.db-wal");
        left.removeAll("polvane.db-shm");
        EXPECT_EQ(left, QStringList{"polvane.db"}) << int(fault);
    }
    // With no fault the same copy succeeds, and the archive now reads Новая.
    ASSERT_TRUE(CopyStore(live, ArchiveFolder(), &control, &error, true)) << error.toStdString();
    EXPECT_EQ(streetIn(ArchiveFolder()), "Новая");
}

} // namespace
