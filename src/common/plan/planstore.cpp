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
    StoreCursor c(*s);
    if (c.exec(sql, {{QStringLiteral("plan_id"), planId}})) {
        while (c.next()) {
            TAboutPoint a;
            a.account_id = c.toInt(0);
            a.trans_station = c.toString(1);
            a.route = c.toString(2);
            a.name = c.toString(3);
            a.x_coord = c.toDouble(4);
            a.y_coord = c.toDouble(5);
            a.x = c.toInt(6);
            a.y = c.toInt(7);
            a.point_id = c.toInt(8);
            a.address = AddressText(c.toString(9), c.toString(10), c.toString(11));
            marks.append(a);
        }
    }
    if (!c.ok())
        *error = c.lastError();
    return marks;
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
