#pragma once

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

// Pause files as records: UTF-8 text, one record a line, each field followed
// by "|", "\" escaping "|", "\" and line breaks inside a field (the format of
// the pause dumps). Shared by the programs that pause a run.
namespace polvane::pausedump {

using Records = QVector<QStringList>;

// The file's bytes.
QByteArray RecordsFile(const Records &records);
// The records of a file; false with the reason (naming the file and the line)
// when the bytes are no such file.
bool ParseRecords(const QByteArray &bytes, const QString &name, Records *records, QString *error);

// Writes every file whole into the folder, each readable by the owner only;
// stops at the first failure, false with the reason.
bool WriteRecordFiles(const QString &folder, const QVector<QPair<QString, Records>> &files, QString *error);
// The contents of a folder's files by name (nothing for a missing file), for
// the readers that take files by name.
std::function<std::optional<QByteArray>(const QString &name)> FolderFiles(const QString &folder);

} // namespace polvane::pausedump
