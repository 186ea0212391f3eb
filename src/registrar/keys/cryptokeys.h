#pragma once

#include "common/store/store.h"
#include "registrar/keys/keytext.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

// The key register of the meters read with DLMS (types 500 and 501): one
// security mode and two keys per meter and access level. Keys are bytes;
// the operator types them as characters (one byte each by the 1251 code
// page) or as hexadecimal byte values.
namespace registrar::keys {

// One row of the register list.
struct CryptoRow
{
    int unitId = 0;
    QString address;
    QString station;
    QString meter;
    int level = LevelLow;
    int mode = 0;
    QByteArray eKey;
    QByteArray aKey;
};

// Two rows ("LLS" first) per linked meter of type 500 or 501, with the
// stored mode and keys; one statement.
std::optional<QVector<CryptoRow>> LoadRegister(polvane::Store &store, QString *error);

struct Target
{
    int unitId = 0;
    int level = LevelLow;
};
// "Установить" for the selected rows, in one transaction: a row of another
// level than the dialog's is skipped unless the mode is "нет шифрования";
// each other row loses its stored setting and, unless the mode is
// "нет шифрования", gets the mode and both keys. Returns the rows changed.
std::optional<int> SetMode(polvane::Store &store, const QVector<Target> &rows, int dialogLevel, int mode,
                           const QByteArray &eKey, const QByteArray &aKey, QString *error);

} // namespace registrar::keys
