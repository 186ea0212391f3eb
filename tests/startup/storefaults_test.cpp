// The store under faults: what Migrator and a program's start say about a
// damaged, newer, foreign or inaccessible store, and that they leave it as
// it was.
#include "common/startup/programshell.h"
#include "common/startup/startup.h"
#include "common/store/store.h"
#include "common/store/storeschema.h"
#include "platform/settings.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

using namespace polvane;

namespace {

// Reads the whole file. A file that cannot be opened gives an empty array, so a comparison with an
// earlier read shows a difference only if that read had bytes.
QByteArray bytesOf(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncates the file and writes the bytes in its place. ASSERT_TRUE in this void helper ends only
// the helper on failure; gtest still records the failure, and the caller goes on.
void writeBytes(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// While alive, the process runs as an ordinary user, so that file modes
// are obeyed (root may read and write anything). Without root nothing
// changes: the modes already apply.
class AsOrdinaryUser
{
public:
    // Acts only when running as root and a "nobody" account exists; otherwise the process keeps
    // its identity and m_switched stays false.
    AsOrdinaryUser()
    {
        if (getuid() != 0)
            return;
        const passwd *pw = getpwnam("nobody");
        if (!pw)
            return;
        // The group goes first because changing it needs root, which is gone once the user
        // changes. The saved IDs stay 0 so that the destructor may take root back. m_switched is
        // true only if both calls succeed.
        m_switched = setresgid(pw->pw_gid, pw->pw_gid, 0) == 0 && setresuid(pw->pw_uid, pw->pw_uid, 0) == 0;
    }
    // The user is restored before the group for the same reason: setresgid needs the effective
    // user to be root again.
    ~AsOrdinaryUser()
    {
        if (m_switched) {
            [[maybe_unused]] const int u = setresuid(0, 0, 0);
            [[maybe_unused]] const int g = setresgid(0, 0, 0);
        }
    }
    // Gives the user the constructor would switch to, or the current one when not root, so files
    // handed over in SetUp belong to whoever runs the code under test.
    static uid_t uid()
    {
        const passwd *pw = getuid() == 0 ? getpwnam("nobody") : nullptr;
        return pw ? pw->pw_uid : getuid();
    }
    static gid_t gid()
    {
        const passwd *pw = getuid() == 0 ? getpwnam("nobody") : nullptr;
        return pw ? pw->pw_gid : getgid();
    }

private:
    // Guards the restore in the destructor, so a half-failed switch is not undone.
    bool m_switched = false;
};

// An exitCode of -1 marks a run that did not end normally: a timeout or a crash.
struct MigratorRun
{
    int exitCode = -1;
    QString output;
};

// Runs the migrator binary from the build folder and waits up to 60000 ms. A timeout returns the
// default run: exit code -1 and empty output.
MigratorRun runMigrator(const QStringList &args)
{
    QProcess p;
    // Merged channels put standard output and standard error into one stream, so a message is
    // found in output wherever the migrator printed it.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QDir(test::binaryDir()).filePath("bin/polvane-migrator"), args);
    MigratorRun r;
    if (!p.waitForFinished(60000))
        return r;
    // A crash gives -1, so a test expecting exit code 1 does not pass on a crash.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.output = QString::fromUtf8(p.readAll());
    return r;
}

// The first four faults damage the file's content. The last three take away access, and only those
// run the code under test as an ordinary user.
enum class Fault { Garbage, TruncatedLittle, TruncatedHalf, Newer, ReadOnlyFile, ReadOnlyFolder, UnreadableFolder };

struct Case
{
    const char *label;
    Fault fault;
    // Matched with contains, so only this fragment of the message must appear.
    QString expected; // a part of the message
};

// One store folder per case in a folder an ordinary user can reach.
class StoreFaults : public ::testing::TestWithParam<Case>
{
protected:
    // Builds a sound store, then applies the case's fault. before then records the faulted file,
    // and both tests compare against it.
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        // Mode 0705 on the temporary root lets another user pass through it to the store folder.
        QFile::setPermissions(m_root.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                 | QFileDevice::ReadOther | QFileDevice::ExeOther);
        folder = QDir(m_root.path()).filePath("store");
        file = Store::filePath(folder);
        {
            QString error;
            auto store = Store::createAt(folder, &error);
            ASSERT_TRUE(store) << error.toStdString();
            // Enough rows for several pages, so that a cut loses some.
            for (int i = 1; i <= 300; ++i) {
                ASSERT_TRUE(store->exec("INSERT INTO account (account_id, street) VALUES (:id, :s)",
                                        {{"id", i}, {"s", QString("Ольховая аллея %1").arg(i)}}));
            }
            if (GetParam().fault == Fault::Newer) {
                // A version five above the one the program knows makes the store "newer". The same
                // sum appears in the case table, so the expected text matches.
                ASSERT_TRUE(store->exec(QString("PRAGMA user_version = %1").arg(storeschema::SchemaVersion + 5)));
            }
        }
        // Read after the inner block has closed the store, so nothing is still held open when the
        // fault is written.
        const QByteArray good = bytesOf(file);
        ASSERT_GT(good.size(), 8192);
        switch (GetParam().fault) {
        case Fault::Garbage:
            // Same length as the good file, but every byte is 'q', so the file has no valid header
            // at all.
            writeBytes(file, QByteArray(good.size(), 'q'));
            break;
        case Fault::TruncatedLittle:
            // Cutting 300 bytes leaves a length that is no whole number of pages.
            writeBytes(file, good.left(good.size() - 300));
            break;
        case Fault::TruncatedHalf:
            // Keeps half the file, rounded down to whole pages. For example, 45056 bytes gives
            // 22528, then 22528 / 4096 = 5 by integer division, so 20480 bytes remain.
            writeBytes(file, good.left(good.size() / 2 / 4096 * 4096));
            break;
        case Fault::Newer:
            break;
        case Fault::ReadOnlyFile:
            // The file goes to the ordinary user first, so the mode 0444 that follows is what
            // stops that user, the owner, from writing.
            giveToOrdinaryUser();
            QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::ReadOther);
            break;
        case Fault::ReadOnlyFolder:
            giveToOrdinaryUser();
            // Mode 0555 on a folder the ordinary user owns: the file can be reached and read, but
            // nothing new can be created beside it.
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                              | QFileDevice::ExeOther);
            break;
        case Fault::UnreadableFolder:
            // The folder stays with the test's own user, so mode 0700 shuts every other user out,
            // even from listing it.
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            break;
        }
        // Taken after the fault, so the checks compare against the damaged or restricted file, not
        // against the sound one.
        before = bytesOf(file);
    }

