/*
 * Turns record lists into file bytes and back, and moves them between a folder and memory.
 * RecordsFile joins each record's fields with the shared escaping and ends it with a newline;
 * ParseRecords undoes that. WriteRecordFiles saves a batch of named record lists, and FolderFiles
 * gives a by-name reader for parsers that take file contents by name.
 */
#include "common/pausedump/recordfiles.h"

#include "common/pausedump/pausedump.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

namespace polvane::pausedump {

QByteArray RecordsFile(const Records &records)
{
    QByteArray out;
    for (const QStringList &r : records)
        out += reader::pausedump::JoinFields(r).toUtf8() + '\n';
    return out;
}

bool ParseRecords(const QByteArray &bytes, const QString &name, Records *records, QString *error)
{
    records->clear();
    QStringDecoder decode(QStringDecoder::Utf8);
    const QString text = decode(bytes);
    // Bytes that are not valid UTF-8 fail the whole file rather than leaving replacement
    // characters in the records.
    if (decode.hasError()) {
        if (error)
            *error = name + QStringLiteral(": неверная кодировка");
        return false;
    }
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int n = 0; n < lines.size(); ++n) {
        // Skips the empty piece after the final newline and any blank line. The reported line
        // number n + 1 still counts blank lines, so it matches the line as counted in the file.
        if (lines[n].isEmpty())
            continue;
        QStringList fields;
        if (!reader::pausedump::SplitFields(lines[n], &fields)) {
            if (error)
                *error = QStringLiteral("%1, строка %2: повреждена").arg(name).arg(n + 1);
            return false;
        }
        records->append(fields);
    }
    return true;
}

bool WriteRecordFiles(const QString &folder, const QVector<QPair<QString, Records>> &files, QString *error)
{
    for (const auto &f : files) {
        const QString path = folder + QLatin1Char('/') + f.first;
        QSaveFile file(path);
        // QSaveFile replaces the target only on commit, so a failed open, write or commit leaves
        // the earlier file as it was. Files before this one in the batch stay written.
        if (!file.open(QIODevice::WriteOnly) || file.write(RecordsFile(f.second)) < 0 || !file.commit()) {
            if (error)
                *error = path + QStringLiteral(": ") + file.errorString();
            return false;
        }
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    return true;
}

std::function<std::optional<QByteArray>(const QString &name)> FolderFiles(const QString &folder)
{
    return [folder](const QString &name) -> std::optional<QByteArray> {
        QFile f(folder + QLatin1Char('/') + name);
        // A file that cannot be opened is reported as missing (nullopt), the same as an absent
        // one.
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        return f.readAll();
    };
}

} // namespace polvane::pausedump
