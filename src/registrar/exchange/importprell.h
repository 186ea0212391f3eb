#pragma once

#include "registrar/exchange/jobcontrol.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

namespace polvane {
class Store;
}

// The configuration document (class Prell01): reading it into rows, one
// per meter, and importing chosen rows into the store in one transaction.
namespace registrar::exchange {

struct TImportCrypto
{
    int level_access = 0;
    int mode = 0;
    QString e_key;
    QString a_key;
};

// One row of the import list: a meter with its point's address.
struct ConfigRow
{
    int line = 0;        // line of the counter element
    QString caption;     // street, or city "/" street
    QString house, flat;
    QString number, typeName, plcGroup, plcAddress, station, typeId, possibility;
    QString personalAccount, tenant;
    QString planFile, x, y, pointName, xCoord, yCoord;
    QString note1, note2, pult, limit, password, subscriberId, noteFile, passwordH;
    int crypto1 = -1, crypto2 = -1; // indexes into cryptos
};

struct ConfigDocument
{
    QString instanceId;
    QVector<ConfigRow> rows;
    QVector<TImportCrypto> cryptos;
};

// Reads a document. False with *error the operator's text and *caption its
// box caption ("Неверный формат" for the three format faults) when it
// cannot be read; nothing is kept then.
bool ReadConfiguration(const QByteArray &bytes, bool addCity, ConfigDocument *doc, QString *error,
                       QString *caption = nullptr);

// True when no row so far has this number with a type name without "14";
// plainNumbers holds the numbers of those rows.
bool CheckDoubleUnit(const QSet<QString> &plainNumbers, const QString &number);

struct ConfigImport
{
    QString folder;          // of the document: descriptions and plans are found there
    bool rfplcFromNumber = false;
};

// Imports the rows (indexes into doc.rows) in one transaction; a failure
// or a stop leaves the store as it was. *warnings gets what was skipped.
bool ImportConfiguration(polvane::Store &store, const ConfigDocument &doc, const QVector<int> &rows,
                         const ConfigImport &options, JobControl &control, QStringList *warnings, QString *error);

// A file named by a document, inside its folder ("\" read as "/", links
// followed); empty when it is missing or leads outside the folder.
QString FileInDocumentFolder(const QString &folder, const QString &name);

// Largest sizes taken from a document's side files.
constexpr qint64 MaxPictureBytes = 64ll * 1024 * 1024;
constexpr int MaxPictureSide = 20000;
constexpr qint64 MaxDescriptionBytes = 1024 * 1024;

} // namespace registrar::exchange
