/*
 * Tests MergeStore, which copies a SQLite source store into a SQLite or PostgreSQL target.
 * MergeTest builds both stores in a temporary directory, putting a PostgreSQL target in a database
 * named after the process id. It seeds them with fillSource and fillTarget and runs the merge with
 * one row per chunk. Results are checked as comma-joined rows through rows(). Failed runs are
 * compared against a snapshot of table counts, which shows that nothing was written.
 */
#include "common/store/storeschema.h"
#include "registrar/join/storemerge.h"
#include "store_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace registrar::storemerge;
using polvane::Store;

namespace {

// A target (SQLite or PostgreSQL) and a SQLite source store of their own.
class MergeTest : public ::testing::TestWithParam<polvane::test::StoreEngine>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QString error;
        if (GetParam() == polvane::test::StoreEngine::SQLite) {
            target = Store::createAt(dir.filePath("target"), &error);
        } else {
            // PostgreSQL targets need POLVANE_TEST_PG; without it the case is skipped.
            server = qEnvironmentVariable("POLVANE_TEST_PG");
            if (server.isEmpty())
                GTEST_SKIP() << "POLVANE_TEST_PG not set";
            pgName = QStringLiteral("polvane_merge_%1").arg(QCoreApplication::applicationPid());
            // Drops any database left behind by an earlier run with the same pid before creating
            // it.
            polvane::storeschema::dropPgDatabase(server, pgName);
            ASSERT_TRUE(polvane::storeschema::createPgDatabase(server, pgName, &error)) << error.toStdString();
            target = Store::createPostgres(polvane::storeschema::pgConnectionFor(server, pgName), &error);
        }
        ASSERT_TRUE(target) << error.toStdString();
        source = Store::createAt(dir.filePath("source"), &error);
        ASSERT_TRUE(source) << error.toStdString();
    }
    void TearDown() override
    {
        // The target connection is closed before its database is dropped, because PostgreSQL
        // refuses to drop a database that is in use.
        target.reset();
        if (!pgName.isEmpty())
            polvane::storeschema::dropPgDatabase(server, pgName);
    }
    static void run(Store &s, const QString &sql)
    {
        ASSERT_TRUE(s.exec(sql)) << sql.toStdString() << ": " << s.lastError().toStdString();
    }
    // Two plans, two points with marks, a meter with a key, a balance group and readings.
    void fillSource()
    {
        run(*source, "INSERT INTO map(plan_id,name) VALUES(1,'Восток')");
        run(*source, "INSERT INTO map(plan_id,name) VALUES(2,'Запад')");
        run(*source, "INSERT INTO point(point_id,name) VALUES(1,'Вишнёвая 1')");
        run(*source, "INSERT INTO point(point_id,name) VALUES(2,'Вишнёвая 2')");
        run(*source, "INSERT INTO clasure(plan_id,point_id,x,y) VALUES(1,1,10,20)");
        run(*source, "INSERT INTO clasure(plan_id,point_id,x,y) VALUES(2,2,30,40)");
        run(*source, "INSERT INTO bearing(point_id) VALUES(2)");
        run(*source, "INSERT INTO account(account_id,street,house,point_id) VALUES(1,'Вишнёвая','1',1)");
        run(*source, "INSERT INTO account(account_id,street,house,point_id) VALUES(2,'Вишнёвая','2',NULL)");
        run(*source, "INSERT INTO additional_account(account_id,additional) VALUES(2,'у калитки')");
        run(*source, "INSERT INTO unit(unit_id,number_,type_id) VALUES(1,501,500)");
        run(*source, "INSERT INTO account_electro(account_id,unit_id) VALUES(1,1)");
        run(*source, "INSERT INTO plm_net(unit_id,number_,l_group,l_address) VALUES(1,501,1,2)");
        // Keys are bound as byte arrays, the form the current crypto table stores.
        ASSERT_TRUE(source->exec("INSERT INTO crypto(unit_id,level_access,mode_crypto,e_key,a_key) VALUES(1,1,3,:e,:a)",
                                 {{"e", QByteArray(16, '\x01')}, {"a", QByteArray(16, '\x02')}}));
        run(*source, "INSERT INTO balance(balance_id,name) VALUES(1,'Север')");
        run(*source, "INSERT INTO balance_account(balance_id,account_id,koeff,f_master) VALUES(1,2,40,0)");
        run(*source, "INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) VALUES(1,1,'2024-01-01','00:00:00.000',0,12.5)");
        run(*source, "INSERT INTO tamper(account_id,unit_id,date_fix) VALUES(1,1,'2024-01-02')");
    }
    // The target's own rows: plan 5 'Восток', point 3, meter 4, group 2.
    void fillTarget()
    {
        run(*target, "INSERT INTO map(plan_id,name) VALUES(5,'Восток')");
        run(*target, "INSERT INTO point(point_id,name) VALUES(3,'Грушевая 1')");
        run(*target, "INSERT INTO account(account_id,street,house,point_id) VALUES(3,'Грушевая','1',3)");
        run(*target, "INSERT INTO unit(unit_id,number_,type_id) VALUES(4,77,9)");
        run(*target, "INSERT INTO balance(balance_id,name) VALUES(2,'Север')");
    }
    MergeResult merge(bool readings = false, registrar::upkeep::JobControl *control = nullptr)
    {
        MergeOptions options;
        options.readings = readings;
        options.chunkRows = 1; // many chunks even for a few rows
        // Lets a test make the merge fail just before it commits.
        options.beforeCommit = beforeCommit;
        return MergeStore(*target, Store::filePath(dir.filePath("source")), options, control);
    }
    QStringList rows(const QString &sql) const
    {
        QStringList out;
        const auto r = target->select(sql);
        if (!r)
            return {"error: " + target->lastError()};
        for (const auto &row : *r) {
            QStringList cells;
            for (const QVariant &v : row.values())
                cells << (v.isNull() ? QStringLiteral("null") : v.toString());
            out << cells.join(",");
        }
        return out;
    }
    QString snapshot() const
    {
        QStringList all;
        // Counts of nine tables joined with "|"; a failed or stopped merge must leave this string
        // unchanged.
        for (const char *t : {"map", "point", "clasure", "account", "unit", "crypto", "balance", "balance_account", "metering"})
            all << rows(QString("SELECT COUNT(*) FROM ") + t);
        return all.join("|");
    }

    QTemporaryDir dir;
    QString server;
    QString pgName;
    std::unique_ptr<Store> target;
    std::unique_ptr<Store> source;
    std::function<bool(Store &)> beforeCommit;
};

