#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

namespace reader {

// What a result list holds: its column captions, its rows and its memo.
struct ResultSnapshot
{
    QStringList captions;
    QVector<QStringList> rows;
    QStringList memo;
};

} // namespace reader

// The files of a paused run: marks, the two point lists, the result lists,
// the ticked boxes and the task memos. UTF-8 text, one record a line, each
// field followed by "|"; "\" escapes "|", "\" and line breaks inside a field.
// Each file is written whole or not at all; no file holds a password.
namespace reader::pausedump {

QString EscapeField(const QString &field);
// Fields of a record, each followed by "|".
QString JoinFields(const QStringList &fields);
// False when the line is no such record (no closing "|", a dangling "\").
bool SplitFields(const QString &line, QStringList *fields);

struct MarkState
{
    int point_id = 0;
    int state = 0;
};

// A row of a point list: its cells, then its hidden values.
struct PointListRow
{
    QStringList cells;
    int account_id = 0;
    QString number_;
    int possibility = 0;
    int unit_id = 0;
};

struct PauseSet
{
    QVector<MarkState> marks;                                 // Dump_1
    QVector<PointListRow> done;                               // Dump_2
    QVector<PointListRow> pending;                            // Dump_3
    ResultSnapshot results433;                   // Dump_4, Dump_7
    ResultSnapshot results868;                   // DDump_4, DDump_7
    QVector<QStringList> readerRows;                          // RDump_4
    QStringList readerCaptions;                               // RDump_4, its first line
    QVector<int> boxes433;                                    // Dump_5
    QVector<int> boxes868;                                    // Dump_6
};

// The per-user folder of the dump files, made owner-only; empty when it
// cannot be made.
QString DumpFolder();

// Every file written whole; false with the reason on failure.
bool WriteSet(const QString &folder, const PauseSet &set, QString *error);
// False with the reason when a file is missing or damaged; the files are
// left as they are.
bool ReadSet(const QString &folder, PauseSet *set, QString *error);
// The same from file contents by name ("Dump_1.dat" ...), for the fuzz target.
bool ParseSet(const std::function<std::optional<QByteArray>(const QString &name)> &file, PauseSet *set,
              QString *error);

} // namespace reader::pausedump
