/*
 * Gives each test its own store: a SQLite folder under the sandbox, or a newly created database on
 * the server named by POLVANE_TEST_PG. A process-wide counter makes every folder and database name
 * distinct, and the destructor closes the store before dropping the database.
 */
#include "storefixture.h"

#include "common/store/storeschema.h"
#include "test_support.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDir>

namespace polvane::test {

namespace {
// Shared by all fixtures in the process, so two stores never get the same folder or database name.
QAtomicInteger<int> s_counter;
}

bool TestStore::postgresAvailable()
{
    return !qEnvironmentVariableIsEmpty("POLVANE_TEST_PG");
}

TestStore::TestStore(Kind kind) : m_kind(kind)
{
    const int n = s_counter.fetchAndAddRelaxed(1);
    if (kind == Kind::SQLite) {
        const QString folder = QDir(sandboxDir()).filePath(QStringLiteral("store-%1").arg(n));
        m_location = StoreLocation::sqlite(folder);
        m_store = Store::createAt(folder, &m_error);
        return;
    }
    const QString server = qEnvironmentVariable("POLVANE_TEST_PG");
    m_dbName = QStringLiteral("polvane_test_%1_%2").arg(QCoreApplication::applicationPid()).arg(n);
    // Clears any database left under the same name, so the create that follows starts empty.
    storeschema::dropPgDatabase(server, m_dbName);
    if (!storeschema::createPgDatabase(server, m_dbName, &m_error))
        return;
    m_location = StoreLocation::postgres(storeschema::pgConnectionFor(server, m_dbName));
    m_store = Store::createPostgres(m_location.connection, &m_error);
}

TestStore::~TestStore()
{
    // Closes the connection first, since PostgreSQL refuses to drop a database that still has one
    // open.
    m_store.reset();
    if (m_kind == Kind::PostgreSQL && !m_dbName.isEmpty())
        storeschema::dropPgDatabase(qEnvironmentVariable("POLVANE_TEST_PG"), m_dbName);
}

} // namespace polvane::test
