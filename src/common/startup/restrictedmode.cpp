/*
 * Reads and writes the lock row of system_info through the store. ReadLock tells a failed read
 * from a missing row through *ok. WriteLock replaces the row inside one transaction, RemoveLock
 * deletes it, and Relock changes only the value of an existing row. Each writer that fails puts
 * the store's last error into *error through fail().
 */
#include "common/startup/restrictedmode.h"

#include "common/store/store.h"

namespace polvane::restricted {

std::optional<QString> ReadLock(Store &store, bool *ok)
{
    bool good = false;
    const auto row = store.selectOne(QStringLiteral("SELECT system_value FROM system_info WHERE system_id = :system_id"),
                                     {{QStringLiteral("system_id"), LockSystemId}}, &good);
    if (ok)
        *ok = good;
    // A missing row and a failed read both give nullopt; only *ok tells them apart.
    if (!good || !row)
        return std::nullopt;
    return row->value(0).toString();
}

namespace {

bool fail(Store &store, QString *error)
{
    // error may be null; then only false is returned.
    if (error)
        *error = store.lastError();
    return false;
}

} // namespace

bool WriteLock(Store &store, const QString &text, QString *error)
{
    // The delete and the insert happen under one transaction. Any failed step returns before the
    // commit.
    StoreTransaction tx(store);
    if (!tx.isActive())
        return fail(store, error);
    const StoreParams id{{QStringLiteral("system_id"), LockSystemId}};
    // Deleting first means the insert never meets an existing lock row.
    if (!store.exec(QStringLiteral("DELETE FROM system_info WHERE system_id = :system_id"), id))
        return fail(store, error);
    if (!store.exec(QStringLiteral("INSERT INTO system_info(system_id,system_name,system_value)\n"
                                   "VALUES(:system_id,:system_name,:system_value)"),
                    {{QStringLiteral("system_id"), LockSystemId},
                     {QStringLiteral("system_name"), LockName()},
                     {QStringLiteral("system_value"), text}}))
        return fail(store, error);
    // A failed commit is reported through fail() like the other steps.
    return tx.commit() || fail(store, error);
}

bool RemoveLock(Store &store, QString *error)
{
    // Deleting when there is no row still succeeds, so removing an absent lock returns true.
    if (!store.exec(QStringLiteral("DELETE FROM system_info WHERE system_id = :system_id"),
                    {{QStringLiteral("system_id"), LockSystemId}}))
        return fail(store, error);
    return true;
}

bool Relock(Store &store, const QString &text, QString *error)
{
    if (!store.exec(QStringLiteral("UPDATE system_info SET system_value = :system_value WHERE system_id = :system_id"),
                    {{QStringLiteral("system_value"), text}, {QStringLiteral("system_id"), LockSystemId}}))
        return fail(store, error);
    // Zero rows affected means there is no lock row. This is reported as an error, and the row is
    // not added.
    if (store.rowsAffected() < 1) {
        if (error)
            *error = QStringLiteral("Режим ограниченной функциональности не установлен.");
        return false;
    }
    return true;
}

} // namespace polvane::restricted
