#pragma once

#include "common/store/store.h"

#include <QString>

#include <gtest/gtest.h>

namespace reader::test {

// A trigger that refuses every insert into table with message (only the
// rows for which `when` holds, an expression over NEW, when given), on
// either engine: the store failing where a test wants it to.
inline void refuseInserts(polvane::Store &store, const QString &table, const QString &message,
                          const QString &when = QString(), const QString &event = QStringLiteral("INSERT"))
{
    QStringList sql;
    if (store.engine() == polvane::Store::Engine::SQLite) {
        sql << "CREATE TRIGGER refuse BEFORE " + event + " ON " + table + (when.isEmpty() ? "" : " WHEN " + when)
                + " BEGIN SELECT RAISE(ABORT, '" + message + "'); END";
    } else {
        sql << "CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION '" + message
                + "'; END $$ LANGUAGE plpgsql"
            << "CREATE TRIGGER refuse BEFORE " + event + " ON " + table + " FOR EACH ROW"
                   + (when.isEmpty() ? "" : " WHEN (" + when + ")") + " EXECUTE FUNCTION refuse()";
    }
    for (const QString &s : sql)
        ASSERT_TRUE(store.exec(s)) << s.toStdString() << ": " << store.lastError().toStdString();
}

} // namespace reader::test
