/*
 * These are the store-side steps of plan editing. They save a plan's name and picture into table
 * map, delete a plan with its marks, place and remove point marks in table clasure, and read a
 * plan's name. Each write opens a polvane::StoreTransaction, runs its statements in order, and
 * commits. Any failed step returns at once without a commit and passes the store's last error out
 * through failed or failedKey. Marks are kept per plan and point_id. Callers name an account, and
 * the account's point_id is looked up, or bound first when MarkPoint finds none.
 */
#include "registrar/plans/planops.h"

#include "registrar/accounts/accountstore.h"
#include "registrar/pointbinding/pointbinding.h"

#include <QBuffer>

namespace registrar::plans {

using polvane::Store;

namespace {

// This copies the store's message when the caller asked for one and returns false, so callers can
// write "return failed(...)".
bool failed(Store &store, QString *error)
{
    if (error)
        *error = store.lastError();
    return false;
}

// This is the same as failed, for functions whose result is a key: it returns 0.
int failedKey(Store &store, QString *error)
{
    failed(store, error);
    return 0;
}

} // namespace

QByteArray EncodePlanPicture(const QImage &image)
{
    QByteArray bytes;
    // The buffer writes into bytes, so the JPEG data written by save is exactly the returned
    // array.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 50);
    return bytes;
}

int SavePlan(Store &store, int plan_id, const QString &name, const QByteArray &picture, bool *refused, QString *error)
{
    // *refused is reset first, so it is true only for a name refusal and never for a store
    // failure.
    if (refused)
        *refused = false;
    const QString trimmed = name.trimmed();
    const auto refuse = [&]() {
        if (refused)
            *refused = true;
        if (error)
            *error = QStringLiteral("Неверное имя для плана");
        return 0;
    };
    // The trimmed name must have 1 to PlanNameLength (25) characters. For example, "   " or a
    // 26-character name is refused before any transaction opens.
    if (trimmed.isEmpty() || trimmed.size() > PlanNameLength)
        return refuse();
    // The transaction opens before the name checks, so the uniqueness test and the write see the
    // same data.
    polvane::StoreTransaction tx(store);
    if (!tx.isActive())
        return failedKey(store, error);
    // The name check runs in the save's transaction: a new plan's name, or a
    // stored plan's changed name, must not be another plan's.
    bool ok = false;
    bool check = true;
    if (plan_id > 0) {
        const QVariant current = store.scalar(QStringLiteral("SELECT name FROM map WHERE plan_id = :plan_id"),
                                              {{QStringLiteral("plan_id"), plan_id}}, &ok);
        if (!ok)
            return failedKey(store, error);
        // Names are compared trimmed. A stored plan saved with its own name skips the uniqueness
        // query; for example, a stored " Цех " and an entered "Цех" count as unchanged. A missing
        // row reads as an empty name, so the check runs.
        check = current.toString().trimmed() != trimmed;
    }
    QVariant other;
    if (check) {
        // MIN always returns one row, NULL when no other plan has the name. For a new plan,
        // plan_id 0 excludes no stored plan.
        other = store.scalar(QStringLiteral("SELECT MIN(plan_id) FROM map\n"
                                            "WHERE name = :name AND plan_id <> :plan_id"),
                             {{QStringLiteral("name"), trimmed}, {QStringLiteral("plan_id"), plan_id}}, &ok);
        if (!ok)
            return failedKey(store, error);
    }
    // When the check was skipped, other stays a null QVariant and the name passes.
    if (!other.isNull())
        return refuse();
    int id = plan_id;
    if (id > 0) {
        if (!store.exec(QStringLiteral("UPDATE map SET name = :name,map = :map \nWHERE plan_id = :plan_id"),
                        {{QStringLiteral("name"), trimmed}, {QStringLiteral("map"), picture}, {QStringLiteral("plan_id"), id}}))
            return failedKey(store, error);
        // No updated row means the plan vanished after it was shown. The function returns 0 with
        // that message, leaves *refused false and does not commit.
        if (store.rowsAffected() < 1) {
            if (error)
                *error = QStringLiteral("План удален с другого рабочего места.");
            return 0;
        }
    } else {
        // A key of 0 or less from NewKey is treated like a failed insert and reported with the
        // store's last error.
        id = store.NewKey(QStringLiteral("map"), QStringLiteral("plan_id"));
        if (id <= 0
            || !store.exec(QStringLiteral("INSERT INTO map(plan_id,name,map) \nVALUES(:plan_id,:name,:map)"),
                           {{QStringLiteral("plan_id"), id}, {QStringLiteral("name"), trimmed}, {QStringLiteral("map"), picture}}))
            return failedKey(store, error);
    }
    if (!tx.commit())
        return failedKey(store, error);
    // This is the existing plan_id for an update and the new key for an insert.
    return id;
}

bool DeletePlan(Store &store, int plan_id, QString *error)
{
    polvane::StoreTransaction tx(store);
    const polvane::StoreParams p{{QStringLiteral("plan_id"), plan_id}};
    // Marks go before the plan, in the same transaction. The short-circuit stops at the first
    // failure, and then nothing is committed.
    if (!tx.isActive() || !store.exec(QStringLiteral("DELETE FROM clasure WHERE plan_id = :plan_id"), p)
        || !store.exec(QStringLiteral("DELETE FROM map WHERE plan_id = :plan_id"), p) || !tx.commit())
        return failed(store, error);
    return true;
}

bool MarkPoint(Store &store, int plan_id, int account_id, int x, int y, QString *error)
{
    polvane::StoreTransaction tx(store);
    if (!tx.isActive())
        return failed(store, error);
    bool ok = false;
    const auto row = store.selectOne(QStringLiteral("SELECT point_id,street,house,flat FROM account\n"
                                                    "WHERE account_id = :account_id"),
                                     {{QStringLiteral("account_id"), account_id}}, &ok);
    // A query failure (ok false) and a missing account (no row) give different messages.
    if (!ok)
        return failed(store, error);
    if (!row) {
        if (error)
            *error = QStringLiteral("Точка учета не найдена: она удалена с другого рабочего места.");
        return false;
    }
    int point_id = row->value(0).toInt();
    // An unbound account is first bound under its address name, cut to pointbinding::NameLength. A
    // blank address falls back to the account number; for example, account 17 gets "Точка 17". The
    // binding reuses a record of that name or creates one and runs inside this transaction, so a
    // later failure undoes it too.
    if (row->isNull(0) || point_id <= 0) {
        // No position record yet: the point is bound under its address.
        accounts::Account a;
        a.street = row->value(1).toString();
        a.house = row->value(2).toString();
        a.flat = row->value(3).toString();
        QString name = accounts::PointName(a).left(pointbinding::NameLength);
        if (name.trimmed().isEmpty())
            name = QStringLiteral("Точка %1").arg(account_id);
        point_id = pointbinding::BindPointInTransaction(store, account_id, name, {}, {}, error);
        // BindPointInTransaction has already set *error, and returning here leaves the transaction
        // uncommitted.
        if (point_id <= 0)
            return false;
    }
    const polvane::StoreParams p{{QStringLiteral("plan_id"), plan_id},
                                 {QStringLiteral("point_id"), point_id},
                                 {QStringLiteral("x"), x},
                                 {QStringLiteral("y"), y}};
    // Deleting before inserting keeps one mark per plan and point, so marking a point again moves
    // its mark to the new (x, y).
    if (!store.exec(QStringLiteral("DELETE FROM clasure\nWHERE plan_id = :plan_id\nAND point_id = :point_id"),
                    {{QStringLiteral("plan_id"), plan_id}, {QStringLiteral("point_id"), point_id}})
        || !store.exec(QStringLiteral("INSERT INTO clasure (plan_id,point_id,x,y)\nVALUES(:plan_id,:point_id,:x,:y)"), p)
        || !tx.commit())
        return failed(store, error);
    return true;
}

bool UnmarkPoints(Store &store, int plan_id, const QVector<int> &account_ids, QString *error)
{
    polvane::StoreTransaction tx(store);
    if (!tx.isActive())
        return failed(store, error);
    for (const int id : account_ids) {
        // An account with no point, or an unknown account_id, makes the subquery NULL. That
        // matches no mark, so the id is passed over without an error.
        if (!store.exec(QStringLiteral("DELETE FROM clasure\nWHERE plan_id = :plan_id\n"
                                       "AND point_id = (SELECT point_id FROM account \n  WHERE account_id = :account_id)"),
                        {{QStringLiteral("plan_id"), plan_id}, {QStringLiteral("account_id"), id}}))
            return failed(store, error);
    }
    // failed returns false after copying the message, so a failed commit yields false with *error
    // set.
    return tx.commit() || failed(store, error);
}

QString PlanName(Store &store, int plan_id)
{
    // No ok flag is passed, so a query failure and a missing plan both give an empty name.
    return store.scalar(QStringLiteral("SELECT name FROM map WHERE plan_id = :plan_id"), {{QStringLiteral("plan_id"), plan_id}})
        .toString();
}

} // namespace registrar::plans
