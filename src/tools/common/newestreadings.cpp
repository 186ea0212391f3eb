#include "tools/common/newestreadings.h"

namespace polvane::tools {

namespace {

QString sqliteForm(const QString &period)
{
    // "+tariff" keeps the engine on the primary key (point, meter, date):
    // through the meter's own index a meter read under many points would
    // be searched once per point for every point.
    return QStringLiteral(
               "SELECT metering.account_id,metering.unit_id,metering.date_m,metering.time_m,metering.tariff,"
               "metering.w_ "
               "FROM (SELECT k.account_id,k.unit_id,k.tariff,(SELECT MAX(x.date_m) FROM metering x "
               "WHERE x.account_id = k.account_id AND x.unit_id = k.unit_id AND +x.tariff = k.tariff%1 "
               "AND x.date_m <= :date_1) AS newest "
               "FROM (SELECT DISTINCT account_id,unit_id,tariff FROM metering) k) g,metering "
               "WHERE metering.account_id = g.account_id AND metering.unit_id = g.unit_id "
               "AND +metering.tariff = g.tariff AND metering.date_m = g.newest")
        .arg(period);
}

// PostgreSQL reads every reading for a DISTINCT; here the keys are walked
// instead: the next point and meter after the last one through the primary
// key, the next tariff of a meter through the meter's own index ("+ 0"
// keeps the point's key off the primary key there, which would read every
// reading of the meter), one seek each. Then, per key, its newest day and
// that day's readings, each an index seek.
QString postgresForm(const QString &period)
{
    return QStringLiteral(
               "WITH RECURSIVE k(account_id,unit_id,tariff) AS ("
               "SELECT f.account_id,f.unit_id,(SELECT m.tariff FROM metering m WHERE m.unit_id = f.unit_id "
               "AND m.account_id + 0 = f.account_id ORDER BY m.tariff LIMIT 1) "
               "FROM (SELECT account_id,unit_id FROM metering ORDER BY account_id,unit_id LIMIT 1) f "
               "UNION ALL "
               "SELECT s.account_id,s.unit_id,s.tariff FROM k CROSS JOIN LATERAL ("
               "SELECT * FROM (SELECT k.account_id,k.unit_id,(SELECT m.tariff FROM metering m "
               "WHERE m.unit_id = k.unit_id AND m.tariff > k.tariff AND m.account_id + 0 = k.account_id "
               "ORDER BY m.tariff LIMIT 1) AS tariff "
               "UNION ALL "
               "SELECT q.account_id,q.unit_id,(SELECT m.tariff FROM metering m WHERE m.unit_id = q.unit_id "
               "AND m.account_id + 0 = q.account_id ORDER BY m.tariff LIMIT 1) "
               "FROM (SELECT m.account_id,m.unit_id FROM metering m "
               "WHERE (m.account_id,m.unit_id) > (k.account_id,k.unit_id) "
               "ORDER BY m.account_id,m.unit_id LIMIT 1) q) n WHERE n.tariff IS NOT NULL LIMIT 1) s) "
               "SELECT r.account_id,r.unit_id,r.date_m,r.time_m,r.tariff,r.w_ FROM k CROSS JOIN LATERAL ("
               "SELECT metering.account_id,metering.unit_id,metering.date_m,metering.time_m,metering.tariff,"
               "metering.w_ FROM metering WHERE metering.account_id = k.account_id "
               "AND metering.unit_id = k.unit_id AND metering.tariff = k.tariff "
               "AND metering.date_m = (SELECT MAX(x.date_m) FROM metering x WHERE x.account_id = k.account_id "
               "AND x.unit_id = k.unit_id AND x.tariff = k.tariff%1 AND x.date_m <= :date_1)) r")
        .arg(period);
}

} // namespace

QString NewestReadingsSql(Store::Engine engine, bool fromDate)
{
    const QString period = fromDate ? QStringLiteral(" AND x.date_m >= :date_0") : QString();
    return engine == Store::Engine::PostgreSQL ? postgresForm(period) : sqliteForm(period);
}

} // namespace polvane::tools
