/*
 * Gives each parameterized test a new, empty store of the chosen engine and removes it afterwards.
 * SetUp first clears the current store and the shared connection setting, so a window opened by
 * the test finds either the default folder or the connection written here. TearDown undoes both
 * and drops the database.
 */
#include "store_fixture.h"

#include "common/startup/storepaths.h"
#include "common/store/storeschema.h"
#include "platform/settings.h"

#include <QCoreApplication>
#include <QDir>

namespace polvane::test {

namespace {
const QString SharedConnection = QStringLiteral("DbConnection");
}

void DefaultStoreTest::SetUp()
{
    Store::setCurrent(nullptr);
    const auto settings = openSettings();
    settings->remove(SharedConnection);
    QString error;
    if (GetParam() == StoreEngine::SQLite) {
        QDir(defaultStoreFolder()).removeRecursively();
        m_store = Store::createAt(defaultStoreFolder(), &error);
    } else {
        const QString server = qEnvironmentVariable("POLVANE_TEST_PG");
        // GTEST_SKIP returns from SetUp here, so the test body is not run.
        if (server.isEmpty())
            GTEST_SKIP() << "POLVANE_TEST_PG not set";
        // The name includes the process id, so test programs running side by side use different
        // databases; one left over under the same name is dropped first.
        m_pgName = QStringLiteral("polvane_tools_%1").arg(QCoreApplication::applicationPid());
        storeschema::dropPgDatabase(server, m_pgName);
        ASSERT_TRUE(storeschema::createPgDatabase(server, m_pgName, &error)) << error.toStdString();
        const QString connection = storeschema::pgConnectionFor(server, m_pgName);
        m_store = Store::createPostgres(connection, &error);
        settings->setValue(SharedConnection, connection);
    }
    ASSERT_TRUE(m_store) << error.toStdString();
    db = m_store.get();
}

void DefaultStoreTest::TearDown()
{
    Store::setCurrent(nullptr);
    m_store.reset();
    openSettings()->remove(SharedConnection);
    // m_pgName is only set on the PostgreSQL path, so SQLite runs drop nothing.
    if (!m_pgName.isEmpty())
        storeschema::dropPgDatabase(qEnvironmentVariable("POLVANE_TEST_PG"), m_pgName);
}

void DefaultStoreTest::exec(const QString &sql)
{
    ASSERT_TRUE(db->exec(sql)) << sql.toStdString() << ": " << db->lastError().toStdString();
}

std::string storeEngineName(const ::testing::TestParamInfo<StoreEngine> &info)
{
    return info.param == StoreEngine::SQLite ? "SQLite" : "PostgreSQL";
}

} // namespace polvane::test
