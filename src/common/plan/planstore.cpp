#include "common/plan/planstore.h"

#include "common/store/store.h"
#include "common/store/storecursor.h"
#include "common/vocab/address.h"

#include <QStringList>

namespace polvane::plan {

Store *TStorePlanSource::store() const
{
    return m_store ? m_store : Store::current();
}

bool TStorePlanSource::ReadPlan(const QString &name, int *planId, QByteArray *picture, QString *error)
{
    Store *s = store();
    if (!s) {
        *error = QStringLiteral("Хранилище не открыто.");
        return false;
    }
    bool ok = false;
    const auto row = s->selectOne(QStringLiteral("SELECT plan_id,map FROM map\nWHERE name = :name"),
                                  {{QStringLiteral("name"), name}}, &ok);
    if (!ok) {
        *error = s->lastError();
        return false;
    }
    if (!row)
        return false;
    *planId = row->value(0).toInt();
    *picture = row->value(1).toByteArray();
    return true;
}

QVector<TAboutPoint> TStorePlanSource::ReadMarks(int planId, QString *error)
{
    QVector<TAboutPoint> marks;
    Store *s = store();
    if (!s) {
        *error = QStringLiteral("Хранилище не открыто.");
        return marks;
    }
    const QString sql = QStringLiteral(
        "SELECT account.account_id,account.trans_station,account.route,\n"
        "point.name,point.x_coord,point.y_coord,clasure.x,clasure.y,point.point_id,\n"
        "account.street,account.house,account.flat\n"
        "FROM account,point,clasure\n"
        "WHERE account.point_id = point.point_id\n"
        "AND clasure.point_id = point.point_id\n"
        "AND clasure.plan_id = :plan_id");
    // Thousands of marks a plan: read on the store's fast path.
    // Substation, route and street mostly repeat from one mark to the next:
    // their texts are shared rather than made for every mark.
    StoreCursor c(*s);
    RepeatedText station, route, street, house, flat;
    if (c.exec(sql, {{QStringLiteral("plan_id"), planId}})) {
        while (c.next()) {
            TAboutPoint a;
            a.account_id = c.toInt(0);
            a.trans_station = station.read(c, 1);
            a.route = route.read(c, 2);
            a.name = c.toString(3);
            a.x_coord = c.toDouble(4);
            a.y_coord = c.toDouble(5);
            a.x = c.toInt(6);
            a.y = c.toInt(7);
            a.point_id = c.toInt(8);
            a.address = AddressText(street.read(c, 9), house.read(c, 10), flat.read(c, 11));
            marks.append(std::move(a));
        }
    }
    if (!c.ok())
        *error = c.lastError();
    return marks;
}

QVector<TBearing> TStorePlanSource::ReadBearings(int planId, QString *error)
{
    QVector<TBearing> bearings;
    Store *s = store();
    if (!s || !s->hasTable(QStringLiteral("bearing")))
        return bearings;
    const QString sql = QStringLiteral(
        "SELECT point.name,point.x_coord,point.y_coord,clasure.x,clasure.y,\n"
        "bearing.bearing_id,point.point_id\n"
        "FROM bearing,point,clasure\n"
        "WHERE bearing.point_id = point.point_id\n"
        "AND clasure.point_id = point.point_id\n"
        "AND clasure.plan_id = :plan_id");
    const bool ok = s->forEach(sql, {{QStringLiteral("plan_id"), planId}}, [&](const StoreRow &row) {
        TBearing b;
        b.x_coord = row.value(1).toDouble();
        b.y_coord = row.value(2).toDouble();
        b.x = row.value(3).toInt();
        b.y = row.value(4).toInt();
        b.bearing_id = row.value(5).toInt();
        b.point_id = row.value(6).toInt();
        bearings.append(b);
        return true;
    });
    if (!ok && error)
        *error = s->lastError();
    return bearings;
}

QStringList TStorePlanSource::ReadPlanNames(QString *error)
{
    QStringList names;
    Store *s = store();
    if (!s)
        return names;
    const bool ok = s->forEach(QStringLiteral("SELECT name FROM map\nORDER BY name"), {},
                               [&](const StoreRow &row) {
                                   names.append(row.value(0).toString());
                                   return true;
                               });
    if (!ok && error)
        *error = s->lastError();
    return names;
}

} // namespace polvane::plan