    // Gives the owner full rights on the folder again, so the temporary root can delete its
    // contents at the end.
    void TearDown() override
    {
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Picks the cases that must run as the ordinary user for their file modes to have any effect.
    static bool aboutAccess(Fault f)
    {
        return f == Fault::ReadOnlyFile || f == Fault::ReadOnlyFolder || f == Fault::UnreadableFolder;
    }

    // chown to another user needs root. Without root, uid() and gid() return the test's own IDs,
    // so the call changes nothing and still returns 0.
    void giveToOrdinaryUser()
    {
        for (const QString &path : {folder, file})
            ASSERT_EQ(chown(path.toLocal8Bit().constData(), AsOrdinaryUser::uid(), AsOrdinaryUser::gid()), 0);
    }

    QString folder;
    QString file;
    QByteArray before;

private:
    // Declared last, so it is destroyed first and removes the tree after TearDown has restored the
    // folder's rights.
    QTemporaryDir m_root{QDir::tempPath() + "/polvane-faults-XXXXXX"};
};

// Both the plain upgrade and the install run must exit with 1 and name the fault. The store's
// bytes must be unchanged, and no .bak copy may be left beside it.
TEST_P(StoreFaults, MigratorRefusesAndLeavesTheStore)
{
    MigratorRun upgrade, install;
    {
        // Held in an optional so that the switch happens only for access faults and is undone at
        // the closing brace, before the root-side reads in the checks.
        std::optional<AsOrdinaryUser> user;
        if (aboutAccess(GetParam().fault))
            user.emplace();
        upgrade = runMigrator({"--quiet", "--store", folder});
        install = runMigrator({"--quiet", "--install", "--store", folder});
    }
    EXPECT_EQ(upgrade.exitCode, 1);
    EXPECT_TRUE(upgrade.output.contains(GetParam().expected)) << upgrade.output.toStdString();
    // Guards against a run that reports both the refusal and an upgrade.
    EXPECT_FALSE(upgrade.output.contains("БД обновлена")) << upgrade.output.toStdString();
    EXPECT_EQ(install.exitCode, 1) << install.output.toStdString();
    EXPECT_TRUE(install.output.contains(GetParam().expected)) << install.output.toStdString();
    EXPECT_EQ(bytesOf(file), before);
    // Any .bak copy would mean the migrator began an upgrade before it refused.
    EXPECT_TRUE(QDir(folder).entryList({"*.bak"}, QDir::Files).isEmpty());
}

TEST_P(StoreFaults, ProgramStartRefusesAndLeavesTheStore)
{
    // The setting points the program's start at this case's folder. It is removed at the end so
    // that later tests find no path.
    openSettings()->setValue("DbPath", folder);
    const StoreChoice choice = findStore();
    ASSERT_EQ(choice.location.folder, folder);
    QString error;
    {
        std::optional<AsOrdinaryUser> user;
        if (aboutAccess(GetParam().fault))
            user.emplace();
        // Opened and released inside the scope, so the open and the close both happen as the
        // ordinary user.
        auto store = openChosenStore(choice, &error);
        EXPECT_FALSE(store);
    }
    EXPECT_TRUE(error.contains(GetParam().expected)) << error.toStdString();
    EXPECT_EQ(bytesOf(file), before);
    openSettings()->remove("DbPath");
}

// Both truncation cases expect the same "damaged" text. The newer case builds its text from the
// same sum as SetUp, so it carries that exact version number.
const Case Cases[] = {
    {"Garbage", Fault::Garbage, "не является хранилищем"},
    {"TruncatedByAFewHundredBytes", Fault::TruncatedLittle, "повреждено"},
    {"TruncatedByHalf", Fault::TruncatedHalf, "повреждено"},
    {"NewerVersion", Fault::Newer, QString("версия структуры %1").arg(storeschema::SchemaVersion + 5)},
    {"ReadOnlyFile", Fault::ReadOnlyFile, "только для чтения: нет права записи в файл"},
    {"ReadOnlyFolder", Fault::ReadOnlyFolder, "только для чтения: нет права записи в папку"},
    {"UnreadableFolder", Fault::UnreadableFolder, "Нет права чтения папки хранилища"},
};

// The labels become test names, so each label must contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(States, StoreFaults, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.label); });

// Another program copying the log into the store file has written the new
// first page (with the larger page count) but not yet the pages after it:
// the store is sound (the log holds those pages) and opens with every row.
TEST(StoreIntegrity, FileShortWhileTheLogIsCopiedOpens)
{
    // Simulates another program that has written a log's worth of pages, then copies only the new
    // page 1 into the store file.
    const QString folder = QDir(test::sandboxDir()).filePath("log-being-copied");
    ASSERT_TRUE(Store::createAt(folder));
    const QString file = Store::filePath(folder);
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &other), SQLITE_OK);
    // In WAL mode with automatic checkpoints off, every insert stays in the -wal file. The main
    // file keeps its old, smaller size until the copy by hand below.
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; BEGIN", nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (int i = 1; i <= 3000; ++i) {
        const QByteArray sql =
            QStringLiteral("INSERT INTO account (account_id, street, house) VALUES (%1, 'Рябиновая аллея', '%1')")
                .arg(i)
                .toUtf8();
        ASSERT_EQ(sqlite3_exec(other, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);

    // The log's latest first page goes into the file, nothing else.
    const QByteArray log = bytesOf(file + "-wal");
    const QByteArray head = bytesOf(file).left(100);
    // The SQLite database header stores the page size as a big-endian 16-bit value at bytes 16 and
    // 17.
    const int pageSize = (quint8(head[16]) << 8) | quint8(head[17]);
    const auto be32 = [](const QByteArray &b, qsizetype at) {
        return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) | (quint32(quint8(b[at + 2])) << 8)
            | quint32(quint8(b[at + 3]));
    };
    QByteArray firstPage;
    // Log frames begin after the 32-byte log header. Each frame is a 24-byte header followed by
    // one page, and the header opens with the page number. The loop keeps the last frame for page
    // 1, its newest version, and stops before any partial frame.
    for (qsizetype at = 32; at + 24 + pageSize <= log.size(); at += 24 + pageSize)
        if (be32(log, at) == 1)
            firstPage = log.mid(at + 24, pageSize);
    ASSERT_EQ(firstPage.size(), pageSize);
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_EQ(f.write(firstPage), pageSize);
        // Bytes 28 to 31 of page 1 hold the database's size in pages. The file is shorter than
        // that size times the page size, which is the state being tested.
        ASSERT_LT(f.size(), qint64(be32(firstPage, 28)) * pageSize); // short of what its header says
    }
    QString error;
    // Opening must succeed and see all 3000 rows, because the pages missing from the file are
    // still in the log.
    auto store = Store::openFolder(folder, &error);
    ASSERT_TRUE(store) << error.toStdString();
    EXPECT_EQ(store->scalar("SELECT COUNT(*) FROM account WHERE account_id > 0").toInt(), 3000);
    // The store is released before the other connection closes, so that connection is the last one
    // and owns the log until the end.
    store.reset();
    sqlite3_close(other);
}

