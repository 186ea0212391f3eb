/*
 * Deletes points together with the rows that depend on them, and runs the start-up clean-up of a
 * store. DeletePoints builds one DELETE per table from the two fixed lists, prepares each once
 * through the store's kept cursors, then runs them all for each distinct account id inside a
 * single transaction. CheckRubbish first deletes unreferenced clasure and point rows in its own
 * transaction, then reads duplicate meter numbers into notices. On failure both hand back the
 * store's or cursor's last error.
 */
#include "registrar/pointlist/pointstore.h"

#include "common/store/storecursor.h"

#include <QSet>

#include <vector>

namespace registrar::pointlist {

using polvane::Store;
using polvane::StoreTransaction;

// These statements run before the account-keyed ones for each point, because their subquery finds
// the point's meters through account_electro.
const QStringList &MeterKeyedTables()
{
    static const QStringList tables{QStringLiteral("tamper"),        QStringLiteral("task"),
                                    QStringLiteral("additional_info"), QStringLiteral("last_kr"),
                                    QStringLiteral("plm_net"),       QStringLiteral("unit_power"),
                                    QStringLiteral("account_electro")};
    return tables;
}

const QStringList &AccountKeyedTables()
{
    static const QStringList tables{QStringLiteral("tamper"),          QStringLiteral("task"),
                                    QStringLiteral("additional_account"), QStringLiteral("last_kr"),
                                    QStringLiteral("balance_account"), QStringLiteral("unit_power"),
                                    QStringLiteral("account_electro"), QStringLiteral("metering"),
                                    QStringLiteral("state_dlms"),      QStringLiteral("account")};
    return tables;
}

namespace {

// Always returns false, so callers can write "return failed(...)", and "commit() || failed(...)"
// turns a failed commit into false with the message.
bool failed(Store &store, QString *error)
{
    if (error)
        *error = store.lastError();
    return false;
}

} // namespace

bool DeletePoints(Store &store, const QVector<int> &accountIds, QString *error)
{
    StoreTransaction tx(store);
    if (!tx.isActive())
        return failed(store, error);
    // The statements are the store's kept cursors: prepared once, run per
    // point with its id bound. Table names come from the fixed lists above.
    QStringList statements;
    // The order of this list is the order in which the statements run for each point.
    for (const QString &table : MeterKeyedTables())
        statements << QStringLiteral("DELETE FROM %1 WHERE unit_id IN (SELECT unit_id FROM account_electro "
                                     "WHERE account_id = :account_id)")
                          .arg(table);
    for (const QString &table : AccountKeyedTables())
        statements << QStringLiteral("DELETE FROM %1 WHERE account_id = :account_id").arg(table);
    std::vector<polvane::StoreCursor *> cursors;
    for (const QString &sql : std::as_const(statements)) {
        polvane::StoreCursor &c = store.cachedCursor(sql);
        // The cursor kept for this text may already be prepared by an earlier call, so preparing
        // happens once per store.
        if (!c.prepared() && !c.prepare(sql)) {
            if (error)
                *error = c.lastError();
            return false;
        }
        cursors.push_back(&c);
    }
    // Repeated ids are skipped: for {5, 7, 5} the statements run for 5 and 7 only.
    QSet<int> done;
    for (const int id : accountIds) {
        if (done.contains(id))
            continue;
        done.insert(id);
        for (polvane::StoreCursor *c : cursors) {
            // Position 0 is :account_id, the only parameter in every statement.
            c->bind(0, id);
            // Returning here skips the commit, so no delete of this call is committed.
            if (!c->exec()) {
                if (error)
                    *error = c->lastError();
                return false;
            }
        }
    }
    return tx.commit() || failed(store, error);
}

RubbishResult CheckRubbish(Store &store)
{
    RubbishResult result;
    const bool bearings = store.hasTable(QStringLiteral("bearing"));
    const QString unused = QStringLiteral(
        "NOT EXISTS (SELECT 1 FROM account WHERE account.point_id = %1.point_id)");
    const QString noBearing = QStringLiteral(
        " AND NOT EXISTS (SELECT 1 FROM bearing WHERE bearing.point_id = %1.point_id)");
    {
        StoreTransaction tx(store);
        bool ok = tx.isActive();
        // Once ok is false, the remaining table is skipped and the failure is reported below.
        for (const QString &table : {QStringLiteral("clasure"), QStringLiteral("point")}) {
            if (!ok)
                break;
            // For "point" this gives "NOT EXISTS (SELECT 1 FROM account WHERE account.point_id =
            // point.point_id)", plus the bearing condition when that table exists.
            const QString where = unused.arg(table) + (bearings ? noBearing.arg(table) : QString());
            ok = store.exec(QStringLiteral("DELETE FROM %1 WHERE %2").arg(table, where));
        }
        if (!ok || !tx.commit()) {
            result.ok = false;
            result.error = store.lastError();
            return result;
        }
    }
    // Runs after the transaction's scope has closed; for two linked meters numbered 123 the notice
    // reads "Дублирующие номера ПУ - № 123".
    const bool ok = store.forEach(
        QStringLiteral("SELECT COUNT(*),number_ FROM unit\n"
                       "WHERE type_id NOT IN (241,242)\n"
                       "AND EXISTS (SELECT 1 FROM account_electro WHERE account_electro.unit_id = unit.unit_id)\n"
                       "GROUP BY number_\nHAVING COUNT(*) > 1\nORDER BY number_"),
        {}, [&](const polvane::StoreRow &row) {
            result.notices << QStringLiteral("Дублирующие номера ПУ - № ") + row.value(1).toString();
            return true;
        });
    if (!ok) {
        result.ok = false;
        result.error = store.lastError();
    }
    return result;
}

} // namespace registrar::pointlist
