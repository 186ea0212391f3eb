/*
 * Reads and writes accounts and their meters in the store for the registrar. It loads an account
 * with its point coordinates and extra text, lists its meters, and offers meter types, houses,
 * flats and report names. It also finds meters that share a plm_net group and address, and saves
 * or unlinks records. Each write runs in a StoreTransaction that is committed only at its end, so
 * an early return leaves it uncommitted. Failures reach the caller through an optional ok flag, an
 * error string or a SaveMeterOutcome message, mostly filled from store.lastError().
 */
#include "registrar/accounts/accountstore.h"

#include "common/vocab/numbers.h"
#include "registrar/pointbinding/pointbinding.h"

namespace registrar::accounts {

using polvane::Store;
using polvane::StoreParams;
using polvane::StoreRow;

namespace {

// ok is optional: a null pointer is simply not written.
void setOk(bool *ok, bool value)
{
    if (ok)
        *ok = value;
}

QVariant nullable(const std::optional<int> &v)
{
    // An empty optional becomes a null QVariant, so the column is stored as NULL rather than 0.
    return v ? QVariant(*v) : QVariant();
}

// Collects the first column of each row in query order and drops blank or whitespace-only texts.
// Removing repeats is left to the SQL's DISTINCT.
QStringList distinctTexts(Store &store, const QString &sql, const StoreParams &params)
{
    QStringList out;
    store.forEach(sql, params, [&](const StoreRow &row) {
        const QString text = row.value(0).toString();
        if (!text.trimmed().isEmpty())
            out << text;
        return true;
    });
    return out;
}

} // namespace

std::optional<Account> ReadAccount(Store &store, int account_id, bool *ok)
{
    // ok separates a failed query (false, nullopt) from a missing account (true, nullopt).
    setOk(ok, false);
    bool good = false;
    const auto row = store.selectOne(QStringLiteral("SELECT account.*,point.name AS point_name,point.x_coord,"
                                                    "point.y_coord,additional_account.additional\n"
                                                    "FROM account\n"
                                                    "LEFT JOIN point ON point.point_id = account.point_id\n"
                                                    "LEFT JOIN additional_account "
                                                    "ON additional_account.account_id = account.account_id\n"
                                                    "WHERE account.account_id = :account_id"),
                                     {{QStringLiteral("account_id"), account_id}}, &good);
    if (!good)
        return std::nullopt;
    setOk(ok, true);
    if (!row)
        return std::nullopt;
    Account a;
    a.account_id = account_id;
    // Each column is read by name as text, and a NULL column becomes an empty string.
    const auto text = [&](const char *column) { return row->value(QLatin1String(column)).toString(); };
    a.street = text("street");
    a.house = text("house");
    a.flat = text("flat");
    a.trans_station = text("trans_station");
    a.route = text("route");
    a.account = text("account");
    a.tenant = text("tenant");
    a.prim_1 = text("prim_1");
    a.prim_2 = text("prim_2");
    a.additional = text("additional");
    // coord is built only for an account linked to a point. A NULL coordinate leaves its part
    // empty but keeps both spaces, so a point named A with no coordinates gives "A  ".
    if (!row->value(QStringLiteral("point_id")).isNull()) {
        const QVariant x = row->value(QStringLiteral("x_coord"));
        const QVariant y = row->value(QStringLiteral("y_coord"));
        a.coord = text("point_name") + QLatin1Char(' ')
                  + (x.isNull() ? QString() : pointbinding::PrintLongitude(x.toDouble())) + QLatin1Char(' ')
                  + (y.isNull() ? QString() : pointbinding::PrintLatitude(y.toDouble()));
    }
    return a;
}

QVector<Meter> ReadMeters(Store &store, int account_id, bool *ok)
{
    QVector<Meter> meters;
    // Meters come ordered by number, then unit_id, so equal numbers keep a stable order.
    const bool good = store.forEach(
        QStringLiteral("SELECT unit.number_,type_unit.name,unit.unit_id,unit.passw,plm_net.l_group,plm_net.l_address\n"
                       "FROM account_electro\n"
                       "JOIN unit ON unit.unit_id = account_electro.unit_id\n"
                       "JOIN type_unit ON type_unit.type_id = unit.type_id\n"
                       "LEFT JOIN plm_net ON plm_net.unit_id = unit.unit_id\n"
                       "WHERE account_electro.account_id = :account_id\n"
                       "ORDER BY unit.number_,unit.unit_id"),
        {{QStringLiteral("account_id"), account_id}}, [&](const StoreRow &row) {
            Meter m;
            m.number = row.value(0).toLongLong();
            m.type_name = row.value(1).toString();
            m.unit_id = row.value(2).toInt();
            m.passw = row.value(3).toString();
            // A NULL l_group, as when the LEFT JOIN finds no plm_net row, leaves the Meter's own
            // group and address.
            if (!row.isNull(4)) {
                m.group = row.value(4).toInt();
                m.address = row.value(5).toInt();
            }
            meters << m;
            return true;
        });
    setOk(ok, good);
    return meters;
}

QStringList Houses(Store &store, const QString &street)
{
    return distinctTexts(store, QStringLiteral("SELECT DISTINCT(house) FROM account\nWHERE street = :street\nORDER BY house"),
                         {{QStringLiteral("street"), street}});
}

QStringList Flats(Store &store, const QString &street, const QString &house)
{
    return distinctTexts(store,
                         QStringLiteral("SELECT DISTINCT(flat) FROM account\n"
                                        "WHERE street = :street AND house = :house\nORDER BY flat"),
                         {{QStringLiteral("street"), street}, {QStringLiteral("house"), house}});
}

// Joins the trimmed street, house and flat with single spaces and skips blank parts: " Main ",
// "5", "" gives "Main 5".
QString PointName(const Account &a)
{
    QString name = a.street.trimmed();
    if (!a.house.trimmed().isEmpty())
        name += QLatin1Char(' ') + a.house.trimmed();
    if (!a.flat.trimmed().isEmpty())
        name += QLatin1Char(' ') + a.flat.trimmed();
    return name;
}

// Returns the saved account_id, or 0 with the reason in error. account_id 0 means insert, and any
// other value means update.
int SaveAccount(Store &store, const Account &a, QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return 0;
    };
    // A blank street is refused before any transaction is opened.
    if (a.street.trimmed().isEmpty())
        return fail(QStringLiteral("Не указана улица."));
    polvane::StoreTransaction tx(store);
    if (!tx.isActive())
        return fail(store.lastError());
    const bool isNew = a.account_id == 0;
    // NewKey returning 0 or less ends the save with the store's error.
    const int id = isNew ? store.NewKey(QStringLiteral("account"), QStringLiteral("account_id")) : a.account_id;
    if (id <= 0)
        return fail(store.lastError());
    StoreParams p{{QStringLiteral("account_id"), id},
                  {QStringLiteral("street"), a.street},
                  {QStringLiteral("house"), a.house},
                  {QStringLiteral("flat"), a.flat},
                  {QStringLiteral("trans_station"), a.trans_station},
                  {QStringLiteral("route"), a.route},
                  {QStringLiteral("account"), a.account},
                  {QStringLiteral("tenant"), a.tenant},
                  {QStringLiteral("prim_1"), a.prim_1},
                  {QStringLiteral("prim_2"), a.prim_2}};
    if (isNew) {
        if (!store.exec(QStringLiteral("INSERT INTO account(account_id,street,house,flat,trans_station,route,\n"
                                       "account,tenant,prim_1,prim_2)\n"
                                       "VALUES(:account_id,:street,:house,:flat,:trans_station,:route,:account,:tenant,\n"
                                       ":prim_1,:prim_2)"),
                        p))
            return fail(store.lastError());
        QString why;
        // A new account is bound to a point named by PointName inside the same transaction. A
        // result of 0 or less fails the whole save.
        if (pointbinding::BindPointInTransaction(store, id, PointName(a), {}, {}, &why) <= 0)
            return fail(why);
    } else {
        if (!store.exec(QStringLiteral("UPDATE account SET street = :street,house = :house,flat = :flat,\n"
                                       "trans_station = :trans_station,route = :route,account = :account,\n"
                                       "tenant = :tenant,prim_1 = :prim_1,prim_2 = :prim_2\n"
                                       "WHERE account_id = :account_id"),
                        p))
            return fail(store.lastError());
        // No affected row means no account has this id, so the save fails instead of silently
        // changing nothing.
        if (store.rowsAffected() < 1)
            return fail(QStringLiteral("Точка учета не найдена: она удалена с другого рабочего места."));
        // The old additional text is deleted here and inserted again below only when non-blank, so
        // an update with blank text removes it.
        if (!store.exec(QStringLiteral("DELETE FROM additional_account WHERE account_id = :account_id"),
                        {{QStringLiteral("account_id"), id}}))
            return fail(store.lastError());
    }
    if (!a.additional.trimmed().isEmpty()
        && !store.exec(QStringLiteral("INSERT INTO additional_account(account_id,additional)\n"
                                      "VALUES(:account_id,:additional)"),
                       {{QStringLiteral("account_id"), id}, {QStringLiteral("additional"), a.additional}}))
        return fail(store.lastError());
    if (!tx.commit())
        return fail(store.lastError());
    return id;
}

