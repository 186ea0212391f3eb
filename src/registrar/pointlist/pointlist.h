#pragma once

#include "common/store/store.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <array>

#include <optional>

// Registrar's point list without widgets: the column set, the rows as the
// store gives them, the texts of their cells, and the statements of the
// address filter and the meter search. The window and the benchmark both
// load through here.
namespace registrar::pointlist {

// Columns of the chooser, in list order. Bits of the column mask follow them.
enum Column {
    ColAddress = 0,
    ColMeter,
    ColRfplc,
    ColAccount,
    ColTp,
    ColRoute,
    ColPrim1,
    ColPrim2,
    ColTenant,
    ColPassword,
    ColPult,
    ColLimit,
    ColVersion,
    ColumnCount
};

constexpr quint32 DefaultColumns = 7; // address, meter, RFPLC
constexpr quint32 ForcedColumns = 3;  // address and meter are always shown

// Items of the column chooser ("Адрес", "Счетчик", "RFPLC", "Лицевой счет", ...).
const QStringList &ColumnNames();
// The list header of a column ("Л./сч." for the account column).
QString ColumnCaption(int column);
// Sort kind of a column: address 5, "Пульт" and "Лимит" 2, the rest text 4.
int ColumnSortKind(int column);
// A mask as stored: bits of unknown columns dropped, address and meter forced.
quint32 NormalizeColumns(quint32 mask);
// "ColumnCheck" as read from the settings; anything unreadable gives the default.
quint32 ColumnsFromSetting(const QVariant &value);
inline bool ColumnOn(quint32 mask, int column) { return (mask >> column) & 1u; }

// The text shown for a set meter password; the list never reads the password.
QString PasswordMask();

// Software version as Registrar writes it: high and low byte as two
// upper-case hex digits joined by "." (258 -> "01.02"); empty for 0 or less.
QString GetVersion(int version);

// One list row: a (point, meter) pair, or a point without meter (unit_id 0).
// A whole list is thousands of rows, so a row keeps its texts in one string
// and its whole numbers in place, with a bit for each NULL.
struct PointRow
{
    enum Text { Street, House, Flat, TypeName, Account, TransStation, Route, Prim1, Prim2, Tenant, TextCount };
    enum Number { MeterNumber, Pult, Limit, Version, LGroup, LAddress, NumberCount };

    int account_id = 0;
    int unit_id = 0;
    int possibility = 0;
    bool hasRfplc = false;
    bool hasPassword = false;

    QStringView text(Text t) const
    {
        const int begin = t == 0 ? 0 : m_ends[t - 1];
        return QStringView(m_texts).mid(begin, m_ends[t] - begin);
    }
    bool isNull(Number n) const { return !(m_numbersSet >> n & 1u); }
    qint64 number(Number n) const { return m_numbers[n]; }

    // All texts at once, as the store holds them (UTF-8); one allocation.
    void setTexts(const std::array<QByteArrayView, TextCount> &utf8);
    void setNumber(Number n, qint64 value)
    {
        m_numbers[n] = value;
        m_numbersSet |= 1u << n;
    }

private:
    QString m_texts;
    std::array<int, TextCount> m_ends{};
    std::array<qint64, NumberCount> m_numbers{};
    quint32 m_numbersSet = 0;
};

// Caption and sub-items of a row for the shown columns (NULL fields give
// empty cells; the RFPLC cell exists only when its column is on).
QStringList RowCells(const PointRow &row, quint32 columns);

// The address filter: a value set means "only rows with exactly this".
struct AddressFilter
{
    std::optional<QString> street;
    std::optional<QString> house; // applies only with a street
    std::optional<QString> trans_station;
    std::optional<QString> route;
};

// The meter search: "Номер:" as typed and the chosen type name.
struct MeterSearch
{
    QString numberText;
    std::optional<QString> typeName;
};
// "Номер:" read as a whole number; 0 when it is not one.
qint64 SearchNumber(const QString &text);

// The statements, every value bound.
polvane::StoreStatement MeterRowsStatement(const AddressFilter &filter, bool withRfplc);
polvane::StoreStatement LonePointsStatement(const AddressFilter &filter);
// nullopt when there is nothing to search (number 0 and no type).
std::optional<polvane::StoreStatement> FindStatement(const MeterSearch &search);

struct PointList
{
    QVector<PointRow> rows;
    int points = 0; // distinct points among the rows
    int meters = 0; // distinct meters among the rows
    bool ok = true;
    QString error;
};

// "Адрес": meters of the filtered points in meter order, then the points
// without meters. RFPLC cells only when withRfplc.
PointList LoadFilter(polvane::Store &store, const AddressFilter &filter, bool withRfplc);
// "Счетчик": linked meters of the number and type that have an RFPLC row
// or are not of the RFPLC kind. nullopt when there is nothing to search.
std::optional<PointList> LoadFind(polvane::Store &store, const MeterSearch &search);

// Status line texts.
QString FilterStatus(const PointList &list); // "Точек учета: N, счетчиков: M"
QString FindStatus(const PointList &list);   // "Точек учета: N"

} // namespace registrar::pointlist
