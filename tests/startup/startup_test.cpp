/*
 * Exercises the start-up helpers the programs share: choosing the store from the settings, file
 * permissions, window bounds, the Russian interface, lock files, the structure check with its
 * Migrator, and the three programs run end to end. The tests share the settings file reached
 * through openSettings, the current store held by Store, the process umask and the default locale.
 * Each test that touches one of these restores it, and clearSettings is called before and after.
 * Stores are built by makeStore in sandbox folders and aged by dropping parts of the schema.
 * Message boxes are replaced by capture, so a test can count what would have been shown.
 */
#include "common/startup/startup.h"
#include "common/store/store.h"
#include "platform/folders.h"
#include "platform/settings.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLocale>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace polvane;

namespace {

QString sandboxPath(const QString &name)
{
    return QDir(test::sandboxDir()).filePath(name);
}

// Clears every key reachable through openSettings(). Tests call it on both sides so that a DbPath
// or window bounds set in one test cannot steer the next.
void clearSettings()
{
    openSettings()->clear();
}

// A store made with the current schema, then aged as asked.
std::unique_ptr<Store> makeStore(const QString &folder, bool withStateDlms = true, bool withPasswH = true,
                                 const QString &dropTable = QString())
{
    QString error;
    auto store = Store::createAt(folder, &error);
    EXPECT_TRUE(store) << qPrintable(error);
    // On a failed creation the EXPECT has already failed the test, and callers then stop at their
    // own ASSERT on the null pointer.
    if (!store)
        return nullptr;
    // Each flag ages the store by one step: without state_dlms, without unit.passw_h, or without a
    // named table. Every DROP must succeed, so renaming these in the schema breaks the helper.
    if (!withStateDlms) {
        EXPECT_TRUE(store->exec("DROP TABLE state_dlms"));
    }
    if (!withPasswH) {
        // The text length checks of a newer store name the column.
        EXPECT_TRUE(store->exec("DROP TRIGGER unit_text_insert"));
        EXPECT_TRUE(store->exec("DROP TRIGGER unit_text_update"));
        EXPECT_TRUE(store->exec("ALTER TABLE unit DROP COLUMN passw_h"));
    }
    if (!dropTable.isEmpty()) {
        EXPECT_TRUE(store->exec("DROP TABLE " + dropTable));
    }
    return store;
}

// Keeps only the last caption and text shown, plus the number of calls, so a test can tell nothing
// shown (count 0) from an empty message.
struct Captured
{
    QString caption;
    QString text;
    int count = 0;
};

// The returned function holds a reference to c, so c must outlive every call made through it; the
// widget argument is ignored.
MessageFn capture(Captured &c)
{
    return [&c](QWidget *, const QString &caption, const QString &text) {
        c.caption = caption;
        c.text = text;
        ++c.count;
    };
}

TEST(StartupStoreFolder, DbPathRuleAndSharedConnection)
{
    clearSettings();
    const QString existing = sandboxPath("shared-store");
    QDir().mkpath(existing);
    struct Case
    {
        const char *label;
        QString dbPath;
        QString connection;
        StoreLocation::Engine engine;
        QString folder;
        bool fromSettings;
    };
    // A DbPath naming a missing folder falls back to the default folder and is not reported as
    // coming from the settings. A DbConnection selects PostgreSQL and leaves the folder empty,
    // even when DbPath is also set.
    const QList<Case> cases = {
        {"no settings", {}, {}, StoreLocation::Engine::SQLite, defaultStoreFolder(), false},
        {"DbPath names an existing folder", existing, {}, StoreLocation::Engine::SQLite, existing, true},
        {"DbPath names a missing folder", sandboxPath("gone"), {}, StoreLocation::Engine::SQLite, defaultStoreFolder(), false},
        {"shared PostgreSQL store", existing, "host=db1;dbname=polvane", StoreLocation::Engine::PostgreSQL, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Settings are cleared per case, so a key from an earlier case cannot carry over.
        clearSettings();
        if (!c.dbPath.isEmpty())
            openSettings()->setValue("DbPath", c.dbPath);
        if (!c.connection.isEmpty())
            openSettings()->setValue("DbConnection", c.connection);
        const StoreChoice choice = findStore();
        EXPECT_EQ(choice.location.engine, c.engine);
        EXPECT_EQ(choice.location.folder, c.folder);
        EXPECT_EQ(choice.fromSettings, c.fromSettings);
    }
    clearSettings();
    // The default store lives inside the product folder, whose path ends in "/Polvane".
    EXPECT_TRUE(defaultStoreFolder().startsWith(productFolder()));
    EXPECT_TRUE(productFolder().endsWith("/Polvane"));
    EXPECT_TRUE(helpFile().endsWith("/help/Polvane.html"));
}

// The settings and the store hold meter passwords and keys.
TEST(StartupPermissions, SettingsFileIsOwnerOnly)
{
    // With umask 022 a new file would be readable by group and others, so owner-only permissions
    // must come from the code itself. The old mask is put back at the end.
    const mode_t saved = umask(022);
    clearSettings();
    const QString file = openSettings()->fileName();
    QFile::remove(file);
    // The file was just removed, so this write creates it afresh.
    openSettings("Reader")->setValue("CDay", 3);
    // The mask 0x7077 keeps the owner, group and other bits and drops Qt's user bits (0x0700),
    // which describe the current user rather than the file's own classes.
    EXPECT_EQ(QFileInfo(file).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A file left readable by an earlier version is closed up too.
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                    | QFileDevice::ReadOther);
    // A later write must narrow the widened file again without losing the value written before.
    openSettings()->setValue("GpsOff", 1);
    EXPECT_EQ(QFileInfo(file).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(openSettings("Reader")->value("CDay").toInt(), 3);
    clearSettings();
    umask(saved);
}

TEST(StartupPermissions, NewStoreIsOwnerOnlyAndAReadableOneIsToldOnce)
{
    const mode_t saved = umask(022);
    // A folder that others may pass, as an administrator may have made it.
    QTemporaryDir root(QDir::tempPath() + "/polvane-perm-XXXXXX");
    ASSERT_TRUE(root.isValid());
    // At 0x7755 others may read and pass the root, so owner-only results below come from the store
    // code and not from the root's mode.
    QFile::setPermissions(root.path(), QFileDevice::Permissions(0x7755));
    const auto mode = [](const QString &path) { return QFileInfo(path).permissions() & 0x7077; };
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

    // Neither the folder nor its parent "new" exists yet, so this takes the creation path.
    const QString fresh = QDir(root.path()).filePath("new/Db");
    {
        auto store = makeStore(fresh);
        ASSERT_TRUE(store);
    }
    EXPECT_EQ(mode(fresh), owner | QFileDevice::ExeOwner);
    EXPECT_EQ(mode(Store::filePath(fresh)), owner);
    // The WAL and shared-memory files may be gone once the store closes, so they are checked only
    // when present.
    for (const char *journal : {"-wal", "-shm"}) {
        const QString file = Store::filePath(fresh) + QLatin1String(journal);
        if (QFileInfo::exists(file)) {
            EXPECT_EQ(mode(file), owner) << journal;
        }
    }
    EXPECT_FALSE(StoreReadableByOthers(fresh));

    // An existing folder keeps what it was given: group-shared stays shared
    // and says nothing; one that everybody may read is told once at start.
    const QString shared = QDir(root.path()).filePath("shared");
    QDir().mkpath(shared);
    // 0x7770 gives owner and group full access. After the store is made the folder still shows
    // 0x7070 under the mask, so an existing folder keeps its group access.
    QFile::setPermissions(shared, QFileDevice::Permissions(0x7770));
    { auto store = makeStore(shared); }
    EXPECT_EQ(mode(shared), QFileDevice::Permissions(0x7070));
    const QString open = QDir(root.path()).filePath("open");
    QDir().mkpath(open);
    { auto store = makeStore(open); }
    // 0x6644 makes the database file readable by everybody, the one case that must warn.
    QFile::setPermissions(Store::filePath(open), QFileDevice::Permissions(0x6644));

    struct Case { QString folder; int warnings; };
    // Expected warnings: none for the group-shared folder, one for the world-readable file, none
    // for the fresh owner-only store.
    for (const Case &c : {Case{shared, 0}, Case{open, 1}, Case{fresh, 0}}) {
        SCOPED_TRACE(c.folder.toStdString());
        clearSettings();
        openSettings()->setValue("DbPath", c.folder);
        Captured errors, warnings;
        const StoreStart start = OpenStoreAtStart(nullptr, capture(errors), capture(warnings));
        EXPECT_TRUE(start.opened);
        EXPECT_EQ(errors.count, 0);
        // The world-readable store is reported through the warning callback, never the error one,
        // and only once per start.
        EXPECT_EQ(warnings.count, c.warnings);
        EXPECT_EQ(start.readableByOthers, c.warnings > 0);
        if (c.warnings > 0) {
            EXPECT_EQ(warnings.caption, "Предупреждение");
            EXPECT_TRUE(warnings.text.contains(QDir::toNativeSeparators(c.folder)));
        }
        // The store opened at start becomes current; it is cleared here so each start is judged on
        // its own.
        Store::setCurrent(nullptr);
    }
    clearSettings();
    umask(saved);
}

// A first start centres the window and keeps it on the screen; kept bounds
// are moved and shrunk into the screen, which may have become smaller.
TEST(StartupBounds, WindowsAreCentredAndFittedToTheScreen)
{
    const QRect screen(0, 0, 1024, 768);
    const QSize minimum(800, 500);
    const QMargins f = FrameAllowance;
    // area is the screen less FrameAllowance on each side, and every expected rectangle is stated
    // within it.
    const QRect area = screen.adjusted(f.left(), f.top(), -f.right(), -f.bottom());
    struct Case
    {
        const char *label;
        QRect wanted;
        bool positioned;
        QRect expected;
    };
    // Unpositioned bounds keep their size and are centred in area; a width of 1100 is first cut to
    // area.width(), while the height 720 fits. Positioned bounds are moved inside: past the right
    // edge the left becomes area.right() - 799, so a width of 800 ends exactly at area.right().
    // Bounds larger than area become area, and bounds under the 800x500 minimum grow to it at
    // area's top left.
    const Case cases[] = {
        {"first start, fits: centred", {0, 0, 900, 600}, false, QRect(QPoint(), QSize(900, 600)).translated(
                                                                    area.center() - QRect(0, 0, 900, 600).center())},
        {"first start, too wide (Reader's 1100)", {0, 0, 1100, 720}, false,
         QRect(QPoint(), QSize(area.width(), 720)).translated(area.center() - QRect(0, 0, area.width(), 720).center())},
        {"kept inside", {100, 100, 800, 600}, true, {100, 100, 800, 600}},
        {"kept above the screen", {50, -200, 800, 600}, true, {50, area.top(), 800, 600}},
        {"kept past the right edge", {900, 100, 800, 600}, true, {area.right() - 799, 100, 800, 600}},
        {"kept larger than the screen", {0, 0, 1600, 1200}, true, area},
        {"never below the minimum", {0, 0, 300, 200}, true, {area.left(), area.top(), 800, 500}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(FitWindowRect(c.wanted, c.positioned, screen, minimum), c.expected);
    }

    // With no bounds kept the window is centred on the primary screen.
    clearSettings();
    QWidget w;
    w.setGeometry(0, 0, 320, 240);
    // After clearSettings no "Registrar" bounds are kept. The widget therefore keeps its own
    // 320x240 and is centred on the primary screen's available geometry less the frame allowance.
    RestoreWindowBounds(&w, "Registrar");
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect usable = available.adjusted(f.left(), f.top(), -f.right(), -f.bottom());
    EXPECT_EQ(w.geometry().size(), QSize(320, 240));
    EXPECT_EQ(w.geometry().center(), usable.center());
    // The top edge leaves room for the frame above the window.
    EXPECT_GE(w.geometry().top(), available.top() + f.top());
}

// Qt's own texts and the date and number formats are Russian whatever the
// system's locale.
TEST(StartupLanguage, QtTextsAndFormatsAreRussian)
{
    // InstallRussianInterface changes the default locale, so the previous one is kept and set back
    // at the end.
    const QLocale before;
    EXPECT_TRUE(InstallRussianInterface()) << "Qt's Russian translations are not installed";
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Отмена"));
    const QLocale l;
    EXPECT_EQ(l.language(), QLocale::Russian);
    // Russian short dates read day.month.year with zero padding. Numbers use a decimal comma, e.g.
    // 1.5 becomes "1,5".
    EXPECT_EQ(l.toString(QDate(2026, 12, 1), QLocale::ShortFormat), QStringLiteral("01.12.2026"));
    EXPECT_TRUE(l.toString(QDate(2026, 12, 1), QLocale::LongFormat).contains(QStringLiteral("декабря")));
    EXPECT_EQ(l.toString(1.5, 'f', 1), QStringLiteral("1,5"));
    QLocale::setDefault(before);
}

TEST(StartupLocks, OnlyLockFilesAreRemoved)
{
    const QString folder = sandboxPath("locks");
    QDir().mkpath(folder);
    const QStringList keep = {"polvane.db", "polvane.db-wal", "polvane.db-shm", "notes.txt", "lck.txt"};
    // Two lock files, one with a lower-case and one with an upper-case .lck, sit among files that
    // must stay. These include "lck.txt", which has "lck" only in its name.
    for (const QString &name : keep + QStringList{"a.lck", "PDOXUSRS.LCK"}) {
        QFile f(QDir(folder).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // ClearLocks returns the number removed: 2 here, and 0 for a folder that does not exist.
    EXPECT_EQ(ClearLocks(folder), 2);
    QStringList left = QDir(folder).entryList(QDir::Files);
    left.sort();
    QStringList expected = keep;
    expected.sort();
    EXPECT_EQ(left, expected);
    EXPECT_EQ(ClearLocks(sandboxPath("no-such-folder")), 0);
}

TEST(StartupCheck, StructureCasesGiveTheirMessages)
{
    struct Case
    {
        const char *label;
        bool stateDlms;
        bool passwH;
        QString dropTable;
        bool good;
        bool migrator;
        QString message;
    };
    // Each case ages a fresh store. good marks a store that passes, migrator whether Migrator must
    // be started, and message the one text expected, which is empty for a good store.
    const QList<Case> cases = {
        {"current store", true, true, {}, true, false, {}},
        // Migrator can add any table of the schema; only a database without
        // the register tables is no store it can bring up to date.
        {"no state_dlms", false, true, {}, false, true, StructureUpgradeText()},
        {"another table missing", true, true, "balance", false, true, StructureUpgradeText()},
        {"no register tables", true, true, "account", false, false, StructureTooOldText()},
        {"no passw_h", true, false, {}, false, true, StructureUpgradeText()},
        {"neither", false, false, {}, false, true, StructureUpgradeText()},
    };
    // The title set here becomes the caption of the message shown for a bad store, checked at the
    // end of the loop.
    SetApplicationTitle("Сбор данных");
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own folder (check-0, check-1 and so on), so no store is reused.
        auto store = makeStore(sandboxPath(QString("check-%1").arg(n++)), c.stateDlms, c.passwH, c.dropTable);
        ASSERT_TRUE(store);
        Captured shown;
        int started = 0;
        // The launcher stands in for starting Migrator: it counts its calls and reports a
        // successful start.
        const bool good = CheckUpgrade(nullptr, *store, capture(shown), [&started](const StoreLocation &) {
            ++started;
            return true;
        });
        EXPECT_EQ(good, c.good);
        // Migrator is started at most once per check, and only where the store can be brought up
        // to date.
        EXPECT_EQ(started, c.migrator ? 1 : 0);
        EXPECT_EQ(shown.count, c.good ? 0 : 1);
        EXPECT_EQ(shown.text, c.message);
        if (!c.good) {
            EXPECT_EQ(shown.caption, "Сбор данных");
        }
    }
    // Both texts are pinned word for word as the programs show them.
    EXPECT_EQ(StructureTooOldText(), "Структура БД не соответветствует версии ПО Лемтира. Повторите установку дистсрибутива");
    EXPECT_EQ(StructureUpgradeText(), "БД нуждается в обновлении. Перезапустите приложение, когда БД обновится.");
}

// The check starts the real Migrator beside the program, which brings the
// store up to date and keeps its rows.
TEST(StartupCheck, MigratorUpdatesTheStore)
{
    const QString folder = sandboxPath("outdated");
    // Both the state_dlms table and the passw_h column are missing, and the row added next must
    // survive the update.
    auto store = makeStore(folder, false, false);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->exec("INSERT INTO unit (unit_id, number_, type_id) VALUES (1, 42, 1)"));
    Captured shown;
    // Without a launcher argument the check starts the real Migrator. The check itself still
    // returns false and shows the upgrade text.
    EXPECT_FALSE(CheckUpgrade(nullptr, *store, capture(shown)));
    EXPECT_EQ(shown.text, StructureUpgradeText());
    // The test's own handle is closed before polling, and each poll opens and drops its own.
    store.reset();
    // Polls for up to 20000 ms until a reopened store has both the column and the table.
    const bool updated = test::waitFor([&folder] {
        auto s = Store::openFolder(folder);
        return s && s->hasField("unit", "passw_h") && s->hasTable("state_dlms");
    }, 20000);
    ASSERT_TRUE(updated);
    auto after = Store::openFolder(folder);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->scalar("SELECT number_ FROM unit WHERE unit_id = 1").toInt(), 42);
    EXPECT_TRUE(CheckStructure(*after).good);
}

// The installation step: creates the store once, then leaves it alone; a
// file that is no store is refused and left as it was.
TEST(StartupMigrator, InstallOnceAndRefuseGarbage)
{
    const QString migrator = QDir(test::binaryDir()).filePath("bin/polvane-migrator");
    // Returns the exit code, or -1 when the process did not end normally (e.g. a crash). A run
    // that outlasts 30 s fails the expectation.
    const auto run = [&migrator](const QStringList &args) {
        QProcess p;
        p.start(migrator, args);
        EXPECT_TRUE(p.waitForFinished(30000));
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    const QString folder = sandboxPath("installed");
    EXPECT_EQ(run({"--install", "--store", folder}), 0);
    {
        auto store = Store::openFolder(folder);
        ASSERT_TRUE(store);
        // The install seeds type_unit with more than 90 rows.
        EXPECT_GT(store->scalar("SELECT COUNT(*) FROM type_unit").toInt(), 90);
        ASSERT_TRUE(store->exec("INSERT INTO account (account_id, street) VALUES (1, :s)", {{"s", "Мира"}}));
    }
    // A second install over an existing store must succeed and keep the row written between the
    // runs.
    EXPECT_EQ(run({"--install", "--store", folder}), 0);
    auto store = Store::openFolder(folder);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->scalar("SELECT street FROM account WHERE account_id = 1").toString(), "Мира");

    const QString garbage = sandboxPath("not-a-store");
    QDir().mkpath(garbage);
    // 1000 bytes of 'q' cannot be a database. With --quiet, Migrator must exit with 1 and leave
    // the file byte for byte as it was.
    const QByteArray junk(1000, 'q');
    {
        QFile f(Store::filePath(garbage));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(junk);
    }
    EXPECT_EQ(run({"--quiet", "--store", garbage}), 1);
    QFile f(Store::filePath(garbage));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), junk);
}

TEST(StartupStore, OpenAtStartReportsABadStoreAndUsesAGoodOne)
{
    clearSettings();
    const QString bad = sandboxPath("bad-store");
    QDir().mkpath(bad);
    {
        // A file of 2048 'z' bytes at the store path makes the configured store fail to open.
        QFile f(Store::filePath(bad));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(2048, 'z'));
    }
    openSettings()->setValue("DbPath", bad);
    Captured shown;
    // On failure an error titled "Ошибка" is shown and no store becomes current. The status text
    // still names the folder with native separators.
    StoreStart start = OpenStoreAtStart(nullptr, capture(shown));
    EXPECT_FALSE(start.opened);
    EXPECT_EQ(shown.caption, "Ошибка");
    EXPECT_FALSE(shown.text.isEmpty());
    EXPECT_EQ(Store::current(), nullptr);
    EXPECT_EQ(start.statusText(), QDir::toNativeSeparators(bad));

