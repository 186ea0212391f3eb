// The tables fill() and fillReports() leave empty: descriptions of points,
// bearings, keys of more secured meters and system description rows, so a
// generated store can stand as the second store of a merge.
#include "generator.h"

namespace storegen {

// All inserts share one transaction. The && chain stops at the first failing statement, which sets
// *error and makes the function return false without committing.
bool fillExtras(polvane::Store &store, QString *error)
{
    polvane::StoreTransaction tx(store);
    const auto run = [&](const QString &sql, const polvane::StoreParams &p = {}) {
        if (store.exec(sql, p))
            return true;
        if (error)
            *error = store.lastError();
        return false;
    };
    // The NOT EXISTS guards keep a rerun from adding a second note or a second level-2 key. Notes
    // go to account ids ending in 1, and keys go to every fifth unit of types 500 and 501.
    bool ok = tx.isActive()
        && run(QStringLiteral("INSERT INTO additional_account (account_id, additional)\n"
                              "SELECT account_id, 'Примечание к точке ' || account_id FROM account\n"
                              "WHERE account_id % 10 = 1\n"
                              "AND NOT EXISTS (SELECT 1 FROM additional_account a WHERE a.account_id = account.account_id)"))
        && run(QStringLiteral("INSERT INTO bearing (point_id) SELECT point_id FROM point WHERE point_id % 20 = 1"))
        && run(QStringLiteral("INSERT INTO crypto (unit_id, level_access, mode_crypto, e_key, a_key)\n"
                              "SELECT unit_id, 2, 6, :e, :a FROM unit WHERE type_id IN (500, 501) AND unit_id % 5 = 0\n"
                              "AND NOT EXISTS (SELECT 1 FROM crypto c WHERE c.unit_id = unit.unit_id AND c.level_access = 2)"),
               {{QStringLiteral("e"), QByteArray(32, '\x11')}, {QStringLiteral("a"), QByteArray(32, '\x22')}});
    // Each system_info row is deleted before it is inserted, so a rerun replaces ids 1, 5 and 7
    // instead of duplicating them.
    for (const auto &[id, name, value] :
         {std::tuple{1, QStringLiteral("Сетевая организация"), QStringLiteral("Восточные сети")},
          std::tuple{5, QStringLiteral("Участок"), QStringLiteral("Заречный")},
          std::tuple{7, QStringLiteral("Телефон диспетчера"), QStringLiteral("00-00-00")}}) {
        ok = ok
            && run(QStringLiteral("DELETE FROM system_info WHERE system_id = :id"), {{QStringLiteral("id"), id}})
            && run(QStringLiteral("INSERT INTO system_info (system_id, system_name, system_value) VALUES (:id, :n, :v)"),
                   {{QStringLiteral("id"), id}, {QStringLiteral("n"), name}, {QStringLiteral("v"), value}});
    }
    // When the commit fails, the comma expression stores the store's error and still yields false.
    return ok && (tx.commit() || (error && (*error = store.lastError(), false)));
}

} // namespace storegen
