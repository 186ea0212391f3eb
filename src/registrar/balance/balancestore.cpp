/*
 * Reads and writes balance groups and their member points through polvane::Store. The balance
 * table holds group ids and names, and balance_account links a group to account rows with a ratio
 * (koeff) and a master flag. Loaders return nullopt when a query fails and copy store.lastError()
 * into error. Writers that touch several rows run inside a StoreTransaction and commit only after
 * every statement has succeeded. Addresses are joined by AddressText with '-' as the separator.
 */
#include "registrar/balance/balancestore.h"

#include "common/vocab/address.h"

namespace registrar::balance {

using polvane::Store;
using polvane::StoreParams;
using polvane::StoreRow;

namespace {

// T only selects the return type; every failure path becomes a single line that records lastError
// and returns nullopt.
template<typename T>
std::optional<T> failed(Store &store, QString *error)
{
    if (error)
        *error = store.lastError();
    return std::nullopt;
}

QString addressOf(const StoreRow &r)
{
    return polvane::AddressText(r.value(QStringLiteral("street")).toString(), r.value(QStringLiteral("house")).toString(),
                                r.value(QStringLiteral("flat")).toString(), QLatin1Char('-'));
}

} // namespace

std::optional<QVector<Point>> LoadPoints(Store &store, QString *error)
{
    QVector<Point> out;
    if (!store.forEach(QStringLiteral("SELECT account_id, street, house, flat, trans_station FROM account"), {},
                       [&out](const StoreRow &r) {
                           // The positional indexes follow the SELECT column order, so changing
                           // the column list shifts them.
                           out.push_back({r.value(0).toInt(), addressOf(r), r.value(4).toString()});
                           return true;
                       }))
        return failed<QVector<Point>>(store, error);
    return out;
}

std::optional<QVector<Group>> LoadGroups(Store &store, QString *error)
{
    QVector<Group> out;
    if (!store.forEach(QStringLiteral("SELECT balance_id, name FROM balance\nORDER BY name"), {}, [&out](const StoreRow &r) {
            out.push_back({r.value(0).toInt(), r.value(1).toString()});
            return true;
        }))
        return failed<QVector<Group>>(store, error);
    return out;
}

std::optional<QVector<Member>> LoadMembers(Store &store, int groupId, QString *error)
{
    QVector<Member> out;
    if (!store.forEach(QStringLiteral("SELECT account.account_id, account.street, account.house, account.flat,\n"
                                      "       balance_account.koeff, balance_account.f_master\n"
                                      "FROM account, balance_account\n"
                                      "WHERE account.account_id = balance_account.account_id\n"
                                      "AND balance_account.balance_id = :balance_id"),
                       {{QStringLiteral("balance_id"), groupId}}, [&out](const StoreRow &r) {
                           // Columns 4 and 5 are koeff, read as an int, and f_master, read as a
                           // bool.
                           out.push_back({r.value(0).toInt(), addressOf(r), r.value(4).toInt(), r.value(5).toBool()});
                           return true;
                       }))
        return failed<QVector<Member>>(store, error);
    return out;
}

std::optional<int> CreateGroup(Store &store, const QString &name, QString *error)
{
    // error is cleared first, so a nullopt with an empty error means a blank or duplicate name,
    // and a filled error means a store failure.
    if (error)
        error->clear();
    if (name.trimmed().isEmpty())
        return std::nullopt;
    const auto groups = LoadGroups(store, error);
    if (!groups)
        return std::nullopt;
    // The duplicate check ignores case, so "Main" is rejected when "main" exists. It runs in
    // memory, before the transaction starts.
    for (const Group &g : *groups) {
        if (g.name.compare(name, Qt::CaseInsensitive) == 0)
            return std::nullopt;
    }
    polvane::StoreTransaction tx(store);
    // A key is requested only when the transaction started; an id of 0 or less goes down the
    // failure path.
    const int id = tx.isActive() ? store.NewKey(QStringLiteral("balance"), QStringLiteral("balance_id")) : 0;
    if (id <= 0
        || !store.exec(QStringLiteral("INSERT INTO balance(balance_id,name)\nVALUES(:balance_id,:name)"),
                       {{QStringLiteral("balance_id"), id}, {QStringLiteral("name"), name}})
        || !tx.commit())
        return failed<int>(store, error);
    return id;
}

bool RenameGroup(Store &store, int groupId, const QString &name, QString *error)
{
    if (error)
        error->clear();
    // A blank name returns false with error empty. The new name is not compared with the names of
    // other groups.
    if (name.trimmed().isEmpty())
        return false;
    if (!store.exec(QStringLiteral("UPDATE balance SET name = :name\nWHERE balance_id = :balance_id"),
                    {{QStringLiteral("name"), name}, {QStringLiteral("balance_id"), groupId}})) {
        if (error)
            *error = store.lastError();
        return false;
    }
    return true;
}

bool DeleteGroups(Store &store, const QVector<int> &groupIds, QString *error)
{
    polvane::StoreTransaction tx(store);
    // ok starts as the transaction state, and the && chain stops running statements after the
    // first failure, while the loop still goes through the remaining ids.
    bool ok = tx.isActive();
    for (int id : groupIds) {
        const StoreParams p{{QStringLiteral("balance_id"), id}};
        // The member links go before the group row, so no balance_account row is left pointing at
        // a deleted group.
        ok = ok && store.exec(QStringLiteral("DELETE FROM balance_account WHERE balance_id = :balance_id"), p)
            && store.exec(QStringLiteral("DELETE FROM balance WHERE balance_id = :balance_id"), p);
    }
    ok = ok && tx.commit();
    if (!ok && error)
        *error = store.lastError();
    return ok;
}

std::optional<int> AddMembers(Store &store, int groupId, const QVector<int> &accountIds, int koeff, bool master,
                              QString *error)
{
    // The ratio is checked against MinRatio..MaxRatio before the store is touched, and the message
    // gives both bounds.
    if (koeff < MinRatio || koeff > MaxRatio) {
        if (error)
            *error = QStringLiteral("Коэффициент трансформации должен быть от %1 до %2").arg(MinRatio).arg(MaxRatio);
        return std::nullopt;
    }
    polvane::StoreTransaction tx(store);
    if (!tx.isActive())
        return failed<int>(store, error);
    int added = 0;
    // Within one group a point sits on one side only: a present pair is skipped.
    for (int account : accountIds) {
        const StoreParams p{{QStringLiteral("balance_id"), groupId},
                            {QStringLiteral("account_id"), account},
                            {QStringLiteral("koeff"), koeff},
                            {QStringLiteral("f_master"), master}};
        bool ok = false;
        const QVariant present = store.scalar(QStringLiteral("SELECT COUNT(*) FROM balance_account\n"
                                                             "WHERE balance_id = :balance_id AND account_id = :account_id"),
                                              {{QStringLiteral("balance_id"), groupId}, {QStringLiteral("account_id"), account}},
                                              &ok);
        // A failed COUNT aborts the whole call; nothing is committed and no count is returned.
        if (!ok)
            return failed<int>(store, error);
        // For ids {5, 7} where 7 is already in the group, only 5 is inserted and the result is 1.
        if (present.toInt() > 0)
            continue;
        if (!store.exec(QStringLiteral("INSERT INTO balance_account(balance_id,account_id,koeff,f_master)\n"
                                       "VALUES(:balance_id,:account_id,:koeff,:f_master)"),
                        p))
            return failed<int>(store, error);
        ++added;
    }
    if (!tx.commit())
        return failed<int>(store, error);
    return added;
}

bool RemoveMembers(Store &store, int groupId, const QVector<int> &accountIds, QString *error)
{
    polvane::StoreTransaction tx(store);
    bool ok = tx.isActive();
    // The same short-circuit pattern as DeleteGroups: the first failed delete stops the others and
    // prevents the commit.
    for (int account : accountIds)
        ok = ok && store.exec(QStringLiteral("DELETE FROM balance_account\n"
                                             "WHERE balance_id = :balance_id AND account_id = :account_id"),
                              {{QStringLiteral("balance_id"), groupId}, {QStringLiteral("account_id"), account}});
    ok = ok && tx.commit();
    if (!ok && error)
        *error = store.lastError();
    return ok;
}

} // namespace registrar::balance
