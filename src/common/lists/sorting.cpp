/*
 * Turns list cell texts into comparable keys for the five sort kinds and orders whole columns by
 * them. SortOrder reads each cell once into a key (a double, a qint64 or a collator sort key) and
 * stable-sorts a vector of row indices over those keys, while CompareCells re-reads both cells on
 * every call. Dates and times go first through a hand-written reader for the suite's common forms
 * and only then through the locale's short formats. Address columns are split into tokens, each
 * distinct token is ranked once with the collator, and cells then compare as sequences of (leading
 * number, rank) pairs.
 */
#include "common/lists/sorting.h"

#include <QCollator>
#include <QHash>
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

#include <algorithm>
#include <charconv>
#include <numeric>

namespace polvane {

namespace {

// The value given to a cell or address token with no integer; it sorts between -1000 and -998.
constexpr qint64 kNoInteger = -999;
constexpr qint64 kMsPerDay = 86400000;
// Date-time keys count milliseconds from midnight of this day, so a key below one day's worth is a
// time alone.
const QDate kDayZero(1899, 12, 30);

// The programs' own locale (Russian, set at start), not the system's: the
// cells were written with it.
QLocale workstationLocale()
{
    // A default-constructed QLocale is the application's default (QLocale::setDefault), falling
    // back to the system locale when none was set.
    return QLocale();
}

// One collator for the whole sort: sort keys make each comparison a memcmp.
QCollator makeCollator()
{
    QCollator c(workstationLocale());
    // Numeric mode stays off, so digits compare character by character; the address and number
    // kinds read digits themselves.
    c.setCaseSensitivity(Qt::CaseSensitive);
    c.setNumericMode(false);
    return c;
}

// Both overloads give -1, 0 or 1 for the comparators; the double one gives 0 for NaN.
int sign(qint64 v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
int sign(double v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Reads up to maxDigits digits at pos; -1 when there are none.
int readNumber(const QString &s, int &pos, int maxDigits)
{
    int v = 0, n = 0;
    // The unicode() < 128 check keeps to ASCII digits, because isDigit also accepts other scripts'
    // digits and subtracting '0' from those would give wrong values. Example: "12:30" from pos 0
    // with maxDigits 2 gives 12 and leaves pos at 2.
    while (pos < s.size() && n < maxDigits && s.at(pos).isDigit() && s.at(pos).unicode() < 128) {
        v = v * 10 + (s.at(pos).unicode() - '0');
        ++pos;
        ++n;
    }
    return n ? v : -1;
}

bool expect(const QString &s, int &pos, QLatin1Char c)
{
    if (pos < s.size() && s.at(pos) == c) {
        ++pos;
        return true;
    }
    return false;
}

// "H:mm[:ss[.zzz]]" from pos to the end.
bool parseTime(const QString &s, int pos, QTime *time)
{
    // Hours and minutes are required; seconds and a fraction are optional, and the whole rest of
    // the string must be consumed.
    const int h = readNumber(s, pos, 2);
    if (h < 0 || !expect(s, pos, QLatin1Char(':')))
        return false;
    const int m = readNumber(s, pos, 2);
    if (m < 0)
        return false;
    int sec = 0, ms = 0;
    if (expect(s, pos, QLatin1Char(':'))) {
        sec = readNumber(s, pos, 2);
        if (sec < 0)
            return false;
        if (expect(s, pos, QLatin1Char('.')) || expect(s, pos, QLatin1Char(','))) {
            const int start = pos;
            ms = readNumber(s, pos, 3);
            if (ms < 0)
                return false;
            // Scales the fraction to milliseconds by the digits it lacks: ".5" reads 5 and becomes
            // 500; ".05" reads 5, two digits were consumed, so it becomes 50.
            for (int d = pos - start; d < 3; ++d)
                ms *= 10;
        }
    }
    if (pos != s.size())
        return false;
    *time = QTime(h, m, sec, ms);
    // QTime rejects out-of-range parts such as hour 25 or minute 60.
    return time->isValid();
}

// The forms the suite writes: "dd.MM.yyyy[ hh:mm[:ss]]", ISO dates
// "yyyy-MM-dd[ hh:mm:ss]" and times alone. Parsed by hand since a list may
// hold a hundred thousand of them.
bool parseCommonForms(const QString &s, qint64 *key)
{
    int pos = 0;
    QDate date;
    // Up to four digits: the day of a dotted date, the year of an ISO date, or the hour when a ':'
    // follows.
    const int first = readNumber(s, pos, 4);
    if (first < 0)
        return false;
    if (pos < s.size() && s.at(pos) == QLatin1Char(':')) {
        QTime t;
        // A time alone is parsed again from the start, and its key counts from midnight of day
        // zero.
        if (!parseTime(s, 0, &t))
            return false;
        *key = t.msecsSinceStartOfDay();
        return true;
    }
    if (expect(s, pos, QLatin1Char('.'))) {
        const int month = readNumber(s, pos, 2);
        if (month < 0 || !expect(s, pos, QLatin1Char('.')))
            return false;
        int year = readNumber(s, pos, 4);
        if (year < 0)
            return false;
        // Two-digit years pivot at 50: "01.02.49" reads as 2049 and "01.02.50" as 1950.
        if (year < 100)
            year += year < 50 ? 2000 : 1900;
        date = QDate(year, month, first);
    } else if (expect(s, pos, QLatin1Char('-'))) {
        const int month = readNumber(s, pos, 2);
        if (month < 0 || !expect(s, pos, QLatin1Char('-')))
            return false;
        const int day = readNumber(s, pos, 2);
        if (day < 0)
            return false;
        date = QDate(first, month, day);
    } else {
        return false;
    }
    // Catches impossible dates such as 31.02.2020.
    if (!date.isValid())
        return false;
    QTime time(0, 0);
    if (pos < s.size()) {
        if (s.at(pos) != QLatin1Char(' ') && s.at(pos) != QLatin1Char('T'))
            return false;
        // One or more blanks or 'T' may separate date and time, so both "2020-01-02T10:00" and
        // "02.01.2020  10:00" read.
        while (pos < s.size() && (s.at(pos) == QLatin1Char(' ') || s.at(pos) == QLatin1Char('T')))
            ++pos;
        if (!parseTime(s, pos, &time))
            return false;
    }
    *key = kDayZero.daysTo(date) * kMsPerDay + time.msecsSinceStartOfDay();
    return true;
}

// "[-]digits[(.|,)digits]", the form the suite writes numbers in, read
// without the cost of a locale lookup.
bool plainDecimal(const QString &cell, double *value)
{
    // At most 40 characters, so even with a '-' the copy fits the 48-byte buffer. A separator is
    // accepted only after a digit and only once, and either form is written as '.' because
    // from_chars always reads '.'. Example: "-3,25" becomes "-3.25", which reads as -3.25.
    const QStringView t = QStringView(cell).trimmed();
    if (t.isEmpty() || t.size() > 40)
        return false;
    char buf[48];
    int n = 0, i = 0, digits = 0;
    bool separator = false;
    if (t.at(0) == QLatin1Char('-'))
        buf[n++] = '-', ++i;
    for (; i < t.size(); ++i) {
        const char16_t c = t.at(i).unicode();
        if (c >= '0' && c <= '9') {
            buf[n++] = char(c);
            ++digits;
        } else if ((c == '.' || c == ',') && !separator && digits > 0) {
            buf[n++] = '.';
            separator = true;
        } else {
            return false;
        }
    }
    // Rejects a lone "-" and a trailing separator such as "12,".
    if (digits == 0 || buf[n - 1] == '.')
        return false;
    const auto [end, ec] = std::from_chars(buf, buf + n, *value);
    // The whole buffer must be consumed, or the cell goes on to the slower locale reads.
    return ec == std::errc() && end == buf + n;
}

struct AddressToken
{
    qint64 number;
    QCollatorSortKey key;
};

qint64 leadingNumber(const QString &token)
{
    if (token.isEmpty() || !token.at(0).isDigit())
        return kNoInteger;
    qint64 v = 0;
    // Reads at most 18 digits, so the value cannot overflow qint64. "10а" gives 10.
    for (int i = 0; i < token.size() && i < 18 && token.at(i).isDigit(); ++i)
        v = v * 10 + token.at(i).digitValue();
    return v;
}

std::vector<AddressToken> addressTokens(const QString &text, const QCollator &collator)
{
    // Same tokenising as addressOrder: trim, '-' to blank, split on blanks and drop empty parts.
    QString t = text.trimmed();
    t.replace(QLatin1Char('-'), QLatin1Char(' '));
    std::vector<AddressToken> out;
    const auto parts = t.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    out.reserve(parts.size());
    for (const QString &p : parts)
        out.push_back({leadingNumber(p), collator.sortKey(p)});
    return out;
}

int compareAddressTokens(const std::vector<AddressToken> &a, const std::vector<AddressToken> &b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Numbers decide first and collated text only breaks ties: "10а" and "10б" both read 10,
        // so the collator orders them. Comparison stops at the shorter token list.
        if (a[i].number != b[i].number)
            return a[i].number > b[i].number ? 1 : -1;
        const int c = a[i].key.compare(b[i].key);
        if (c != 0)
            return sign(qint64(c));
    }
    return 0;
}

// Sorts the index order by keys read once per cell.
template <typename Key, typename Compare>
std::vector<int> orderByKeys(const std::vector<Key> &keys, bool descending, Compare cmp)
{
    std::vector<int> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    // Descending order swaps the comparator's arguments instead of reversing the result
    // afterwards, so stable_sort keeps equal keys in their original order in both directions.
    if (descending)
        std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return cmp(keys[y], keys[x]) < 0; });
    else
        std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return cmp(keys[x], keys[y]) < 0; });
    return order;
}

