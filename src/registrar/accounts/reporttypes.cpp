/*
 * Parses the designations text into two disjoint maps: m_lists, from a type code to its
 * designations in order, and m_alias, from a code to the code whose list it borrows. Parse goes
 * line by line, skips blank and "#" lines, reports each rejected line through notices, and then
 * drops aliases whose target has no list. ReportType follows one alias step and then looks up the
 * list.
 */
#include "registrar/accounts/reporttypes.h"


#include <algorithm>

namespace registrar::accounts {

namespace {

// A designation may have at most 50 characters, and a code at most 64 designations.
constexpr int MaxDesignation = 50;
constexpr int MaxEntriesPerCode = 64;

bool parseCode(const QString &text, int *code)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    // Non-numeric or negative codes are rejected, so " 12 " parses while "-5" and "x" do not.
    if (!ok || v < 0)
        return false;
    *code = v;
    return true;
}

} // namespace

ReportTypeTable ReportTypeTable::Parse(const QByteArray &text, QStringList *notices, const QString &fileName)
{
    ReportTypeTable table;
    const auto skip = [&](int line, const QString &why) {
        if (notices)
            *notices << QStringLiteral("Файл %1, строка %2 пропущена: %3").arg(fileName).arg(line).arg(why);
    };
    // Lines are split on '\n' alone, and the trim below removes any '\r' left by CRLF endings.
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const int sep = line.indexOf(QLatin1Char(';'));
        int code = 0;
        if (sep < 0 || !parseCode(line.left(sep), &code)) {
            // i + 1 makes the line numbers in notices start at 1.
            skip(i + 1, QStringLiteral("нет кода типа"));
            continue;
        }
        const QString value = line.mid(sep + 1).trimmed();
        if (value.isEmpty() || value.size() > MaxDesignation) {
            skip(i + 1, QStringLiteral("пустое или слишком длинное обозначение"));
            continue;
        }
        if (value.startsWith(QLatin1Char('='))) {
            int target = 0;
            // An alias is refused when it points at its own code or when the code already has
            // designations; a later alias line for the same code replaces the earlier one.
            if (!parseCode(value.mid(1), &target) || target == code || table.m_lists.contains(code)) {
                skip(i + 1, QStringLiteral("неверная ссылка на другой тип"));
                continue;
            }
            table.m_alias.insert(code, target);
            continue;
        }
        // Once a code is an alias, its own designation lines are skipped, which keeps the two
        // maps' keys disjoint.
        if (table.m_alias.contains(code)) {
            skip(i + 1, QStringLiteral("тип уже ссылается на другой тип"));
            continue;
        }
        QStringList &list = table.m_lists[code];
        if (list.size() >= MaxEntriesPerCode) {
            skip(i + 1, QStringLiteral("слишком много обозначений"));
            continue;
        }
        list << value;
    }
    // An alias to a code without a list, or to another alias, means nothing.
    for (auto it = table.m_alias.begin(); it != table.m_alias.end();) {
        // For example, "312;=56" with no designation lines for 56 is dropped here with a notice. A
        // target that is itself an alias is also dropped, because it has no entry in m_lists.
        if (!table.m_lists.contains(it.value())) {
            if (notices)
                *notices << QStringLiteral("Файл %1: тип %2 ссылается на тип %3 без обозначений")
                                .arg(fileName)
                                .arg(it.key())
                                .arg(it.value());
            it = table.m_alias.erase(it);
        } else {
            ++it;
        }
    }
    return table;
}

QStringList ReportTypeTable::ReportType(int code) const
{
    // A code that is not an alias maps to itself, and an unknown code yields an empty list.
    const int key = m_alias.value(code, code);
    return m_lists.value(key);
}

QList<int> ReportTypeTable::Codes() const
{
    // The key sets of the two maps are disjoint, so no code appears twice.
    QList<int> codes = m_lists.keys() + m_alias.keys();
    std::sort(codes.begin(), codes.end());
    return codes;
}

int ReportTypeTable::EntryCount() const
{
    int n = 0;
    // Only m_lists is summed, so a list shared through aliases is counted once.
    for (const QStringList &list : m_lists)
        n += list.size();
    return n;
}

} // namespace registrar::accounts
