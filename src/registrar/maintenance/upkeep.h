#pragma once

#include "common/store/store.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <functional>
#include <optional>
#include <utility>

// The tools of "Управление БД" that work on the store as a whole. Plain
// functions over a store; the windows only ask, show and call.
namespace registrar::upkeep {

// Progress and stop of a long job; the job runs on a worker thread and
// looks at the stop flag between chunks.
struct JobControl
{
    std::atomic<bool> stop{false};
    // done, total, phase text; called on the worker thread.
    std::function<void(qint64 done, qint64 total, const QString &phase)> progress;
    bool stopped() const { return stop.load(); }
    void report(qint64 done, qint64 total, const QString &phase = {}) const
    {
        if (progress)
            progress(done, total, phase);
    }
};
// The text a stopped job leaves in *error.
inline QString StoppedText()
{
    return QStringLiteral("Отменено оператором; данные не изменены.");
}

// ---- "Удаление всех данных"
// The tables emptied, in order: the register and the collected data
// (tamper events, last readings and bearings too); type_unit and
// system_info keep their rows.
const QStringList &ClearedTables();
bool ClearStore(polvane::Store &store, QString *error);

// ---- "Удаление устаревних данных"
struct DataSpan
{
    QString caption; // "показания", "служебные"
    QString table;   // metering, additional_info
    qint64 count = 0;
    QDate first;
    QDate last;
};
std::optional<QVector<DataSpan>> ReadSpans(polvane::Store &store, QString *error);
// From the earliest date to 31 December of its year; nullopt without rows.
std::optional<std::pair<QDate, QDate>> ProposeRange(const QVector<DataSpan> &spans);
// Deletes both tables' rows dated from..to (inclusive), chunk by chunk of
// points; a stop keeps the chunks done. Returns the rows deleted.
std::optional<qint64> DeleteOld(polvane::Store &store, const QDate &from, const QDate &to, JobControl *control,
                                QString *error);

// ---- "Переименовать улицу"
std::optional<QStringList> Streets(polvane::Store &store, QString *error);
// An empty new name is refused.
bool RenameStreet(polvane::Store &store, const QString &from, const QString &to, QString *error);

// ---- "Описание системы" (the supervisor's row 2 is never listed)
struct SystemRow
{
    int id = 0;
    QString name;
    QString value;
};
constexpr int LockRowId = 2;
std::optional<QVector<SystemRow>> ReadSystemInfo(polvane::Store &store, QString *error);
bool WriteSystemValue(polvane::Store &store, int id, const QString &value, QString *error);

// ---- "Инфо": meters of a point and their last task date
struct InfoRow
{
    QString meter;
    QString lastTask; // dd.MM.yyyy or empty
};
std::optional<QVector<InfoRow>> ReadPointInfo(polvane::Store &store, int accountId, QString *error);

// ---- copies of the store
// The product folder + "/Archive".
QString ArchiveFolder();
bool HasArchive();
// Why a copy into dest may not be made: the live store's folder or the
// archive folder (unless making the archive); empty when it may.
QString CopyRefusal(const QString &liveFolder, const QString &dest, bool toArchive = false);
// Why a store may not be loaded from source; empty when it may.
QString LoadRefusal(const QString &liveFolder, const QString &source);
// Whether dest holds an older store that the copy replaces.
bool HoldsStore(const QString &folder);
// A consistent copy of the live store file into dest/polvane.db: made under a
// temporary name, synced (and checked, when it is the archive copy) and
// renamed over an old store (whose journals go with it) only when no program
// has that one open. Other files of dest stay.
bool CopyStore(const QString &liveFolder, const QString &dest, JobControl *control, QString *error, bool toArchive = false);
// ---- copies of a server store: the server's dump program, custom format
QString ServerDumpFileName(); // "polvane.pgdump"
// The text when the dump program is missing.
QString NoDumpProgramText();
// The dump program's arguments for the store's connection text and file:
// the connection goes as one libpq connection string, never a password
// (that goes into *environment, or libpq takes it from its password file).
QStringList DumpArguments(const QString &connection, const QString &file, QStringList *environment);
// Dumps the server store into dest/polvane.pgdump: written under a
// temporary name, synced and renamed over an older dump; other files of
// dest stay. program: the dump program (FindServerProgram when empty).
bool DumpServerStore(const QString &connection, const QString &dest, JobControl *control, QString *error,
                     bool toArchive = false, const QString &program = {});

// The first half of a load or restore: a checked copy of source's store in
// a temporary folder beside the live store (an older structure brought up
// to date there). *incoming is the copy's file.
bool PrepareIncoming(const QString &sourceFolder, const QString &liveFolder, JobControl *control, QString *incoming,
                     QString *error);
// The second half: with Registrar's own store closed, takes the live store
// exclusively and puts the incoming copy in its place. The incoming copy is
// removed in any case.
bool SwapIncoming(const QString &incoming, const QString &liveFolder, QString *error);
void DropIncoming(const QString &incoming);

} // namespace registrar::upkeep