    const QString good = sandboxPath("good-store");
    // The returned store is dropped at once, so the folder holds a closed store.
    makeStore(good);
    // A stale lock file left in the folder must be gone after the store is opened at start.
    QFile(QDir(good).filePath("stale.lck")).open(QIODevice::WriteOnly);
    openSettings()->setValue("DbPath", good);
    shown = {};
    start = OpenStoreAtStart(nullptr, capture(shown));
    EXPECT_TRUE(start.opened);
    EXPECT_EQ(shown.count, 0);
    ASSERT_NE(Store::current(), nullptr);
    EXPECT_EQ(Store::current()->folder(), good);
    EXPECT_FALSE(QFileInfo::exists(QDir(good).filePath("stale.lck")));
    Store::setCurrent(nullptr);
    clearSettings();
}

TEST(StartupBounds, MaximisedKeepsEarlierBoundsAndBadValuesAreSkipped)
{
    clearSettings();
    QWidget w;
    w.setGeometry(40, 50, 640, 480);
    // SaveWindowBounds writes Left, Width and Maximized under the "Reader" group.
    SaveWindowBounds(&w, "Reader");
    auto s = openSettings("Reader");
    EXPECT_EQ(s->value("Width").toInt(), 640);
    EXPECT_EQ(s->value("Left").toInt(), 40);
    EXPECT_EQ(s->value("Maximized").toInt(), 0);

    w.setWindowState(Qt::WindowMaximized);
    // A maximised window records Maximized=1 but keeps the earlier width of 640, so the normal
    // bounds survive.
    SaveWindowBounds(&w, "Reader");
    s = openSettings("Reader");
    EXPECT_EQ(s->value("Maximized").toInt(), 1);
    EXPECT_EQ(s->value("Width").toInt(), 640);

    QWidget restored;
    restored.setGeometry(0, 0, 300, 200);
    // After restoring, the widget is maximised and reports the kept size of 640x480.
    RestoreWindowBounds(&restored, "Reader");
    EXPECT_TRUE(restored.isMaximized());
    EXPECT_EQ(restored.geometry().size(), QSize(640, 480));

    // A damaged settings file: the program starts with its defaults.
    s.reset();
    const QString file = openSettings()->fileName();
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The explicit length is needed because the text holds a zero byte, where the plain
        // constructor would stop.
        f.write(QByteArray("\xff\xfe\x00garbage[[[\n[Reader]\nWidth=wide\nHeight=\x01\x02\nMaximized=perhaps\n", 68));
    }
    QWidget fresh;
    fresh.setGeometry(10, 20, 320, 240);
    // Unreadable values are skipped, so the widget keeps its own 320x240 and is not maximised.
    RestoreWindowBounds(&fresh, "Reader");
    EXPECT_EQ(fresh.geometry().size(), QSize(320, 240));
    EXPECT_FALSE(fresh.isMaximized());
    clearSettings();
}