QVector<MeterType> TypeOffer(Store &store, bool *ok)
{
    QVector<MeterType> types;
    // Only types whose possibility shares a bit with OfferMask or OfferMask868 are offered,
    // already sorted by name.
    const bool good = store.forEach(QStringLiteral("SELECT type_id,name,possibility FROM type_unit\nORDER BY name"), {},
                                    [&](const StoreRow &row) {
                                        const int possibility = row.value(2).toInt();
                                        if (possibility & (OfferMask | OfferMask868))
                                            types.append({row.value(0).toInt(), row.value(1).toString(), possibility});
                                        return true;
                                    });
    setOk(ok, good);
    return types;
}

std::optional<Unit> ReadUnit(Store &store, int unit_id, bool *ok)
{
    bool good = false;
    const auto row = store.selectOne(QStringLiteral("SELECT unit.*,plm_net.l_group,plm_net.l_address FROM unit\n"
                                                    "LEFT JOIN plm_net ON plm_net.unit_id = unit.unit_id\n"
                                                    "WHERE unit.unit_id = :unit_id"),
                                     {{QStringLiteral("unit_id"), unit_id}}, &good);
    // Unlike ReadAccount, ok is true both for a found and for a missing unit. Only a query failure
    // sets it false.
    setOk(ok, good);
    if (!row)
        return std::nullopt;
    Unit u;
    u.unit_id = unit_id;
    u.number = row->value(QStringLiteral("number_")).toLongLong();
    u.type_id = row->value(QStringLiteral("type_id")).toInt();
    u.passw = row->value(QStringLiteral("passw")).toString();
    u.passw_h = row->value(QStringLiteral("passw_h")).toString();
    u.report_name = row->value(QStringLiteral("report_name")).toString();
    // pult and limit stay unset when NULL. group and address become 0 without a plm_net row,
    // because toInt of a null QVariant gives 0.
    const QVariant pult = row->value(QStringLiteral("pult"));
    if (!pult.isNull())
        u.pult = pult.toInt();
    const QVariant limit = row->value(QStringLiteral("limit"));
    if (!limit.isNull())
        u.limit = limit.toInt();
    u.group = row->value(QStringLiteral("l_group")).toInt();
    u.address = row->value(QStringLiteral("l_address")).toInt();
    return u;
}