template <typename Key, typename Read>
std::vector<Key> readKeys(const QStringList &cells, Read read)
{
    std::vector<Key> keys;
    keys.reserve(cells.size());
    for (const QString &c : cells)
        keys.push_back(read(c));
    return keys;
}

// Address order for a whole column: every distinct token is ranked once with
// the collator, so comparisons work on (number, rank) pairs.
std::vector<int> addressOrder(const QStringList &cells, bool descending)
{
    // Holds the tokens of all cells in one flat vector, with cell i's tokens at offsets[i] up to
    // offsets[i+1]. Each Token's rank first holds its index in names and is replaced by its
    // collation rank further down.
    struct Token { qint64 number; int rank; };
    std::vector<Token> tokens;
    std::vector<int> offsets{0};
    QHash<QString, int> distinct;
    QStringList names;
    // Reserves room for about three tokens per cell; longer cells only make the vector grow.
    tokens.reserve(cells.size() * 3);
    offsets.reserve(cells.size() + 1);
    for (const QString &cell : cells) {
        QString t = cell.trimmed();
        t.replace(QLatin1Char('-'), QLatin1Char(' '));
        for (const QString &part : t.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            auto it = distinct.find(part);
            if (it == distinct.end()) {
                it = distinct.insert(part, names.size());
                names << part;
            }
            tokens.push_back({leadingNumber(part), it.value()});
        }
        offsets.push_back(int(tokens.size()));
    }
    // The collator is built once, after gathering, so each distinct token gets one sort key
    // instead of one per occurrence.
    const QCollator collator = makeCollator();
    std::vector<QCollatorSortKey> keys;
    keys.reserve(names.size());
    for (const QString &name : names)
        keys.push_back(collator.sortKey(name));
    std::vector<int> byKey(names.size());
    std::iota(byKey.begin(), byKey.end(), 0);
    std::sort(byKey.begin(), byKey.end(), [&](int a, int b) { return keys[a].compare(keys[b]) < 0; });
    std::vector<int> rank(names.size());
    for (size_t i = 0; i < byKey.size(); ++i)
        rank[byKey[i]] = (i > 0 && keys[byKey[i]].compare(keys[byKey[i - 1]]) == 0) ? rank[byKey[i - 1]] : int(i);
    for (Token &t : tokens)
        t.rank = rank[t.rank];

    // Same rule as compareAddressTokens, but on integers: number first, then rank, up to the
    // shorter cell.
    const auto cmp = [&](int x, int y) {
        const int nx = offsets[x + 1] - offsets[x], ny = offsets[y + 1] - offsets[y];
        const int n = std::min(nx, ny);
        for (int k = 0; k < n; ++k) {
            const Token &a = tokens[offsets[x] + k];
            const Token &b = tokens[offsets[y] + k];
            if (a.number != b.number)
                return a.number < b.number ? -1 : 1;
            if (a.rank != b.rank)
                return a.rank < b.rank ? -1 : 1;
        }
        return 0;
    };
    std::vector<int> order(cells.size());
    std::iota(order.begin(), order.end(), 0);
    if (descending)
        std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return cmp(y, x) < 0; });
    else
        std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return cmp(x, y) < 0; });
    return order;
}

} // namespace