// The three programs start offscreen on the default store, show their main
// window and write their bounds back at exit.
TEST(StartupPrograms, MainWindowsStartAndShow)
{
    clearSettings();
    // The default store is created only when none exists, so an existing one is left untouched.
    if (!QFileInfo::exists(Store::filePath(defaultStoreFolder()))) {
        ASSERT_TRUE(makeStore(defaultStoreFolder()));
    }
    const QString bin = QDir(test::binaryDir()).filePath("bin");
    for (const QString &program : {QString("reader"), QString("registrar"), QString("reporter")}) {
        SCOPED_TRACE(qPrintable(program));
        const QString shot = sandboxPath(program + ".png");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // POLVANE_SCREENSHOT names the image the program leaves of its window, and the offscreen
        // platform needs no display.
        env.insert("POLVANE_SCREENSHOT", shot);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(QDir(bin).filePath("polvane-" + program), {});
        // Each program must exit by itself within 30 s with code 0; stderr is printed when the
        // code is not 0.
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
        const QImage image(shot);
        EXPECT_FALSE(image.isNull());
        // The image must show a window at least 800 pixels wide.
        EXPECT_GE(image.width(), 800);
        // The settings group is the program name with a capital first letter, e.g. "reader" gives
        // "Reader".
        const QString group = program.left(1).toUpper() + program.mid(1);
        EXPECT_TRUE(openSettings(group)->contains("Width"));
    }
}

} // namespace
