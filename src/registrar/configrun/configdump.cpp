/*
 * Converts a paused configuration run to and from four record files. records() turns a PauseState
 * into per-file record lists: marks, done rows, to-do rows, and option name/value pairs. Contents
 * renders these to bytes, and Write passes them to the pausedump writer. Parse and Read go the
 * other way: they need all four files, check every field's form and range, and only then assign
 * *out, so a failed read leaves the caller's state unchanged. The done and to-do rows share one
 * twelve-field layout, written by rowFields and read back by rowOf.
 */
#include "registrar/configrun/configdump.h"

#include "common/pausedump/pausedump.h"
#include "common/pausedump/recordfiles.h"

namespace registrar::configdump {

namespace pd = polvane::pausedump;

namespace {

// The index order is marks, done, to-do, options. Both records() and Parse rely on it.
const char *const Names[] = {"CDump_1.dat", "CDump_2.dat", "CDump_3.dat", "CDump_4.dat"};
constexpr int RowFields = 12;

QString joinInts(const QVector<int> &v)
{
    QStringList out;
    for (int i : v)
        out << QString::number(i);
    return out.join(QLatin1Char(','));
}

// Empty text gives an empty list, so a row with nothing left round-trips. Each comma part must be
// an integer from 1 to 8, the task types TaskTypes yields. For example "1,3,4" gives {1,3,4},
// while "0" and "1,,2" fail.
bool splitInts(const QString &text, QVector<int> *v)
{
    v->clear();
    if (text.isEmpty())
        return true;
    for (const QString &part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const int n = part.toInt(&ok);
        if (!ok || n < 1 || n > 8)
            return false;
        v->append(n);
    }
    return true;
}

// The field order must match rowOf: caption, meter, seven integers at 2..8, left at 9, unrecorded
// at 10 joined with ';', and moved at 11.
QStringList rowFields(const ConfigRow &r)
{
    return {r.caption,
            r.meter,
            QString::number(r.group),
            QString::number(r.address),
            QString::number(r.account_id),
            QString::number(r.number),
            QString::number(r.possibility),
            QString::number(r.unit_id),
            QString::number(r.type_id),
            joinInts(r.left),
            r.unrecorded.join(QLatin1Char(';')),
            r.moved ? QStringLiteral("1") : QStringLiteral("0")};
}

// The ints array lists the seven integer fields in the order rowFields writes them. Each
// unrecorded entry must hold an operation 0..7 before a colon, and after it either nothing or a
// 64-bit integer. "2:" and "0:785" pass; "9:1" fails, and so does "4", because it has no colon.
bool rowOf(const QStringList &f, ConfigRow *r)
{
    if (f.size() != RowFields)
        return false;
    r->caption = f[0];
    r->meter = f[1];
    int *ints[] = {&r->group, &r->address, &r->account_id, &r->number, &r->possibility, &r->unit_id, &r->type_id};
    for (int i = 0; i < 7; ++i) {
        bool ok = false;
        *ints[i] = f[2 + i].toInt(&ok);
        if (!ok)
            return false;
    }
    if (!splitInts(f[9], &r->left))
        return false;
    // Splitting an empty text would give one empty entry, which the check below would reject. So
    // empty text is mapped to an empty list.
    r->unrecorded = f[10].isEmpty() ? QStringList() : f[10].split(QLatin1Char(';'));
    for (const QString &u : std::as_const(r->unrecorded)) {
        const int colon = u.indexOf(QLatin1Char(':'));
        bool ok = false;
        const int op = u.left(colon).toInt(&ok);
        if (colon < 0 || !ok || op < 0 || op > 7)
            return false;
        const QString param = u.mid(colon + 1);
        if (!param.isEmpty()) {
            param.toLongLong(&ok);
            if (!ok)
                return false;
        }
    }
    // Any value other than "1" reads as not moved.
    r->moved = f[11] == QLatin1String("1");
    return true;
}

// CDump_4: one "name|value|" line per control.
pd::Records optionRecords(const ConfigOptions &o)
{
    const auto b = [](bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); };
    const auto n = [](int v) { return QString::number(v); };
    return {{QStringLiteral("CheckGroup"), b(o.group)},
            {QStringLiteral("CheckTime"), b(o.time)},
            {QStringLiteral("CheckPult"), b(o.pult)},
            {QStringLiteral("CheckLimit"), b(o.limit)},
            {QStringLiteral("CheckChannel"), b(o.channel)},
            {QStringLiteral("CheckBreakerSetting"), b(o.breaker)},
            {QStringLiteral("CheckPeriodProfile"), b(o.period)},
            {QStringLiteral("CheckModeBack"), b(o.modeBack)},
            {QStringLiteral("SpinTask"), n(o.channelSpin)},
            {QStringLiteral("ComboSummer"), n(o.summer)},
            {QStringLiteral("ComboPeriodProfile"), n(o.periodIndex)},
            {QStringLiteral("ComboModeBack"), n(o.modeBackIndex)},
            {QStringLiteral("BreakerSetting"), n(o.breakerMask)},
            {QStringLiteral("CheckRepeator"), b(o.repeater)},
            {QStringLiteral("SpinRepeator"), n(o.repeaterNumber)},
            {QStringLiteral("CheckTransStation"), b(o.byStation)},
            {QStringLiteral("ComboTransStation"), o.station}};
}

// Every record must be a name/value pair, and unknown names fail. The nine flags and six numbers
// in ints are range-checked, and each must appear, through seen[0..14] paired with ints[]. If a
// name repeats, its last value wins. CheckTransStation is read without a check, so a non-number
// counts as 0. The final loop covers only the fifteen ints entries.
bool optionsOf(const pd::Records &records, ConfigOptions *o, QString *what)
{
    struct Int
    {
        const char *name;
        int *value;
        int low, high;
    };
    int flags[9] = {};
    const Int ints[] = {{"CheckGroup", &flags[0], 0, 1},          {"CheckTime", &flags[1], 0, 1},
                        {"CheckPult", &flags[2], 0, 1},           {"CheckLimit", &flags[3], 0, 1},
                        {"CheckChannel", &flags[4], 0, 1},        {"CheckBreakerSetting", &flags[5], 0, 1},
                        {"CheckPeriodProfile", &flags[6], 0, 1},  {"CheckModeBack", &flags[7], 0, 1},
                        {"CheckRepeator", &flags[8], 0, 1},       {"SpinTask", &o->channelSpin, 1, 8},
                        {"ComboSummer", &o->summer, 0, 1},        {"ComboPeriodProfile", &o->periodIndex, 0, 12},
                        {"ComboModeBack", &o->modeBackIndex, 0, 1}, {"BreakerSetting", &o->breakerMask, 0, 255},
                        {"SpinRepeator", &o->repeaterNumber, 1, 16777215}};
    // seen[15] marks ComboTransStation, which is outside ints.
    int station = 0;
    bool seen[16] = {};
    for (const QStringList &f : records) {
        if (f.size() != 2) {
            *what = QStringLiteral("неверная запись");
            return false;
        }
        if (f[0] == QLatin1String("ComboTransStation")) {
            o->station = f[1];
            seen[15] = true;
            continue;
        }
        if (f[0] == QLatin1String("CheckTransStation")) {
            station = f[1].toInt();
            continue;
        }
        bool known = false;
        for (size_t i = 0; i < std::size(ints); ++i) {
            if (f[0] != QLatin1String(ints[i].name))
                continue;
            bool ok = false;
            const int v = f[1].toInt(&ok);
            if (!ok || v < ints[i].low || v > ints[i].high) {
                *what = QStringLiteral("неверное значение %1").arg(f[0]);
                return false;
            }
            *ints[i].value = v;
            seen[i] = true;
            known = true;
        }
        if (!known) {
            *what = QStringLiteral("неизвестная запись %1").arg(f[0]);
            return false;
        }
    }
    // For example, an options file without SpinTask fails with "нет записи SpinTask".
    for (size_t i = 0; i < std::size(ints); ++i) {
        if (!seen[i]) {
            *what = QStringLiteral("нет записи %1").arg(QLatin1String(ints[i].name));
            return false;
        }
    }
    // The integer settings were already written through the ints pointers during the scan; only
    // the bool fields are copied here. Parse passes a local state, so a failure leaves nothing
    // half-set for the caller.
    o->group = flags[0];
    o->time = flags[1];
    o->pult = flags[2];
    o->limit = flags[3];
    o->channel = flags[4];
    o->breaker = flags[5];
    o->period = flags[6];
    o->modeBack = flags[7];
    o->repeater = flags[8];
    o->byStation = station != 0;
    return true;
}

} // namespace

