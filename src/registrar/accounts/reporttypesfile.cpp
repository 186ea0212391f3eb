// Where the program finds the designations file; kept apart from the
// reader so that the reader builds alone (fuzzing).
#include "registrar/accounts/reporttypes.h"

#include "common/startup/storepaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace registrar::accounts {

QStringList ReportTypeTable::Candidates()
{
    // The suite's data folders, as for the schema and the help.
    QStringList files;
    for (const QString &folder : polvane::dataFolderCandidates())
        files << QDir(folder).filePath(QStringLiteral("db/report_types.csv"));
    return files;
}

ReportTypeTable ReportTypeTable::Load(QStringList *notices)
{
    for (const QString &file : Candidates()) {
        if (!QFileInfo(file).isFile())
            continue;
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            if (notices)
                *notices << QStringLiteral("Файл %1 не читается: %2").arg(file, f.errorString());
            continue;
        }
        // A designations file is small; a huge one is not this file.
        return Parse(f.read(1 << 20), notices, file);
    }
    if (notices)
        *notices << QStringLiteral("Файл report_types.csv не найден: типы для отчетов не предлагаются");
    return {};
}

const ReportTypeTable &ReportTypeTable::Shared(QStringList *notices)
{
    static const ReportTypeTable table = Load(notices);
    return table;
}

} // namespace registrar::accounts
