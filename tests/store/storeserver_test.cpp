// A server store under faults, on a private server these tests may stop,
// restart and keep busy: a restart between two statements, a statement that
// takes longer than the timeout, a database user who does not own the tables.
#include "common/store/store.h"
#include "common/store/storecursor.h"
#include "common/store/storeschema.h"
#include "pg_server.h"
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

using namespace polvane;

namespace {

class ServerStore : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_server = new test::ThrowawayPg(); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override
    {
        if (!s_server->available())
            GTEST_SKIP() << "no private PostgreSQL server: " << s_server->why().toStdString();
        const QString name = QStringLiteral("faults_%1").arg(++s_counter);
        QString error;
        ASSERT_TRUE(storeschema::createPgDatabase(s_server->connection(), name, &error)) << error.toStdString();
        connection = storeschema::pgConnectionFor(s_server->connection(), name);
        store = Store::createPostgres(connection, &error);
        ASSERT_TRUE(store) << error.toStdString();
    }

    static test::ThrowawayPg *s_server;
    static int s_counter;
    QString connection;
    std::unique_ptr<Store> store;
};

test::ThrowawayPg *ServerStore::s_server = nullptr;
int ServerStore::s_counter = 0;

TEST_F(ServerStore, RestartBetweenTwoStatementsReconnects)
{
    ASSERT_TRUE(store->exec("INSERT INTO account (account_id, street) VALUES (1, 'Вязовая')"));
    ASSERT_TRUE(s_server->restart());
    // The next statement finds the connection gone, opens a new one and runs.
    EXPECT_EQ(store->scalar("SELECT street FROM account WHERE account_id = :id", {{"id", 1}}).toString(), "Вязовая")
        << store->lastError().toStdString();
    EXPECT_TRUE(store->connectionLostAt().isValid());
    EXPECT_TRUE(store->exec("INSERT INTO account (account_id, street) VALUES (2, 'Буковая')")) << store->lastError().toStdString();

    // A transaction is not carried over: it fails, then work goes on.
    ASSERT_TRUE(store->transaction());
    ASSERT_TRUE(store->exec("INSERT INTO account (account_id) VALUES (3)"));
    ASSERT_TRUE(s_server->restart());
    EXPECT_FALSE(store->exec("INSERT INTO account (account_id) VALUES (4)"));
    EXPECT_TRUE(store->lastError().contains("Соединение с хранилищем потеряно в")) << store->lastError().toStdString();
    store->rollback();
    EXPECT_EQ(store->scalar("SELECT COUNT(*) FROM account").toInt(), 2) << store->lastError().toStdString();

    // A server that is gone for good is reported with the moment it was lost.
    ASSERT_TRUE(s_server->stop());
    EXPECT_FALSE(store->exec("INSERT INTO account (account_id) VALUES (5)"));
    const QString message = store->lastError();
    ASSERT_TRUE(s_server->start());
    EXPECT_TRUE(message.contains("Соединение с хранилищем потеряно в")) << message.toStdString();
    EXPECT_TRUE(message.contains(store->connectionLostAt().toString("HH:mm"))) << message.toStdString();
    EXPECT_EQ(store->scalar("SELECT COUNT(*) FROM account").toInt(), 2);
}

// The store's fast path finds the connection gone too, and goes on with a
// new one outside a transaction.
TEST_F(ServerStore, CursorAfterARestartReconnects)
{
    ASSERT_TRUE(store->exec("INSERT INTO account (account_id, street) VALUES (1, 'Вязовая')"));
    StoreCursor c(*store);
    ASSERT_TRUE(c.prepare("SELECT street FROM account WHERE account_id = :id"));
    c.bind("id", 1);
    ASSERT_TRUE(s_server->restart());
    ASSERT_TRUE(c.exec()) << c.lastError().toStdString();
    ASSERT_TRUE(c.next());
    EXPECT_EQ(c.toString(0), "Вязовая");
}

TEST_F(ServerStore, StatementLongerThanTheTimeoutEndsWithItsMessage)
{
    store->setStatementTimeout(1);
    QElapsedTimer clock;
    clock.start();
    bool ok = true;
    store->scalar("SELECT pg_sleep(20)", {}, &ok);
    EXPECT_FALSE(ok);
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_EQ(store->lastError(), "Хранилище не ответило за 1 с (настройка DbTimeout); действие прервано.");
    // The connection goes on working.
    store->setStatementTimeout(30);
    EXPECT_EQ(store->scalar("SELECT COUNT(*) FROM type_unit", {}, &ok).toInt() > 0, true);
    EXPECT_TRUE(ok);
}

// Migrator run by a database user who may use the tables but does not own
// them: a current store needs nothing and is told so; what is missing is
// found before anything is altered.
TEST_F(ServerStore, MigratorForAUserWhoDoesNotOwnTheTables)
{
    const QString role = QStringLiteral("polvane_clerk_%1").arg(s_counter);
    ASSERT_TRUE(store->exec(QStringLiteral("CREATE ROLE %1 LOGIN").arg(role)));
    ASSERT_TRUE(store->exec(QStringLiteral("GRANT ALL ON ALL TABLES IN SCHEMA public TO %1").arg(role)));
    QString asClerk = connection;
    asClerk.replace("user=postgres", "user=" + role);
    const auto run = [&](const QString &conn) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QDir(test::binaryDir()).filePath("bin/polvane-migrator"), {"--quiet", "--pg", conn});
        EXPECT_TRUE(p.waitForFinished(60000));
        return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAll()));
    };
    auto [code, output] = run(asClerk);
    EXPECT_EQ(code, 0) << output.toStdString();
    EXPECT_TRUE(output.contains("БД не требует обновления.")) << output.toStdString();

    ASSERT_TRUE(store->exec("DROP INDEX task_unit_date"));
    std::tie(code, output) = run(asClerk);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(output.contains("БД не обновлена")) << output.toStdString();
    EXPECT_TRUE(output.contains("task")) << output.toStdString();
    EXPECT_FALSE(store->hasIndex("task_unit_date"));

    // The owner brings it up to date.
    std::tie(code, output) = run(connection);
    EXPECT_EQ(code, 0) << output.toStdString();
    EXPECT_TRUE(store->hasIndex("task_unit_date"));
}

} // namespace
