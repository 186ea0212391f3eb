#pragma once

#include "common/vocab/numbers.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

namespace polvane {
class Store;
}

namespace loader {

// One memo line that names a meter to create.
struct NumberLine
{
    int line = 0;     // 1-based line of the memo
    QString text;     // the line as typed, trimmed; stored as the point's house
    qint32 number = 0;
};

// The memo lines that are positive integers; every other line (empty, not a
// number, zero, negative, beyond the integer range) is skipped and uses no id.
QVector<NumberLine> numberLines(const QStringList &lines);

using polvane::RfplcAddress;
using polvane::rfplcFromNumber;

// Capability bits that decide what the import writes for a meter.
constexpr qint64 HasRfplcAddress = 0x1;      // a plm_net row
constexpr qint64 DlmsMeter = 0x400000;       // default session passwords

// The two session passwords a new DLMS meter gets, from the program's
// settings ("Loader" group: "Passw", "PasswH"); the factory values are
// written there on first use so the operator can change them.
struct DefaultPasswords
{
    QString low;
    QString high;
};
DefaultPasswords defaultPasswords();

struct ImportRequest
{
    QString typeName;   // a name of the type catalogue
    QString tp;         // substation of every new point
    QStringList lines;  // the memo, line by line
    DefaultPasswords passwords;
};

// A memo line that was not imported, and why.
struct SkippedLine
{
    int line = 0;   // 1-based line of the memo
    QString text;   // the line, trimmed
    QString reason;
};

struct ImportResult
{
    bool ok = false;
    int created = 0;     // points (and meters) created
    int skipped = 0;     // non-empty lines not imported
    QVector<SkippedLine> skippedLines; // each of them, in memo order
    QVector<int> importedLines;        // 1-based memo lines that made a meter
    int firstAccountId = 0;
    int firstUnitId = 0;
    QString error;       // for the operator, when !ok
};

// The list of skipped lines for the operator, one line each ("Строка 3
// (abc): не номер счетчика"); empty when none was skipped.
QString SkippedLinesText(const QVector<SkippedLine> &lines);

// Creates one point, one meter, their link and (for types with an RFPLC
// address) the meter's address per number line, all in one transaction: on
// any failure nothing is left behind and the error names the line. A number
// that is already a meter of the store, or that an earlier line of the memo
// imports, is skipped: a number names one meter.
// progress(done, total) is called now and then while the rows go in.
ImportResult importNumbers(polvane::Store &store, const ImportRequest &request,
                           const std::function<void(int, int)> &progress = {});

// Names of the type catalogue in name order.
std::optional<QStringList> typeNames(polvane::Store &store, QString *error);

} // namespace loader
