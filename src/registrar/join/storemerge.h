#pragma once

#include "common/store/store.h"
#include "registrar/maintenance/upkeep.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// Merging a second store into this one: every plan, position record, point,
// meter and balance group of the source (and, when asked, the collected
// data) is added with its identifiers shifted past the target's maxima, so
// nothing existing is overwritten and the added rows keep their links. The
// whole merge is one transaction: a failure or a stop changes nothing.
namespace registrar::storemerge {

struct PhaseCount
{
    QString phase; // "Планы", "Привязки", ...
    qint64 rows = 0;
};

struct MergeResult
{
    bool ok = false;
    QString error;
    QVector<PhaseCount> counts;
    QStringList renamed; // "Восток -> Восток (2)"
    QStringList notes;   // keys that did not convert, ...
    int offsets[5] = {0, 0, 0, 0, 0}; // plan, position, point, meter, balance
};

struct MergeOptions
{
    bool readings = false; // "Показания тоже добавлять"
    // Rows of a table's first chunk; the next chunks are sized by time.
    int chunkRows = 2000;
    // The log: a phase starts ("Планы") or a line is added.
    std::function<void(const QString &line)> log;
    // Runs after the last phase, before the commit (tests make it fail).
    std::function<bool(polvane::Store &)> beforeCommit;
};

// The phase names in order (the readings phases last).
const QStringList &PhaseNames();

// A name not among taken: the name itself, else "Имя (2)", "Имя (3)"... cut
// so that the whole stays within maxLength characters.
QString FreeName(const QString &name, const QStringList &taken, int maxLength = 25);

// Merges the SQLite store file sourceFile into target (the source is opened
// read-only and only its tables are read).
MergeResult MergeStore(polvane::Store &target, const QString &sourceFile, const MergeOptions &options,
                       upkeep::JobControl *control);

} // namespace registrar::storemerge
