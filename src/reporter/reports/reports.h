#pragma once

#include "reporter/reports/reportbase.h"

#include <QHash>
#include <QVector>

// The pages other than "Показания": statements and row texts.
namespace reporter {

// "Данные": every reading; hidden cells unit_id and tariff; the key of each
// row is the stored five-field key (account_id, unit_id, date_m, time_m, tariff).
polvane::StoreStatement DataStatement(const ReportFilter &filter, const ReportPeriod &period);
bool DataReport(polvane::ReportControl &control, const ReportFilter &filter, const ReportPeriod &period,
                ReportRows *rows, QString *error);
// Deletes the readings of the keys in one transaction; nothing on a failure.
bool DeleteReadings(polvane::Store &store, const QVector<QVariantList> &keys, int *deleted, QString *error);

// "Годовой отчет" over the listed points.
struct YearInput
{
    QVector<int> accounts;     // the point list's account_ids, in list order
    QStringList captions;      // their texts in the point list
    int year = 2026;
    int billingDay = 1;
};
// Its statements: the readings of the year, and the seek per meter and
// tariff for the first reading after it.
polvane::StoreStatement YearStatement(const ReportFilter &filter, const YearInput &input);
QString YearNextSql();
bool YearReport(polvane::ReportControl &control, const ReportFilter &filter, const YearInput &input,
                ReportRows *rows, QString *error);

// "Прием": received, not received, partly, by substation (byPlan false) or plan.
// Its three statements: received, not received, partly received.
QVector<polvane::StoreStatement> ReceiveStatements(bool byPlan, const ReportPeriod &period);
bool ReceiveReport(polvane::ReportControl &control, bool byPlan, const ReportPeriod &period, ReportRows *rows,
                   QString *error);
// The received and missing points of one substation or plan.
bool ReceiveDetails(polvane::Store &store, bool byPlan, const QString &name, const ReportPeriod &period,
                    ReportRows *good, ReportRows *bad, QString *error);

// "Задания" for operation code k (the ComboTask index).
QString TaskColumnCaption(int k);
int TaskColumnKind(int k);
QString TaskParamText(int k, const QVariant &param);
bool TaskApplies(int k, int typeId, qint64 possibility);
bool TaskReport(polvane::ReportControl &control, const ReportFilter &filter, const ReportPeriod &period, int k,
                ReportRows *rows, QString *error);

// Parameter report settings (TFormParamSetting).
struct ParamOptions
{
    int lastMetering = 0;
    int fraq = 2;
    int nameCounter = 0;
};
QString GetParamValue(const ParamOptions &options, double value);

bool ServiceReport(polvane::ReportControl &control, const ReportFilter &filter, const ReportPeriod &period,
                   bool decode, bool last, ReportRows *rows, QString *error);
bool StateDlmsReport(polvane::ReportControl &control, const ReportFilter &filter, const ReportPeriod &period,
                     bool decode, ReportRows *rows, QString *error);
bool ParamReport(polvane::ReportControl &control, const ReportFilter &filter, const ReportPeriod &period,
                 const ParamOptions &options, ReportRows *rows, QString *error);
bool TamperReport(polvane::ReportControl &control, const ReportFilter &filter, const ReportPeriod &period,
                  ReportRows *rows, QString *error);
bool InfoReport(polvane::ReportControl &control, const ReportFilter &filter, ReportRows *rows, QString *error);

// "Баланс".
struct TBalance
{
    int account_id = 0;
    QString address;
    int unit_id = 0;
    bool f_master = false;
    double koeff = 1;
    double w_0[8] = {};
    double w_1[8] = {};
};
struct BalanceGroup
{
    int id = 0;
    QString name;
};
bool BalanceReport(polvane::ReportControl &control, const QVector<BalanceGroup> &groups, const ReportPeriod &period,
                   ReportRows *rows, QStringList *memo, QString *error);

// The duplicate repair: deletes the later row of each pair of one account,
// meter, tariff and date less than 2 s and 0.01 apart, all in one
// transaction. *deleted gets the number of rows removed.
bool TerminateBag(polvane::ReportControl &control, int *deleted, QString *error);
// Its statement on a server: the later rows of the pairs, in the order of
// account; with a first day, every row with a last column telling a pair
// from the first reading of a meter and tariff on that day.
polvane::StoreStatement RepairPairsStatement(const QDate &firstDay = QDate());

} // namespace reporter