bool IsSortable(int kind)
{
    // Relies on the sortable kinds being the contiguous values from SortFloat to SortAddress.
    return kind >= SortFloat && kind <= SortAddress;
}

double CellAsFloat(const QString &cell)
{
    // The fast path is tried first, then the workstation locale (which also reads its own digit
    // grouping), then the C locale, then the C locale with commas turned into points; a cell none
    // of these read counts 0.
    double fast = 0;
    if (plainDecimal(cell, &fast))
        return fast;
    const QString t = cell.trimmed();
    bool ok = false;
    double v = workstationLocale().toDouble(t, &ok);
    if (!ok)
        v = QLocale::c().toDouble(t, &ok);
    if (!ok) {
        // A decimal comma or point that is not the workstation's.
        QString swapped = t;
        swapped.replace(QLatin1Char(','), QLatin1Char('.'));
        v = QLocale::c().toDouble(swapped, &ok);
    }
    return ok ? v : 0.0;
}

qint64 CellAsInteger(const QString &cell)
{
    bool ok = false;
    // Plain base-10 text only: "12.0" or a grouped number does not read and counts -999.
    const qint64 v = cell.trimmed().toLongLong(&ok);
    return ok ? v : kNoInteger;
}

bool CellReadsAsDateTime(const QString &cell, qint64 *key)
{
    const QString t = cell.trimmed();
    if (t.isEmpty())
        return false;
    // When false is returned, *key is left unwritten. The locale's short date-time, date and time
    // forms are tried in that order.
    if (parseCommonForms(t, key))
        return true;
    const QLocale &loc = workstationLocale();
    const QDateTime dt = loc.toDateTime(t, QLocale::ShortFormat);
    if (dt.isValid()) {
        *key = kDayZero.daysTo(dt.date()) * kMsPerDay + dt.time().msecsSinceStartOfDay();
        return true;
    }
    const QDate d = loc.toDate(t, QLocale::ShortFormat);
    if (d.isValid()) {
        *key = kDayZero.daysTo(d) * kMsPerDay;
        return true;
    }
    const QTime tm = loc.toTime(t, QLocale::ShortFormat);
    if (tm.isValid()) {
        *key = tm.msecsSinceStartOfDay();
        return true;
    }
    return false;
}