// A store whose pages are damaged inside (the length is right) is found by
// the engine's integrity check before Migrator alters anything.
TEST(StoreIntegrity, MigratorChecksBeforeItAlters)
{
    const QString folder = QDir(test::sandboxDir()).filePath("damaged-inside");
    {
        auto store = Store::createAt(folder);
        ASSERT_TRUE(store);
        for (int i = 1; i <= 400; ++i) {
            ASSERT_TRUE(store->exec("INSERT INTO account (account_id, street) VALUES (:id, :s)",
                                    {{"id", i}, {"s", QString("Липовая %1").arg(i)}}));
        }
        ASSERT_TRUE(store->exec("CREATE INDEX extra_street ON account (street)"));
        // Dropping an index gives the migrator something to upgrade, so it would write if it did
        // not check integrity first.
        ASSERT_TRUE(store->exec("DROP INDEX task_unit_date")); // something to upgrade
    }
    const QString file = Store::filePath(folder);
    QByteArray bytes = bytesOf(file);
    // Overwrite the head of the second page (the root of the first table).
    const int page = 4096;
    // Bytes 4096 to 4195 are the start of the second page for a 4096-byte page size. The file
    // length is unchanged, so only an integrity check can find the damage.
    for (int i = page; i < page + 100; ++i)
        bytes[i] = char(0x5A);
    writeBytes(file, bytes);
    const MigratorRun r = runMigrator({"--quiet", "--store", folder});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.output.contains("повреждено")) << r.output.toStdString();
    // The damaged bytes must survive as they are: the check must run before any change is made.
    EXPECT_EQ(bytesOf(file), bytes);
    EXPECT_TRUE(QDir(folder).entryList({"*.bak"}, QDir::Files).isEmpty());

    // A program's start checks the store when it was not closed cleanly (a
    // journal is left beside it).
    // (In a folder of its own: this process has opened the first one.)
    const QString second = QDir(test::sandboxDir()).filePath("damaged-inside-2");
    // The second store is built from the same damaged bytes, so a successful check here cannot be
    // explained by a cleaner file.
    QDir().mkpath(second);
    writeBytes(Store::filePath(second), bytes);
    // An empty -journal file beside the store is what marks it as not closed cleanly and makes the
    // open check it.
    writeBytes(Store::filePath(second) + "-journal", QByteArray());
    QString error;
    EXPECT_FALSE(Store::openFolder(second, &error));
    EXPECT_TRUE(error.contains("повреждено")) << error.toStdString();
    // The failed open must not have rolled back or rewritten the damaged file.
    EXPECT_EQ(bytesOf(Store::filePath(second)), bytes);
}

