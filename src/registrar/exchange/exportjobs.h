#pragma once

#include "registrar/exchange/jobcontrol.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace polvane {
class Store;
class StoreStatement;
} // namespace polvane

// The two exports: the configuration document (class Prell01) with its
// description and plan files, and the four data documents (Prell02..05).
// Every file is written through QSaveFile, readable by its owner only; a
// failed or stopped export leaves no file behind.
namespace registrar::exchange {

// The point filter of both export windows; an empty value stands for all.
struct ExportFilter
{
    QString street;
    QString house;
    QString transStation;
    QString route;
    bool addCity = false;
    QString city;
};
void AddExportFilter(polvane::StoreStatement &statement, const ExportFilter &filter);

// A plan name as one file-name component: separators, ":*?\"<>|" and
// control characters become "_"; "." and ".." become "_" too.
QString PlanFileName(const QString &planName);

struct ConfigExport
{
    QString path;        // the document; the side files go beside it
    ExportFilter filter;
    QDateTime moment;    // written as the root's datetime
};
// Writes the configuration document. *warnings gets the lines the operator
// should read (plans that could not be written).
bool ExportConfiguration(polvane::Store &store, const ConfigExport &request, JobControl &control,
                         QStringList *warnings, QString *error);

enum class DataKind { Tariff = 2, Service = 3, NonTariff = 4, Influence = 5 };

struct DataExport
{
    QString path;
    DataKind kind = DataKind::Tariff;
    ExportFilter filter;
    QDate from;
    QDate to;
    QDateTime moment;
};
bool ExportData(polvane::Store &store, const DataExport &request, JobControl &control, QString *error);

// The installation's identifier (system_info row 1); empty when unset or unreadable.
QString InstanceId(polvane::Store &store);

} // namespace registrar::exchange
