/*
 * Reads plans, marks, mark texts, bearings and plan names from the table store for the plan view.
 * Every method gets its store through store(), which prefers the store given at construction and
 * otherwise takes the current one. With no store, ReadPlan and ReadMarks set an error, while the
 * other methods just return false or empty. ReadMarks reads only identifiers and positions, so
 * thousands of rows stay cheap; ReadMarkTexts later fills one mark's name, substation, route and
 * address, found by its account and point identifiers.
 */
#include "common/plan/planstore.h"

#include "common/store/store.h"
#include "common/store/storecursor.h"
#include "common/vocab/address.h"

#include <QStringList>

namespace polvane::plan {

Store *TStorePlanSource::store() const
{
    // A null m_store is resolved again on every call, so the store current at call time is read,
    // not the one current at construction.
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
    // A failed query sets the error from the store, which tells the caller the store failed rather
    // than that the plan is missing.
    if (!ok) {
        *error = s->lastError();
        return false;
    }
    // A query that ran but matched no row means no such plan: false with the error left as it was,
    // which the view turns into its "not found" text.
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
    // Thousands of marks a plan: read on the store's fast path, only what
    // places and binds a mark (the index clasure_plan holds the positions).
    const QString sql = QStringLiteral(
        "SELECT account.account_id,point.point_id,point.x_coord,point.y_coord,clasure.x,clasure.y\n"
        "FROM account,point,clasure\n"
        "WHERE account.point_id = point.point_id\n"
        "AND clasure.point_id = point.point_id\n"
        "AND clasure.plan_id = :plan_id");
    StoreCursor c(*s);
    if (c.exec(sql, {{QStringLiteral("plan_id"), planId}})) {
        while (c.next()) {
            TAboutPoint a;
            a.account_id = c.toInt(0);
            a.point_id = c.toInt(1);
            a.x_coord = c.toDouble(2);
            a.y_coord = c.toDouble(3);
            a.x = c.toInt(4);
            a.y = c.toInt(5);
            marks.append(std::move(a));
        }
    }
    // A failed exec skips the loop and is reported here; marks read before a later failure are
    // still returned along with the error.
    if (!c.ok())
        *error = c.lastError();
    return marks;
}

bool TStorePlanSource::ReadMarkTexts(TAboutPoint *about)
{
    Store *s = store();
    if (!s)
        return false;
    bool ok = false;
    const auto row = s->selectOne(
        QStringLiteral("SELECT point.name,account.trans_station,account.route,\n"
                       "account.street,account.house,account.flat\n"
                       "FROM account,point\n"
                       "WHERE account.account_id = :account_id\n"
                       "AND point.point_id = :point_id\n"
                       "AND account.point_id = point.point_id"),
        {{QStringLiteral("account_id"), about->account_id}, {QStringLiteral("point_id"), about->point_id}}, &ok);
    // A store error and a missing row both give false and leave the mark's texts untouched, so
    // they stay as ReadMarks left them.
    if (!ok || !row)
        return false;
    about->name = row->value(0).toString();
    about->trans_station = row->value(1).toString();
    about->route = row->value(2).toString();
    // Street, house and flat come as three columns and are joined into one address text.
    about->address = AddressText(row->value(3).toString(), row->value(4).toString(), row->value(5).toString());
    return true;
}

QVector<TBearing> TStorePlanSource::ReadBearings(int planId, QString *error)
{
    QVector<TBearing> bearings;
    Store *s = store();
    // Here the error is optional, and a missing store or bearing table yields an empty list
    // without setting it.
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
    // The error is set only when the walk over the rows fails and the caller asked for it.
    if (!ok && error)
        *error = s->lastError();
    return names;
}

} // namespace polvane::plan