// An upgrade that fails half-way leaves the store as it was.
TEST(StoreUpgrade, FailedUpgradeLeavesTheStoreAsItWas)
{
    const QString folder = QDir(test::sandboxDir()).filePath("upgrade-fails");
    {
        auto store = Store::createAt(folder);
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->exec("DROP TABLE state_dlms"));
        // A view where a table belongs: its index cannot be made.
        ASSERT_TRUE(store->exec("DROP TABLE task"));
        // A view named task stands where the upgrade expects a table, so creating the upgrade's
        // index on it fails part-way through.
        ASSERT_TRUE(store->exec("CREATE VIEW task AS SELECT account_id, unit_id, NULL AS date_m, NULL AS time_m, "
                                "0 AS operation, 0 AS param FROM account"));
    }
    // Taken after the store is closed; the failed run must leave exactly these bytes.
    const QByteArray before = bytesOf(Store::filePath(folder));
    const MigratorRun r = runMigrator({"--quiet", "--store", folder});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.output.contains("БД не обновлена")) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains("Хранилище осталось прежним.")) << r.output.toStdString();
    EXPECT_EQ(bytesOf(Store::filePath(folder)), before);
    auto store = Store::openFolder(folder);
    ASSERT_TRUE(store);
    // The table the upgrade would have added is still missing, so the whole upgrade was undone,
    // not just its failing step.
    EXPECT_FALSE(store->hasTable("state_dlms"));
}