TEST_P(MergeTest, IdsShiftPastTheTargetAndLinksFollow)
{
    fillSource();
    fillTarget();
    const MergeResult r = merge();
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // Source ids are moved past the target's highest id. Plan 5 makes source plans 1 and 2 into 6
    // and 7, point 3 gives points 4 and 5, account 3 gives accounts 4 and 5, unit 4 gives unit 5,
    // and balance 2 gives balance 3. The links in clasure, bearing and the account tables follow.
    // The source plan 'Восток' clashes with the target's and is renamed.
    EXPECT_EQ(rows("SELECT plan_id,name FROM map ORDER BY plan_id"), QStringList({"5,Восток", "6,Восток (2)", "7,Запад"}));
    EXPECT_EQ(rows("SELECT plan_id,point_id,x,y FROM clasure ORDER BY plan_id"), QStringList({"6,4,10,20", "7,5,30,40"}));
    EXPECT_EQ(rows("SELECT point_id FROM bearing"), QStringList({"5"}));
    // Source account 2 had no point and keeps NULL.
    EXPECT_EQ(rows("SELECT account_id,point_id FROM account ORDER BY account_id"), QStringList({"3,3", "4,4", "5,null"}));
    EXPECT_EQ(rows("SELECT account_id,additional FROM additional_account"), QStringList({"5,у калитки"}));
    EXPECT_EQ(rows("SELECT account_id,unit_id FROM account_electro"), QStringList({"4,5"}));
    EXPECT_EQ(rows("SELECT unit_id,number_ FROM plm_net"), QStringList({"5,501"}));
    EXPECT_EQ(target->scalar("SELECT e_key FROM crypto WHERE unit_id = 5").toByteArray(), QByteArray(16, '\x01'));
    // The same renaming applies to the source balance 'Север', which clashes with the target's
    // group 2.
    EXPECT_EQ(rows("SELECT balance_id,name FROM balance ORDER BY balance_id"), QStringList({"2,Север", "3,Север (2)"}));
    EXPECT_EQ(rows("SELECT balance_id,account_id,koeff FROM balance_account"), QStringList({"3,5,40"}));
    // No readings without the box.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM metering"), QStringList({"0"}));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM tamper"), QStringList({"0"}));
    QStringList counts;
    for (const PhaseCount &c : r.counts)
        counts << c.phase + "=" + QString::number(c.rows);
    // With readings off, only these five phases are listed.
    EXPECT_EQ(counts, QStringList({"Планы=2", "Привязки=2", "Точки учета=2", "Счетчики=1", "Балансы=1"}));
    EXPECT_EQ(r.renamed, QStringList({"План \"Восток\" -> \"Восток (2)\"", "Баланс \"Север\" -> \"Север (2)\""}));
}

TEST_P(MergeTest, EmptyTargetKeepsIdsAndReadingsComeWithTheBox)
{
    fillSource();
    const MergeResult r = merge(true);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // With an empty target nothing is shifted, so source ids 1 and 2 are kept.
    EXPECT_EQ(rows("SELECT plan_id FROM map ORDER BY plan_id"), QStringList({"1", "2"}));
    EXPECT_EQ(rows("SELECT account_id,unit_id,w_ FROM metering"), QStringList({"1,1,12.5"}));
    EXPECT_EQ(rows("SELECT account_id,unit_id FROM tamper"), QStringList({"1,1"}));
    // With readings on, a count is reported for every phase name.
    EXPECT_EQ(r.counts.size(), PhaseNames().size());
}

