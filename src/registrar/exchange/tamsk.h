#pragma once

#include "registrar/exchange/jobcontrol.h"

#include <QString>
#include <QStringList>
#include <QVector>

namespace polvane {
class Store;
}

// The older system's dBase tables: the route table listed, chosen rows
// imported as points, meters, links and (on request) their readings, all
// in one transaction.
namespace registrar::exchange {

struct TamskRow
{
    int record = 0; // record of the route table, from 1
    QString pers, street, house, number, kindText, subscriber, route;
    int ctype = -1;
    QString prim1, prim2;
};

// Meter kinds by ctype: list text, type code, readings table ("" for none).
QString TamskKindText(int ctype);
int TamskTypeCode(int ctype);
QString TamskReadingsTable(int ctype);

// The route table of a folder ("route.dbf" in any letter case); false
// with *error empty when the folder has none, else naming the fault.
bool ReadTamskRoute(const QString &folder, QVector<TamskRow> *rows, QString *error);

struct TamskImport
{
    QString folder;
    bool readings = false;
    int day = 1;  // billing day 1..28
    int hour = 0; // 0..23
};

bool ImportTamsk(polvane::Store &store, const QVector<TamskRow> &rows, const TamskImport &options, JobControl &control,
                 QString *error);

} // namespace registrar::exchange