QString Folder()
{
    return reader::pausedump::DumpFolder();
}

namespace {

// Each mark becomes a two-field record of point id and state, which Parse reads back in the same
// order.
QVector<QPair<QString, pd::Records>> records(const PauseState &s)
{
    pd::Records marks, done, todo;
    for (const MarkState &m : s.marks)
        marks.append({QString::number(m.point_id), QString::number(m.state)});
    for (const ConfigRow &r : s.done)
        done.append(rowFields(r));
    for (const ConfigRow &r : s.todo)
        todo.append(rowFields(r));
    return {{QLatin1String(Names[0]), marks},
            {QLatin1String(Names[1]), done},
            {QLatin1String(Names[2]), todo},
            {QLatin1String(Names[3]), optionRecords(s.options)}};
}

} // namespace

QVector<QPair<QString, QByteArray>> Contents(const PauseState &s)
{
    QVector<QPair<QString, QByteArray>> out;
    for (const auto &f : records(s))
        out.append({f.first, pd::RecordsFile(f.second)});
    return out;
}

bool Write(const QString &folder, const PauseState &s, QString *error)
{
    return pd::WriteRecordFiles(folder, records(s), error);
}

// All four files are fetched and split before any content is checked, so a missing file is
// reported first. The file callback returns nullopt for an absent name, and errors are prefixed
// with the file name, for example "CDump_3.dat: неверная строка списка".
bool Parse(const std::function<std::optional<QByteArray>(const QString &name)> &file, PauseState *out,
           QString *error)
{
    PauseState s;
    pd::Records parsed[4];
    for (int i = 0; i < 4; ++i) {
        const QString name = QLatin1String(Names[i]);
        const auto bytes = file(name);
        if (!bytes) {
            if (error)
                *error = name + QStringLiteral(": файл не найден");
            return false;
        }
        if (!pd::ParseRecords(*bytes, name, &parsed[i], error))
            return false;
    }
    const auto bad = [&](int i, const QString &what) {
        if (error)
            *error = QLatin1String(Names[i]) + QStringLiteral(": ") + what;
        return false;
    };
    for (const QStringList &f : parsed[0]) {
        bool ok1 = false, ok2 = false;
        if (f.size() != 2)
            return bad(0, QStringLiteral("неверная запись"));
        // The mark is appended before its numbers are checked. s is local, so a bad mark is
        // discarded with it.
        s.marks.append({f[0].toInt(&ok1), f[1].toInt(&ok2)});
        if (!ok1 || !ok2)
            return bad(0, QStringLiteral("неверное число"));
    }
    // File 1 fills the done list and file 2 the to-do list.
    for (int i : {1, 2}) {
        for (const QStringList &f : parsed[i]) {
            ConfigRow r;
            if (!rowOf(f, &r))
                return bad(i, QStringLiteral("неверная строка списка"));
            (i == 1 ? s.done : s.todo).append(r);
        }
    }
    QString what;
    if (!optionsOf(parsed[3], &s.options, &what))
        return bad(3, what);
    *out = s;
    return true;
}

bool Read(const QString &folder, PauseState *state, QString *error)
{
    return Parse(pd::FolderFiles(folder), state, error);
}

} // namespace registrar::configdump