TEST_P(MergeTest, OlderSourcesMergeWithWhatTheyHave)
{
    fillSource();
    // No key table, then the keys as text of an older store; a column missing.
    run(*source, "DROP TABLE crypto");
    MergeResult r = merge();
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    // A missing crypto table is not an error and leaves no note.
    EXPECT_TRUE(r.notes.isEmpty());
    EXPECT_EQ(rows("SELECT COUNT(*) FROM crypto"), QStringList({"0"}));

    // Empties the target so the second merge starts from clean tables.
    for (const char *t : {"map", "point", "clasure", "bearing", "account", "additional_account", "unit", "account_electro",
                          "plm_net", "crypto", "balance", "balance_account"})
        run(*target, QString("DELETE FROM ") + t);
    run(*source, "CREATE TABLE crypto (unit_id INTEGER NOT NULL, level_access INTEGER NOT NULL, mode_crypto INTEGER, "
                 "e_key VARCHAR(16), a_key VARCHAR(16), PRIMARY KEY (unit_id, level_access))");
    run(*source, "INSERT INTO crypto VALUES (1, 1, 3, 'Ключ', 'abc')");
    // This key has no single-byte form and becomes the single note, while the first row's text is
    // converted to bytes.
    run(*source, "INSERT INTO crypto VALUES (1, 2, 3, '漢', 'abc')");
    // The source loses its account_xml column, and the merge must still succeed.
    run(*source, "ALTER TABLE account DROP COLUMN account_xml");
    r = merge();
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(target->scalar("SELECT e_key FROM crypto WHERE level_access = 1 AND unit_id = 1").toByteArray(),
              QByteArray("\xCA\xEB\xFE\xF7"));
    EXPECT_EQ(r.notes.size(), 1);
}

TEST_P(MergeTest, FailuresAndStopsChangeNothing)
{
    fillSource();
    fillTarget();
    const QString before = snapshot();
    struct Case
    {
        const char *name;
        std::function<void()> prepare;
        const char *error;
    };
    // The cases run in order and build on each other. Each prepare removes the bad row the
    // previous case added, and the second case resets beforeCommit.
    const Case cases[] = {
        {"failure after the last phase", [&] { beforeCommit = [](Store &) { return false; }; }, "прервано"},
        {"text id", [&] { beforeCommit = nullptr; run(*source, "INSERT INTO account_electro(account_id,unit_id) VALUES(1,'x7')"); }, "unit_id"},
        {"id past 2^31-1", [&] { run(*source, "DELETE FROM account_electro WHERE unit_id = 'x7'"); run(*source, "INSERT INTO unit(unit_id) VALUES(2147483647)"); }, "unit_id"},
        {"fractional id", [&] { run(*source, "DELETE FROM unit WHERE unit_id = 2147483647"); run(*source, "UPDATE account SET point_id = 1.5 WHERE account_id = 1"); }, "point_id"},
    };
    for (const Case &c : cases) {
        c.prepare();
        const MergeResult r = merge(true);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_TRUE(r.error.contains(c.error)) << c.name << ": " << r.error.toStdString();
        // Every failure must leave the target's counts as they were.
        EXPECT_EQ(snapshot(), before) << c.name;
    }
    // Repairs the last bad row, so that only the stop request makes the next merge fail.
    run(*source, "UPDATE account SET point_id = 1 WHERE account_id = 1");
    registrar::upkeep::JobControl control;
    // The stop flag is set before the merge starts.
    control.stop = true;
    const MergeResult stopped = merge(true, &control);
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(snapshot(), before);
    // The store itself as the source.
    const MergeResult self = MergeStore(*target, Store::filePath(dir.filePath("target")), {}, nullptr);
    EXPECT_FALSE(self.ok);
    EXPECT_EQ(snapshot(), before);
    // A file that is not a store.
    QFile garbage(dir.filePath("garbage/polvane.db"));
    QDir().mkpath(dir.filePath("garbage"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // 6500 bytes of plain text at the path where a store file is expected.
    garbage.write(QByteArray("no store here").repeated(500));
    garbage.close();
    const MergeResult bad = MergeStore(*target, garbage.fileName(), {}, nullptr);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Targets, MergeTest, polvane::test::storeEngines(), polvane::test::storeEngineName);

TEST(MergeNames, FreeNameCountsUpWithinTheLength)
{
    EXPECT_EQ(FreeName("Восток", {"Запад"}), "Восток");
    // Names are compared without regard to case, so "восток" is taken; "Восток (2)" is taken too,
    // which gives (3).
    EXPECT_EQ(FreeName("Восток", {"восток", "Восток (2)"}), "Восток (3)");
    const QString longName(25, QChar(0x0416));
    const QString freed = FreeName(longName, {longName});
    // A 25-character name keeps its length: it is cut to 21 characters to make room for " (2)".
    EXPECT_EQ(freed.size(), 25);
    EXPECT_TRUE(freed.endsWith(" (2)"));
}

} // namespace