QStringList UsedReportNames(Store &store, int type_id)
{
    return distinctTexts(store,
                         QStringLiteral("SELECT DISTINCT report_name\nFROM unit\nWHERE type_id = :type_id\n"
                                        "ORDER BY report_name"),
                         {{QStringLiteral("type_id"), type_id}});
}

QVector<Duplicate> Duplicates(Store &store, int unit_id, int group, int address, bool *ok)
{
    QVector<Duplicate> out;
    setOk(ok, true);
    // Group 0 together with address 0 is never searched: the list stays empty and ok stays true.
    if (group == 0 && address == 0)
        return out;
    // A meter of group 0 clashes with every meter of its address.
    const QString groupRule = group == 0 ? QString() : QStringLiteral("AND ((plm_net.l_group = :l_group) OR (plm_net.l_group = 0))\n");
    // The meter itself is excluded by unit_id, and l_group is bound only when the group rule uses
    // it. For example, group 3 at address 12 matches rows at address 12 with group 3 or 0.
    StoreParams p{{QStringLiteral("l_address"), address}, {QStringLiteral("unit_id"), unit_id}};
    if (group != 0)
        p.insert(QStringLiteral("l_group"), group);
    const bool good = store.forEach(
        QStringLiteral("SELECT account.street,account.house,account.flat,unit.number_,type_unit.name,"
                       "account.trans_station,plm_net.l_group,plm_net.l_address\n"
                       "FROM plm_net\n"
                       "JOIN unit ON unit.unit_id = plm_net.unit_id\n"
                       "JOIN type_unit ON type_unit.type_id = unit.type_id\n"
                       "JOIN account_electro ON account_electro.unit_id = unit.unit_id\n"
                       "JOIN account ON account.account_id = account_electro.account_id\n"
                       "WHERE plm_net.l_address = :l_address\n")
            + groupRule
            + QStringLiteral("AND plm_net.unit_id <> :unit_id\n"
                             "ORDER BY plm_net.l_group,account.street,account.house,account.flat"),
        p, [&](const StoreRow &row) {
            Duplicate d;
            // Builds "street house-flat", adding each part only when non-empty: "Main", "5", "12"
            // gives "Main 5-12".
            d.address = row.value(0).toString().trimmed();
            if (!row.value(1).toString().isEmpty())
                d.address += QLatin1Char(' ') + row.value(1).toString();
            if (!row.value(2).toString().isEmpty())
                d.address += QLatin1Char('-') + row.value(2).toString();
            d.meter = polvane::MeterText(row.value(3).toLongLong(), row.value(4).toString());
            d.trans_station = row.value(5).toString();
            d.group = row.value(6).toInt();
            d.l_address = row.value(7).toInt();
            out << d;
            return true;
        });
    setOk(ok, good);
    return out;
}