// Before altering a store Migrator copies it beside itself and says where;
// the version is raised with the upgrade; a current store is not written.
TEST(StoreUpgrade, CopyFirstVersionRaisedNothingWhenCurrent)
{
    const QString folder = QDir(test::sandboxDir()).filePath("old-version");
    {
        auto store = Store::createAt(folder);
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->exec("INSERT INTO account (account_id, street) VALUES (7, 'Каштановая')"));
        ASSERT_TRUE(store->exec("DROP INDEX task_unit_date"));
        ASSERT_TRUE(store->exec("CREATE INDEX task_unit ON task (unit_id, operation)"));
        ASSERT_TRUE(store->exec("DROP TRIGGER account_text_insert"));
        // The open service rows index of older stores covered every row.
        ASSERT_TRUE(store->exec("DROP INDEX additional_info_open"));
        ASSERT_TRUE(store->exec("CREATE INDEX additional_info_open ON additional_info (unit_id, complete)"));
        // Older stores' plan index of clasure held no positions.
        ASSERT_TRUE(store->exec("DROP INDEX clasure_plan"));
        ASSERT_TRUE(store->exec("CREATE INDEX clasure_plan ON clasure (plan_id, point_id)"));
        // Version 1 together with the old indexes and the missing trigger makes a store that
        // CheckStructure rejects and that it hands to the migrator.
        ASSERT_TRUE(store->exec("PRAGMA user_version = 1"));
        EXPECT_EQ(storeschema::storedVersion(*store), 1);
        EXPECT_FALSE(CheckStructure(*store).good);
        EXPECT_TRUE(CheckStructure(*store).startMigrator);
    }
    const MigratorRun r = runMigrator({"--quiet", "--store", folder});
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains("БД обновлена.")) << r.output.toStdString();
    // Exactly one copy, and its name appears in the output, so the migrator says where it put it.
    const QStringList copies = QDir(folder).entryList({"*.bak"}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    EXPECT_TRUE(r.output.contains(copies.first())) << r.output.toStdString();
    {
        auto store = Store::openFolder(folder);
        ASSERT_TRUE(store);
        EXPECT_EQ(storeschema::storedVersion(*store), storeschema::SchemaVersion);
        EXPECT_TRUE(store->hasIndex("task_unit_date"));
        EXPECT_FALSE(store->hasIndex("task_unit"));
        EXPECT_TRUE(store->scalar("SELECT sql FROM sqlite_master WHERE name = 'additional_info_open'")
                        .toString()
                        .contains("WHERE complete = false"));
        EXPECT_TRUE(store->scalar("SELECT sql FROM sqlite_master WHERE name = 'clasure_plan'")
                        .toString()
                        .contains("(plan_id, point_id, x, y)"));
        EXPECT_TRUE(CheckStructure(*store).good);
        EXPECT_EQ(store->scalar("SELECT street FROM account WHERE account_id = 7").toString(), "Каштановая");
    }
    {
        // The copy is the store as it was.
        QTemporaryDir copyDir;
        // The copy is placed under the store's file name in a fresh folder, because openFolder
        // looks only for that name.
        ASSERT_TRUE(QFile::copy(QDir(folder).filePath(copies.first()), Store::filePath(copyDir.path())));
        auto copy = Store::openFolder(copyDir.path());
        ASSERT_TRUE(copy);
        EXPECT_EQ(storeschema::storedVersion(*copy), 1);
        EXPECT_TRUE(copy->hasIndex("task_unit"));
    }
    // A second run on the current store must report nothing to do, leave the bytes alone and add
    // no second copy.
    const QByteArray current = bytesOf(Store::filePath(folder));
    const MigratorRun again = runMigrator({"--quiet", "--store", folder});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.output.contains("БД не требует обновления.")) << again.output.toStdString();
    EXPECT_EQ(bytesOf(Store::filePath(folder)), current);
    EXPECT_EQ(QDir(folder).entryList({"*.bak"}, QDir::Files).size(), 1);
}

} // namespace

