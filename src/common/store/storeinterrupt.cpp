/*
 * Lets another thread stop a statement running on an open connection. arm() reads the Qt driver's
 * native handle. For SQLite it keeps the sqlite3 pointer itself; for PostgreSQL it keeps a cancel
 * object from PQgetCancel, which the destructor frees. fire() calls sqlite3_interrupt or PQcancel
 * on whatever was kept.
 */
#include "common/store/storeinterrupt.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#include <libpq-fe.h>
#include <sqlite3.h>

namespace polvane {

StoreInterrupter::~StoreInterrupter()
{
    // Only the PostgreSQL cancel object is owned here; the sqlite3 handle stays the driver's.
    if (m_target && m_engine == StoreLocation::Engine::PostgreSQL)
        PQfreeCancel(static_cast<PGcancel *>(m_target));
}

void StoreInterrupter::arm(const QSqlDatabase &db, StoreLocation::Engine engine)
{
    m_engine = engine;
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // With no driver or no handle, m_target stays null, so fire() does nothing.
    if (!handle.isValid())
        return;
    if (engine == StoreLocation::Engine::SQLite && qstrcmp(handle.typeName(), "sqlite3*") == 0)
        m_target = *static_cast<sqlite3 *const *>(handle.constData());
    // The driver names the type of its handle after the struct behind PGconn.
    else if (engine == StoreLocation::Engine::PostgreSQL
             && (qstrcmp(handle.typeName(), "PGconn*") == 0 || qstrcmp(handle.typeName(), "pg_conn*") == 0))
        m_target = PQgetCancel(*static_cast<PGconn *const *>(handle.constData()));
}

void StoreInterrupter::fire() const
{
    if (!m_target)
        return;
    if (m_engine == StoreLocation::Engine::SQLite) {
        sqlite3_interrupt(static_cast<sqlite3 *>(m_target));
    } else {
        char message[256];
        // The error text PQcancel writes into message is dropped; if the cancel fails, the
        // statement simply runs on.
        PQcancel(static_cast<PGcancel *>(m_target), message, int(sizeof message));
    }
}

} // namespace polvane
