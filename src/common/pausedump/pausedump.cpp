/*
 * Saves and restores a paused reading session as ten UTF-8 text files in a folder. Each record is
 * one line of fields, every field escaped and followed by '|'. WriteSet turns a PauseSet into ten
 * record lists in Names order and writes each through QSaveFile. ParseSet gets each file's bytes
 * by name from a supplied function, splits all ten files before interpreting any, and fills a
 * fresh PauseSet; ReadSet supplies that function from a folder. Each name's index in Names fixes
 * which part of the set it holds, so WriteSet's contents array and ParseSet's indices must stay in
 * step.
 */
#include "common/pausedump/pausedump.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>

namespace reader::pausedump {

namespace {

// Index i holds contents[i]: 0 marks, 1 done rows, 2 pending rows, 3 and 4 the two result
// snapshots, 5 the reader list, 6 and 7 the box tags, 8 and 9 the two memos.
const char *const Names[] = {"Dump_1.dat", "Dump_2.dat", "Dump_3.dat", "Dump_4.dat", "DDump_4.dat",
                             "RDump_4.dat", "Dump_5.dat", "Dump_6.dat", "Dump_7.dat", "DDump_7.dat"};

QStringList pointRowFields(const PointListRow &r)
{
    // The row's cells come first and four fixed fields follow, so pointRowOf can take those four
    // from the end whatever the cell count.
    QStringList f = r.cells;
    f << QString::number(r.account_id) << r.number_ << QString::number(r.possibility) << QString::number(r.unit_id);
    return f;
}

bool pointRowOf(const QStringList &f, PointListRow *r)
{
    if (f.size() < 5)
        return false;
    bool ok1 = false, ok2 = false, ok3 = false;
    const int n = int(f.size());
    // Example: 7 fields give 3 cells followed by account_id, number_, possibility and unit_id. At
    // least one cell is required.
    r->cells = f.mid(0, n - 4);
    r->account_id = f[n - 4].toInt(&ok1);
    r->number_ = f[n - 3];
    r->possibility = f[n - 2].toInt(&ok2);
    r->unit_id = f[n - 1].toInt(&ok3);
    return ok1 && ok2 && ok3;
}

QByteArray fileOf(const QStringList &records)
{
    QByteArray out;
    for (const QString &r : records)
        out += r.toUtf8() + '\n';
    return out;
}

QStringList records(const QVector<QStringList> &rows)
{
    QStringList out;
    for (const QStringList &r : rows)
        out << JoinFields(r);
    return out;
}

} // namespace

QString EscapeField(const QString &field)
{
    QString out;
    out.reserve(field.size());
    for (const QChar c : field) {
        // A backslash goes before '|' and '\\', and line breaks become the two-character forms
        // "\n" and "\r": "a|b" is written as "a\|b".
        if (c == QLatin1Char('|') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\') + c;
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

QString JoinFields(const QStringList &fields)
{
    QString out;
    // Every field, the last included, is followed by '|': no fields give "", one empty field gives
    // "|".
    for (const QString &f : fields)
        out += EscapeField(f) + QLatin1Char('|');
    return out;
}

bool SplitFields(const QString &line, QStringList *fields)
{
    fields->clear();
    QString cur;
    bool escaped = false;
    // closed is true exactly when the last character ended a field. A line is accepted only if it
    // ends right after a '|' (or is empty), has no dangling backslash and uses only the four
    // escapes. Example: "a\|b|c|" gives "a|b" and "c"; "a|b" is rejected because "b" is not
    // terminated.
    bool closed = true;
    for (const QChar c : line) {
        closed = false;
        if (escaped) {
            if (c == QLatin1Char('n'))
                cur += QLatin1Char('\n');
            else if (c == QLatin1Char('r'))
                cur += QLatin1Char('\r');
            else if (c == QLatin1Char('|') || c == QLatin1Char('\\'))
                cur += c;
            else
                return false;
            escaped = false;
        } else if (c == QLatin1Char('\\')) {
            escaped = true;
        } else if (c == QLatin1Char('|')) {
            fields->append(cur);
            cur.clear();
            closed = true;
        } else {
            cur += c;
        }
    }
    return closed && !escaped && (line.isEmpty() || cur.isEmpty());
}

QString DumpFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // An empty result means no writable location or a folder that could not be created.
    if (base.isEmpty())
        return {};
    const QString folder = base + QStringLiteral("/pause");
    if (!QDir().mkpath(folder))
        return {};
    // Limits the folder to its owner's read, write and search rights.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

bool WriteSet(const QString &folder, const PauseSet &s, QString *error)
{
    // Every file's records are built in memory before any file is written.
    QStringList marks;
    for (const MarkState &m : s.marks)
        marks << JoinFields({QString::number(m.point_id), QString::number(m.state)});
    QStringList done, pending;
    for (const PointListRow &r : s.done)
        done << JoinFields(pointRowFields(r));
    for (const PointListRow &r : s.pending)
        pending << JoinFields(pointRowFields(r));
    const auto result = [](const ResultSnapshot &snap) {
        // The caption line comes first and the rows follow. The reader's list is packed into the
        // same shape below so that it is written the same way.
        QStringList out{JoinFields(snap.captions)};
        out += records(snap.rows);
        return out;
    };
    const auto memo = [](const QStringList &lines) {
        QStringList out;
        // Each memo line becomes a one-field record, so any line breaks in it are escaped.
        for (const QString &l : lines)
            out << JoinFields({l});
        return out;
    };
    const auto boxes = [](const QVector<int> &tags) {
        QStringList out;
        for (int t : tags)
            out << JoinFields({QString::number(t)});
        return out;
    };
    const QStringList contents[] = {marks, done, pending, result(s.results433), result(s.results868),
                                    result({s.readerCaptions, s.readerRows, {}}), boxes(s.boxes433),
                                    boxes(s.boxes868),
                                    memo(s.results433.memo), memo(s.results868.memo)};
    // Files are written in Names order and writing stops at the first failure, so files before the
    // failing one are already replaced.
    for (int i = 0; i < 10; ++i) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(Names[i]);
        QSaveFile file(path);
        // QSaveFile replaces the target only on commit, so a failed write leaves the old file as
        // it was.
        if (!file.open(QIODevice::WriteOnly) || file.write(fileOf(contents[i])) < 0 || !file.commit()) {
            if (error)
                *error = path + QStringLiteral(": ") + file.errorString();
            return false;
        }
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    return true;
}

bool ParseSet(const std::function<std::optional<QByteArray>(const QString &name)> &file, PauseSet *s,
              QString *error)
{
    *s = PauseSet{};
    QVector<QVector<QStringList>> parsed;
    for (int i = 0; i < 10; ++i) {
        const QString name = QLatin1String(Names[i]);
        const auto bytes = file(name);
        if (!bytes) {
            if (error)
                *error = name + QStringLiteral(": файл не найден");
            return false;
        }
        // A new decoder for each file, so one file's decoding error does not carry into the next.
        QStringDecoder decode(QStringDecoder::Utf8);
        const QString text = decode(*bytes);
        if (decode.hasError()) {
            if (error)
                *error = name + QStringLiteral(": неверная кодировка");
            return false;
        }
        QVector<QStringList> lines;
        const QStringList raw = text.split(QLatin1Char('\n'));
        for (int n = 0; n < raw.size(); ++n) {
            // Each record ends with '\n', so splitting leaves an empty last piece; empty lines are
            // skipped.
            if (raw[n].isEmpty())
                continue;
            QStringList f;
            if (!SplitFields(raw[n], &f)) {
                if (error)
                    *error = QStringLiteral("%1, строка %2: повреждена").arg(name).arg(n + 1);
                return false;
            }
            lines << f;
        }
        parsed << lines;
    }
    const auto bad = [&](int i, const QString &what) {
        if (error)
            *error = QLatin1String(Names[i]) + QStringLiteral(": ") + what;
        return false;
    };
    for (const QStringList &f : parsed[0]) {
        bool ok1 = false, ok2 = false;
        // A mark record must have exactly two fields, both integers.
        if (f.size() != 2)
            return bad(0, QStringLiteral("неверная запись"));
        s->marks.append({f[0].toInt(&ok1), f[1].toInt(&ok2)});
        if (!ok1 || !ok2)
            return bad(0, QStringLiteral("неверное число"));
    }
    for (int i : {1, 2}) {
        for (const QStringList &f : parsed[i]) {
            PointListRow r;
            if (!pointRowOf(f, &r))
                return bad(i, QStringLiteral("неверная строка списка"));
            (i == 1 ? s->done : s->pending).append(r);
        }
    }
    for (int i : {3, 4}) {
        auto &snap = i == 3 ? s->results433 : s->results868;
        // A result file needs a caption line of at least two fields; every line after it is a row.
        if (parsed[i].isEmpty() || parsed[i].first().size() < 2)
            return bad(i, QStringLiteral("нет строки заголовков"));
        snap.captions = parsed[i].first();
        snap.rows = parsed[i].mid(1);
    }
    // The reader's list: its captions first, as in Dump_4.
    if (parsed[5].isEmpty() || parsed[5].first().size() < 2)
        return bad(5, QStringLiteral("нет строки заголовков"));
    s->readerCaptions = parsed[5].first();
    s->readerRows = parsed[5].mid(1);
    for (int i : {6, 7}) {
        for (const QStringList &f : parsed[i]) {
            bool ok = false;
            // value(0) gives an empty string for an empty record, and toInt then fails.
            const int tag = f.value(0).toInt(&ok);
            if (f.size() != 1 || !ok)
                return bad(i, QStringLiteral("неверный номер"));
            (i == 6 ? s->boxes433 : s->boxes868).append(tag);
        }
    }
    for (int i : {8, 9}) {
        for (const QStringList &f : parsed[i]) {
            if (f.size() != 1)
                return bad(i, QStringLiteral("неверная строка"));
            (i == 8 ? s->results433 : s->results868).memo << f[0];
        }
    }
    return true;
}

bool ReadSet(const QString &folder, PauseSet *set, QString *error)
{
    // A file that cannot be opened gives nullopt, which ParseSet reports as not found.
    return ParseSet(
        [&folder](const QString &name) -> std::optional<QByteArray> {
            QFile f(folder + QLatin1Char('/') + name);
            if (!f.open(QIODevice::ReadOnly))
                return std::nullopt;
            return f.readAll();
        },
        set, error);
}

} // namespace reader::pausedump