namespace {

// A minimal window whose constructor runs StartUp, so that building one opens the store named in
// the settings.
class ShellWindow : public ProgramMainWindow
{
public:
    ShellWindow() : ProgramMainWindow(options()) { StartUp(); }

private:
    static Options options()
    {
        Options o;
        o.programKey = "Reporter";
        o.title = "Отчеты";
        // The structure check is off, so the start opens the store without first judging its
        // structure.
        o.checkStructure = false;
        return o;
    }
};

// A write of a window program that waits for another program's lock says so
// in the status line while it waits; the line is put back afterwards.
TEST(StoreWait, WindowSaysItWaitsForAnotherProgram)
{
    // other opens the folder first and later holds the write lock the window's store must wait
    // for.
    const QString folder = QDir(test::sandboxDir()).filePath("busy-store");
    auto other = Store::createAt(folder);
    ASSERT_TRUE(other);
    openSettings()->setValue("DbPath", folder);
    {
        ShellWindow window;
        ASSERT_TRUE(window.StoreOpened());
        Store *store = Store::current();
        store->setStatementTimeout(2);
        ASSERT_TRUE(other->transaction());
        EXPECT_FALSE(store->transaction());
        EXPECT_TRUE(store->lastError().contains("занято другой программой")) << store->lastError().toStdString();
        // The waiting message is still on the status line after the failed begin, and remains
        // until the other program's lock is released.
        EXPECT_TRUE(window.statusBar()->currentMessage().startsWith("Хранилище занято другой программой, ожидание"))
            << window.statusBar()->currentMessage().toStdString();
        other->rollback();
        // The line empties only after other rolls back. The wait allows up to 5000 for that, then
        // a new begin must succeed.
        EXPECT_TRUE(test::waitFor([&window] { return window.statusBar()->currentMessage().isEmpty(); }, 5000));
        EXPECT_TRUE(store->transaction());
        store->rollback();
    }
    // Clears the current store after the window has gone, so later tests do not find a store left
    // behind by it.
    Store::setCurrent(nullptr);
    openSettings()->remove("DbPath");
}

} // namespace
