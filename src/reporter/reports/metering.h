#pragma once

#include "reporter/reports/reportbase.h"

#include <QVector>

// The readings report ("Показания") and its value and tariff texts.
namespace reporter {

// TFormMeteringSetting's choices.
struct MeteringOptions
{
    bool account = false, tenant = false, tp = false, prim1 = false, prim2 = false;
    int lastMetering = 0; // 0 "все показания за период", 1 "последние показания"
    int precision = 0;    // 0 "Фиксированный формат", 1 "Разрядность индикатора"
    int fraq = 2;         // decimals, 0..4
    int nameCounter = 0;  // 0 number and type, 1 number only
    int tariff = 0;       // 0 numbers, 1 "1 - день, 2 - ночь", 2 "1 - ночь, 2 - день", 3 empty choice
};

QString PrecisionIndi(int typeId, double value);
QString PrecisionIndi(int typeId, double value, const FixedFormat &format);
QString GetMeteringValue(const MeteringOptions &options, int typeId, double value);
QString GetMeteringValue(const MeteringOptions &options, int typeId, double value, const FixedFormat &format);
QString GetMeteringTariff(const MeteringOptions &options, int tariffNumber);

// Captions of the optional columns in their order, as ticked.
QStringList MeteringColumnCaptions(const MeteringOptions &options);

struct TMeasure
{
    QDate date_m;
    QTime time_m;
    int tariff = 0;
    double value = 0;
};

struct TElectro
{
    int unit_id = 0;
    QVector<TMeasure> measures; // in time order
    QVector<TMeasure> last_KR;
    // The newest day before the period and its last value per tariff 0 and 1.
    bool earlierLoaded = false;
    QDate earlierDay;
    double earlier[2] = {0, 0};
};

struct TPult
{
    int account_id = 0;
    QString address, counter;
    QStringList optional; // the optional cells of the point
    int type_id = 0;
    QVector<TElectro> electros;
    QDate last_date;
    QString xml_address, xml_unit;

    TElectro &electro(int unitId);
};

// The ordinary meters' readings: every one, or (last) the newest per meter
// and tariff; in list order.
polvane::StoreStatement OrdinaryMeteringStatement(const ReportFilter &filter, const ReportPeriod &period, bool last);
// Every statement the report runs once, in its order (the benchmark runs
// them bare).
QVector<polvane::StoreStatement> MeteringStatements(const ReportFilter &filter, const ReportPeriod &period,
                                                    const MeteringOptions &options);

// Runs the report: ordinary meters, then the group meters. Rows carry the
// mark cell after the columns and the two start tags after it.
bool MeteringReport(polvane::ReportControl &control, const ReportFilter &filter, const ReportPeriod &period,
                    const MeteringOptions &options, ReportRows *rows, QString *error);

} // namespace reporter