qint64 CellAsDateTime(const QString &cell)
{
    qint64 key = 0;
    // A cell that does not read gets key 0, midnight of day zero, and so sorts with that moment.
    return CellReadsAsDateTime(cell, &key) ? key : 0;
}

QDateTime DateTimeOfKey(qint64 key)
{
    // Floors the division for negative keys: key -1 gives days -1 and ms 86399999, i.e. 1899-12-29
    // 23:59:59.999.
    const qint64 days = key >= 0 ? key / kMsPerDay : -((-key + kMsPerDay - 1) / kMsPerDay);
    const qint64 ms = key - days * kMsPerDay;
    return QDateTime(kDayZero.addDays(days), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

qint64 KeyOfDateTime(const QDateTime &moment)
{
    // Uses the moment's date and time as they stand, without converting its time zone.
    return kDayZero.daysTo(moment.date()) * kMsPerDay + moment.time().msecsSinceStartOfDay();
}

int CompareAddress(const QString &a, const QString &b)
{
    // Builds a collator and tokenises both texts on every call; whole columns go through
    // addressOrder, which ranks tokens once.
    const QCollator collator = makeCollator();
    return compareAddressTokens(addressTokens(a, collator), addressTokens(b, collator));
}

int CompareCells(int kind, const QString &a, const QString &b)
{
    switch (kind) {
    case SortFloat:
        return sign(CellAsFloat(a) - CellAsFloat(b));
    case SortInteger: {
        // Integers compare with < instead of by subtraction, which could overflow for values near
        // the qint64 limits.
        const qint64 x = CellAsInteger(a), y = CellAsInteger(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case SortDateTime:
        return sign(CellAsDateTime(a) - CellAsDateTime(b));
    case SortText:
        // Creates a new collator per comparison.
        return sign(qint64(makeCollator().compare(a, b)));
    case SortAddress:
        return CompareAddress(a, b);
    default:
        return 0;
    }
}

std::vector<int> SortOrder(const QStringList &cells, int kind, bool descending)
{
    switch (kind) {
    case SortFloat: {
        const auto keys = readKeys<double>(cells, CellAsFloat);
        return orderByKeys(keys, descending, [](double x, double y) { return sign(x - y); });
    }
    case SortInteger: {
        const auto keys = readKeys<qint64>(cells, CellAsInteger);
        return orderByKeys(keys, descending, [](qint64 x, qint64 y) { return x < y ? -1 : (x > y ? 1 : 0); });
    }
    case SortDateTime: {
        const auto keys = readKeys<qint64>(cells, CellAsDateTime);
        return orderByKeys(keys, descending, [](qint64 x, qint64 y) { return x < y ? -1 : (x > y ? 1 : 0); });
    }
    case SortText: {
        const QCollator collator = makeCollator();
        // One collator for the column: each cell's sort key is made once, and the sort then
        // compares keys only.
        const auto keys = readKeys<QCollatorSortKey>(cells, [&](const QString &c) { return collator.sortKey(c); });
        return orderByKeys(keys, descending, [](const QCollatorSortKey &x, const QCollatorSortKey &y) { return x.compare(y); });
    }
    case SortAddress:
        return addressOrder(cells, descending);
    default: {
        std::vector<int> order(cells.size());
        std::iota(order.begin(), order.end(), 0);
        return order;
    }
    }
}

} // namespace polvane