// Finds or creates the unit, updates it, rewrites its plm_net row and, for a new meter, links it
// to link_account, all in one transaction.
SaveMeterOutcome SaveMeter(Store &store, const Unit &u, int possibility, int link_account)
{
    SaveMeterOutcome out;
    const auto fail = [&]() {
        out.result = SaveResult::Failed;
        out.message = store.lastError();
        return out;
    };
    polvane::StoreTransaction tx(store);
    if (!tx.isActive())
        return fail();
    int id = u.unit_id;
    bool update = id > 0;
    // For a new meter, an unlinked unit with the same number and type is reused, taking the lowest
    // unit_id. A unit of that number and type held by an account gives InUse with the owner's
    // street, house, flat and station. Only when neither exists is a new key taken.
    if (id <= 0) {
        const StoreParams key{{QStringLiteral("number_"), u.number}, {QStringLiteral("type_id"), u.type_id}};
        bool ok = false;
        const QVariant unlinked = store.scalar(QStringLiteral("SELECT MIN(unit_id) FROM unit\n"
                                                              "WHERE number_ = :number_\n"
                                                              "AND type_id = :type_id\n"
                                                              "AND NOT EXISTS (SELECT 1 FROM account_electro\n"
                                                              "  WHERE account_electro.unit_id = unit.unit_id)"),
                                               key, &ok);
        // A failed lookup returns with the store's error before anything is written.
        if (!ok)
            return fail();
        if (!unlinked.isNull()) {
            id = unlinked.toInt();
            update = true;
        } else {
            const auto owner = store.selectOne(QStringLiteral("SELECT account.street,account.house,account.flat,"
                                                              "account.trans_station\n"
                                                              "FROM unit\n"
                                                              "JOIN account_electro ON account_electro.unit_id = unit.unit_id\n"
                                                              "JOIN account ON account.account_id = account_electro.account_id\n"
                                                              "WHERE unit.number_ = :number_\n"
                                                              "AND unit.type_id = :type_id\n"
                                                              "ORDER BY unit.unit_id"),
                                               key, &ok);
            if (!ok)
                return fail();
            if (owner) {
                out.result = SaveResult::InUse;
                out.message = QStringLiteral("Счетчик уже используется. Улица: ") + owner->value(0).toString()
                              + QStringLiteral(", дом: ") + owner->value(1).toString() + QStringLiteral(", кв.: ")
                              + owner->value(2).toString() + QStringLiteral(", ТП: ") + owner->value(3).toString();
                return out;
            }
            id = store.NewKey(QStringLiteral("unit"), QStringLiteral("unit_id"));
            if (id <= 0)
                return fail();
            // The limit column is quoted and bound as :lim. possibility is written only here, for
            // a freshly inserted unit.
            if (!store.exec(QStringLiteral("INSERT INTO unit(unit_id,number_,type_id,possibility,passw,report_name,\n"
                                           "pult,\"limit\",passw_h)\n"
                                           "VALUES(:unit_id,:number_,:type_id,:possibility,:passw,:report_name,\n"
                                           ":pult,:lim,:passw_h)"),
                            {{QStringLiteral("unit_id"), id},
                             {QStringLiteral("number_"), u.number},
                             {QStringLiteral("type_id"), u.type_id},
                             {QStringLiteral("possibility"), possibility},
                             {QStringLiteral("passw"), u.passw},
                             {QStringLiteral("report_name"), u.report_name},
                             {QStringLiteral("pult"), nullable(u.pult)},
                             {QStringLiteral("lim"), nullable(u.limit)},
                             {QStringLiteral("passw_h"), u.passw_h}}))
                return fail();
        }
    }
    // An update rewrites password, report name, pult, limit and hash, but never number, type or
    // possibility. The plm_net row is deleted so that the insert below replaces it.
    if (update) {
        if (!store.exec(QStringLiteral("UPDATE unit SET passw = :passw,report_name = :report_name,\n"
                                       " pult = :pult,\"limit\" = :lim,passw_h=:passw_h\n"
                                       "WHERE unit_id = :unit_id"),
                        {{QStringLiteral("unit_id"), id},
                         {QStringLiteral("passw"), u.passw},
                         {QStringLiteral("report_name"), u.report_name},
                         {QStringLiteral("pult"), nullable(u.pult)},
                         {QStringLiteral("lim"), nullable(u.limit)},
                         {QStringLiteral("passw_h"), u.passw_h}}))
            return fail();
        if (!store.exec(QStringLiteral("DELETE FROM plm_net\nWHERE unit_id = :unit_id"), {{QStringLiteral("unit_id"), id}}))
            return fail();
    }
    // A plm_net row is written only when possibility has BitRfplc, so an updated meter without
    // that bit loses its old row.
    if ((possibility & BitRfplc)
        && !store.exec(QStringLiteral("INSERT INTO plm_net(unit_id,number_,l_group,l_address)\n"
                                      "VALUES(:unit_id,:number_,:l_group,:l_address)"),
                       {{QStringLiteral("unit_id"), id},
                        {QStringLiteral("number_"), u.number},
                        {QStringLiteral("l_group"), u.group},
                        {QStringLiteral("l_address"), u.address}}))
        return fail();
    // The account link is made only when the caller passed no unit_id, reused unlinked units
    // included, and link_account is positive.
    if (u.unit_id <= 0 && link_account > 0
        && !store.exec(QStringLiteral("INSERT INTO account_electro(account_id,unit_id)\nVALUES (:account_id,:unit_id)"),
                       {{QStringLiteral("account_id"), link_account}, {QStringLiteral("unit_id"), id}}))
        return fail();
    if (!tx.commit())
        return fail();
    out.result = SaveResult::Saved;
    out.unit_id = id;
    return out;
}

// Deletes each unit's rows from task, account_electro, plm_net and additional_info, last id first,
// while the unit rows themselves stay. The first failing delete stops both loops.
bool UnlinkMeters(Store &store, const QVector<int> &unit_ids, QString *error)
{
    polvane::StoreTransaction tx(store);
    bool good = tx.isActive();
    for (int i = unit_ids.size() - 1; good && i >= 0; --i) {
        for (const char *table : {"task", "account_electro", "plm_net", "additional_info"}) {
            if (!store.exec(QStringLiteral("DELETE FROM %1 WHERE unit_id = :unit_id").arg(QLatin1String(table)),
                            {{QStringLiteral("unit_id"), unit_ids[i]}})) {
                good = false;
                break;
            }
        }
    }
    // commit runs only when every delete succeeded. On any failure, error receives
    // store.lastError().
    good = good && tx.commit();
    if (!good && error)
        *error = store.lastError();
    return good;
}

} // namespace registrar::accounts
