/*
 * These functions keep named position records in table point and link accounts to them through
 * account.point_id. FindPoint and PointOfAccount each read one record through recordOf, which
 * turns null coordinates into empty optionals. BindPointInTransaction finds a record by name or
 * creates one, stores coordinates when both strings are given, and sets the account's link. It
 * opens no transaction of its own. BindPoint wraps that same step in a polvane::StoreTransaction
 * and commits it only when the step returned a positive point_id.
 */
#include "registrar/pointbinding/pointbinding.h"

#include "links/gps/coord.h"

namespace registrar::pointbinding {

using polvane::Store;
using polvane::StoreRow;

QStringList PointNames(Store &store, QString *error)
{
    QStringList names;
    // The callback returns true to keep reading. If reading fails partway, the names gathered so
    // far are still returned along with the error.
    const bool ok = store.forEach(QStringLiteral("SELECT DISTINCT name FROM point\nWHERE name IS NOT NULL\nORDER BY name"),
                                  {}, [&](const StoreRow &row) {
                                      names << row.value(0).toString();
                                      return true;
                                  });
    if (!ok && error)
        *error = store.lastError();
    return names;
}

namespace {

// Both callers select point_id, name, x_coord and y_coord in this column order.
PointRecord recordOf(const StoreRow &row)
{
    PointRecord r;
    r.point_id = row.value(0).toInt();
    r.name = row.value(1).toString();
    if (!row.isNull(2))
        r.x_coord = row.value(2).toDouble();
    if (!row.isNull(3))
        r.y_coord = row.value(3).toDouble();
    return r;
}

} // namespace

std::optional<PointRecord> FindPoint(Store &store, const QString &name, bool *ok)
{
    // Several records may share a name. ORDER BY point_id puts the lowest point_id first.
    const auto row = store.selectOne(QStringLiteral("SELECT point_id,name,x_coord,y_coord FROM point\n"
                                                    "WHERE name = :name\nORDER BY point_id"),
                                     {{QStringLiteral("name"), name}}, ok);
    // No row comes both from a failed query and from an unknown name. Only *ok tells them apart.
    if (!row)
        return std::nullopt;
    return recordOf(*row);
}

std::optional<PointRecord> PointOfAccount(Store &store, int account_id, bool *ok)
{
    // The inner join gives no row for an account with a null point_id or a point_id without a
    // record, so both count as unbound.
    const auto row = store.selectOne(QStringLiteral("SELECT point.point_id,point.name,point.x_coord,point.y_coord\n"
                                                    "FROM account,point\n"
                                                    "WHERE account.account_id = :account_id\n"
                                                    "AND point.point_id = account.point_id"),
                                     {{QStringLiteral("account_id"), account_id}}, ok);
    if (!row)
        return std::nullopt;
    return recordOf(*row);
}

int BindPointInTransaction(Store &store, int account_id, const QString &name, const QString &sx, const QString &sy,
                           QString *error)
{
    // The name is trimmed and then cut to NameLength (25). For example, "  Склад  " becomes
    // "Склад", and a 30-character name matches by its first 25 characters.
    const QString trimmed = name.trimmed().left(NameLength);
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return 0;
    };
    if (trimmed.isEmpty())
        return fail(QStringLiteral("Не указано название точки."));
    bool ok = false;
    const auto found = FindPoint(store, trimmed, &ok);
    // A lookup failure is reported here, and only a real absence goes on to create a record.
    if (!ok)
        return fail(store.lastError());
    int pointId = found ? found->point_id : 0;
    if (!found) {
        // A new record stores only point_id and name, so its coordinates stay null unless they are
        // given below.
        pointId = store.NewKey(QStringLiteral("point"), QStringLiteral("point_id"));
        if (pointId <= 0
            || !store.exec(QStringLiteral("INSERT INTO point(point_id,name)\nVALUES(:point_id,:name)"),
                           {{QStringLiteral("point_id"), pointId}, {QStringLiteral("name"), trimmed}}))
            return fail(store.lastError());
    }
    // Both strings must be non-empty. A single coordinate leaves the stored pair as it was.
    if (!sx.isEmpty() && !sy.isEmpty()) {
        if (!store.exec(QStringLiteral("UPDATE point SET x_coord = :x_coord,y_coord = :y_coord\n"
                                       "WHERE point_id = :point_id"),
                        {{QStringLiteral("x_coord"), polvane::StringToCoord(sx, true)},
                         {QStringLiteral("y_coord"), polvane::StringToCoord(sy, false)},
                         {QStringLiteral("point_id"), pointId}}))
            return fail(store.lastError());
    }
    if (!store.exec(QStringLiteral("UPDATE account SET point_id = :point_id\nWHERE account_id = :account_id"),
                    {{QStringLiteral("point_id"), pointId}, {QStringLiteral("account_id"), account_id}}))
        return fail(store.lastError());
    return pointId;
}

int BindPoint(Store &store, int account_id, const QString &name, const QString &sx, const QString &sy, QString *error)
{
    // An empty name is refused before a transaction is opened.
    if (name.trimmed().isEmpty()) {
        if (error)
            *error = QStringLiteral("Не указано название точки.");
        return 0;
    }
    polvane::StoreTransaction tx(store);
    if (!tx.isActive()) {
        if (error)
            *error = store.lastError();
        return 0;
    }
    const int pointId = BindPointInTransaction(store, account_id, name, sx, sy, error);
    // BindPointInTransaction has set *error; returning here leaves the transaction uncommitted.
    if (pointId <= 0)
        return 0;
    if (!tx.commit()) {
        if (error)
            *error = store.lastError();
        return 0;
    }
    return pointId;
}

QString PrintLatitude(double v)
{
    // The 'g' format with 15 significant digits drops trailing zeros, so 37.5 prints as "37.5".
    // Very small values switch to exponent form, so 0.00001 prints as "1e-05".
    return QString::number(v, 'g', 15);
}

QString PrintLongitude(double v)
{
    return QString::number(v, 'g', 15);
}

} // namespace registrar::pointbinding
