#include "tools/common/newestreadings.h"

namespace polvane::tools {

QString NewestReadingsSql(bool fromDate)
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
        .arg(fromDate ? QStringLiteral(" AND x.date_m >= :date_0") : QString());
}

} // namespace polvane::tools
