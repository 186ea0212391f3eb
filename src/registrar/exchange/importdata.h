#pragma once

#include "registrar/exchange/jobcontrol.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace polvane {
class Store;
}

// The data documents read back (classes Prell02, Prell03, Prell04): the
// whole document is read first, then written in one transaction; a
// repeated reading is skipped, any other fault undoes the import.
namespace registrar::exchange {

struct DataImportResult
{
    int kind = 0;          // 2, 3 or 4; 0 for a document of another class
    QString kindText;      // "тарифицируемые показания", ...
    int written = 0;       // rows written
    QStringList protocol;  // the protocol lines, "Импорт завершен." last
};

// Protocol lines kept; those beyond are counted in one line.
constexpr int MaxProtocolLines = 1000;

bool ImportDataDocument(polvane::Store &store, const QByteArray &bytes, JobControl &control,
                        DataImportResult *result, QString *error);

} // namespace registrar::exchange
