#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

// Comparisons of list cells, one per column sort kind. Plain functions over
// texts: no widgets, so reports and benchmarks can use them directly.
namespace polvane {

// The sort kind a column carries. Any other value (0 included) marks a column
// that cannot be sorted.
enum SortKind : int {
    SortNone = 0,
    SortFloat = 1,    // floating-point number, a non-number counts 0
    SortInteger = 2,  // integer, a non-integer counts -999
    SortDateTime = 3, // date-time in the workstation's form, a non-date counts 0
    SortText = 4,     // locale-aware, case-sensitive text
    SortAddress = 5,  // street as text, house and flat as numbers
};

bool IsSortable(int kind);

// A list's sort state: column index, + 100 when descending.
inline int SortColumn(int state) { return state % 100; }
inline bool SortDescending(int state) { return state / 100 == 1; }

// How cells read for sorting (the defaults apply to cells that do not read).
double CellAsFloat(const QString &cell);
qint64 CellAsInteger(const QString &cell);
// Milliseconds since 1899-12-30 00:00 (a time alone counts from that day).
qint64 CellAsDateTime(const QString &cell);
// The same, telling whether the cell reads as a date, a time or both.
bool CellReadsAsDateTime(const QString &cell, qint64 *key);
// A key of CellAsDateTime as a moment, and back.
QDateTime DateTimeOfKey(qint64 key);
qint64 KeyOfDateTime(const QDateTime &moment);

// Compares two cells by a column kind: negative, 0 or positive. Equal cells
// give 0, so the ordering is a valid one for a sort; kinds that cannot sort
// always give 0.
int CompareCells(int kind, const QString &a, const QString &b);

// Address comparison: "-" reads as a blank, texts compare token by token, the
// leading digits of a token as a number (-999 when none) and then the token as
// text. Лесная 9 < Лесная 10, Лесная 10-2 < Лесная 10-11; a text that ends
// where the other goes on compares equal (Лесная 10 = Лесная 10-2).
int CompareAddress(const QString &a, const QString &b);

// The stable order in which the cells of one column sort: result[i] is the
// index of the cell that goes to position i. Each cell is read once. Equal
// cells keep their order in either direction. An unsortable kind gives the
// identity order.
std::vector<int> SortOrder(const QStringList &cells, int kind, bool descending);

} // namespace polvane
