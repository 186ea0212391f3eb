/*
 * This builds the metering point list shown to the user. Statements are composed for accounts with
 * meters (optionally with their RFPLC network row), for accounts without meters, and for a meter
 * search. StoreCursor reads the rows into PointRow, and RowCells turns each row into display cells
 * under a column bitmask. LoadFilter appends meter rows and then lone-account rows into one
 * PointList. LoadFind runs the search statement alone. Both then count the distinct accounts and
 * meters, or on any error empty the list and keep the engine's message.
 */
#include "registrar/pointlist/pointlist.h"

#include "common/lists/sorting.h"
#include "common/store/storecursor.h"
#include "common/vocab/address.h"
#include "common/vocab/numbers.h"

#include <QSet>
#include <QStringDecoder>

namespace registrar::pointlist {

using polvane::Store;
using polvane::StoreStatement;

const QStringList &ColumnNames()
{
    // The order must follow the Col* indices, because ColumnCaption picks names by column number.
    static const QStringList names{
        QStringLiteral("Адрес"),   QStringLiteral("Счетчик"), QStringLiteral("RFPLC"),
        QStringLiteral("Лицевой счет"), QStringLiteral("ТП"), QStringLiteral("Маршрут"),
        QStringLiteral("Прим. 1"), QStringLiteral("Прим. 2"), QStringLiteral("Абонент"),
        QStringLiteral("Пароль"),  QStringLiteral("Пульт"),   QStringLiteral("Лимит"),
        QStringLiteral("Версия ПО")};
    return names;
}

QString ColumnCaption(int column)
{
    // The account column uses a shortened caption; a column outside 0..ColumnCount-1 gets an empty
    // one.
    if (column == ColAccount)
        return QStringLiteral("Л./сч.");
    return column >= 0 && column < ColumnCount ? ColumnNames().at(column) : QString();
}

int ColumnSortKind(int column)
{
    // Only the address, pult and limit columns get special sorting; every other column, the
    // version included, sorts as text.
    if (column == ColAddress)
        return polvane::SortAddress;
    if (column == ColPult || column == ColLimit)
        return polvane::SortInteger;
    return polvane::SortText;
}

quint32 NormalizeColumns(quint32 mask)
{
    // Bits at ColumnCount and above are dropped, then the forced columns are set, so even a mask
    // of 0 shows them.
    return (mask & ((1u << ColumnCount) - 1u)) | ForcedColumns;
}

quint32 ColumnsFromSetting(const QVariant &value)
{
    bool ok = false;
    const qlonglong v = value.toString().trimmed().toLongLong(&ok);
    // The setting is read as decimal text. Text that is missing, not a number, negative or wider
    // than 32 bits gives DefaultColumns; for example, "abc" and "-1" both do, while " 5 " becomes
    // 5 after normalizing.
    if (!value.isValid() || !ok || v < 0 || v > 0xFFFFFFFFLL)
        return DefaultColumns;
    return NormalizeColumns(quint32(v));
}

QString PasswordMask()
{
    // The mask is the same whatever the password is, since the list reads only whether a password
    // exists.
    return QStringLiteral("******");
}

QString GetVersion(int version)
{
    // The high byte and the low byte are each printed as at least two upper-case hex digits. For
    // example, 258 gives 1 and 2, so "01.02", and 6671 gives "1A.0F". Zero or a negative value
    // prints nothing.
    if (version <= 0)
        return QString();
    const auto hex2 = [](int v) { return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper(); };
    return hex2(version / 256) + QLatin1Char('.') + hex2(version % 256);
}

// All texts are decoded into one string, with m_ends[t] holding where text t ends. Each UTF-8 byte
// yields at most one UTF-16 unit, so the byte total is enough room. For example, "Дом" takes 6
// bytes and then 3 units, and the truncate at the end drops the spare room. The stateless decoder
// treats each piece on its own.
void PointRow::setTexts(const std::array<QByteArrayView, TextCount> &utf8)
{
    qsizetype bytes = 0;
    for (const QByteArrayView &t : utf8)
        bytes += t.size();
    // UTF-8 never takes fewer bytes than UTF-16 takes units.
    m_texts.resize(bytes);
    QChar *const begin = m_texts.data();
    QChar *out = begin;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    for (int t = 0; t < TextCount; ++t) {
        out = decoder.appendToBuffer(out, utf8[size_t(t)]);
        m_ends[size_t(t)] = int(out - begin);
    }
    m_texts.truncate(out - begin);
}

namespace {

QString intText(const PointRow &row, PointRow::Number n)
{
    // A null number gives an empty cell, not "0".
    return row.isNull(n) ? QString() : QString::number(row.number(n));
}

} // namespace

QStringList RowCells(const PointRow &row, quint32 columns)
{
    using R = PointRow;
    QStringList cells;
    // The address and meter cells are always present. The other cells follow in Col order only for
    // the columns on in the mask, so the cell count depends on the mask.
    cells << polvane::AddressText(row.text(R::Street).toString(), row.text(R::House).toString(),
                                  row.text(R::Flat).toString(), QLatin1Char('-'));
    // A row without a meter gets an empty meter cell. A meter without a number shows only its type
    // name.
    if (row.unit_id == 0)
        cells << QString();
    else if (row.isNull(R::MeterNumber))
        cells << row.text(R::TypeName).toString();
    else
        cells << polvane::MeterText(row.number(R::MeterNumber), row.text(R::TypeName).toString());
    const auto add = [&](int column, const QString &text) {
        if (ColumnOn(columns, column))
            cells << text;
    };
    // The RFPLC cell is "group-address", for example "3-17". A null part prints empty, as in "3-".
    add(ColRfplc, row.hasRfplc ? intText(row, R::LGroup) + QLatin1Char('-') + intText(row, R::LAddress) : QString());
    add(ColAccount, row.text(R::Account).toString());
    add(ColTp, row.text(R::TransStation).toString());
    add(ColRoute, row.text(R::Route).toString());
    add(ColPrim1, row.text(R::Prim1).toString());
    add(ColPrim2, row.text(R::Prim2).toString());
    add(ColTenant, row.text(R::Tenant).toString());
    add(ColPassword, row.hasPassword ? PasswordMask() : QString());
    add(ColPult, intText(row, R::Pult));
    add(ColLimit, intText(row, R::Limit));
    add(ColVersion, row.isNull(R::Version) ? QString() : GetVersion(int(row.number(R::Version))));
    return cells;
}

qint64 SearchNumber(const QString &text)
{
    bool ok = false;
    // Text that is not a whole number gives 0: " 00123 " gives 123, while "12a" gives 0.
    const qint64 n = text.trimmed().toLongLong(&ok);
    return ok ? n : 0;
}

namespace {

// These are columns 0–9 of every statement, in the order readRow reads them.
const QString accountFields = QStringLiteral(
    "SELECT account.account_id,account.street,account.house,account.flat,account.account,"
    "account.trans_station,account.route,account.prim_1,account.prim_2,account.tenant");

// The meter fields; the password only as "is there one".
const QString meterFields = QStringLiteral(
    ",\nunit.unit_id,unit.number_,type_unit.name,unit.possibility,"
    "CASE WHEN unit.passw IS NULL OR unit.passw = '' THEN 0 ELSE 1 END AS has_passw,"
    "unit.pult,unit.\"limit\",unit.version");

// The inner joins keep only accounts that have a meter and a known meter type.
const QString meterJoins = QStringLiteral(
    "\nFROM account\n"
    "JOIN account_electro ON account_electro.account_id = account.account_id\n"
    "JOIN unit ON unit.unit_id = account_electro.unit_id\n"
    "JOIN type_unit ON type_unit.type_id = unit.type_id");

void addFilter(StoreStatement &st, const AddressFilter &filter)
{
    // A house narrows the list only together with a street. Each clause starts with AND, so the
    // statement must already have a WHERE.
    if (filter.street) {
        st.addValue(QStringLiteral("AND account.street = "), *filter.street);
        if (filter.house)
            st.addValue(QStringLiteral("AND account.house = "), *filter.house);
    }
    if (filter.trans_station)
        st.addValue(QStringLiteral("AND account.trans_station = "), *filter.trans_station);
    if (filter.route)
        st.addValue(QStringLiteral("AND account.route = "), *filter.route);
}

// Rows are read through the store's cursor: typed values and the texts
// straight from the engine's buffers into the row's one string.
void readNumber(const polvane::StoreCursor &c, int column, PointRow &row, PointRow::Number n)
{
    // A null column leaves that number unset in the row.
    if (!c.isNull(column))
        row.setNumber(n, c.toLongLong(column));
}

void readRow(const polvane::StoreCursor &c, PointRow &row, bool withMeter, bool withRfplc)
{
    using R = PointRow;
    // Texts that a statement lacks stay empty views, such as the type name for accounts without
    // meters.
    std::array<QByteArrayView, R::TextCount> texts{};
    row.account_id = c.toInt(0);
    texts[R::Street] = c.textView(1);
    texts[R::House] = c.textView(2);
    texts[R::Flat] = c.textView(3);
    texts[R::Account] = c.textView(4);
    texts[R::TransStation] = c.textView(5);
    texts[R::Route] = c.textView(6);
    texts[R::Prim1] = c.textView(7);
    texts[R::Prim2] = c.textView(8);
    texts[R::Tenant] = c.textView(9);
    // Indexes 10–17 follow meterFields, and 18–20 are the plm_net columns that the RFPLC
    // statements append.
    if (withMeter) {
        row.unit_id = c.toInt(10);
        readNumber(c, 11, row, R::MeterNumber);
        texts[R::TypeName] = c.textView(12);
        row.possibility = c.toInt(13);
        row.hasPassword = c.toInt(14) != 0;
        readNumber(c, 15, row, R::Pult);
        readNumber(c, 16, row, R::Limit);
        readNumber(c, 17, row, R::Version);
        if (withRfplc) {
            // After the LEFT JOIN, a non-null plm_net.unit_id is what marks a meter as having an
            // RFPLC row.
            row.hasRfplc = !c.isNull(18);
            readNumber(c, 19, row, R::LGroup);
            readNumber(c, 20, row, R::LAddress);
        }
    }
    // The text views point into the cursor's current row, so they are decoded here, before the
    // next row is read.
    row.setTexts(texts);
}

void fail(PointList &list, const QString &error)
{
    // A failed load never keeps a partial set of rows or counts.
    list.rows.clear();
    list.points = list.meters = 0;
    list.ok = false;
    list.error = error;
}

void count(PointList &list)
{
    QSet<int> points, meters;
    // An account with two meters counts once as a point. Rows without a meter (unit_id 0) add to
    // points only.
    for (const PointRow &row : std::as_const(list.rows)) {
        points.insert(row.account_id);
        if (row.unit_id != 0)
            meters.insert(row.unit_id);
    }
    list.points = int(points.size());
    list.meters = int(meters.size());
}

} // namespace

StoreStatement MeterRowsStatement(const AddressFilter &filter, bool withRfplc)
{
    // The RFPLC columns come with a LEFT JOIN, so meters without a network row are still listed,
    // with null RFPLC values.
    StoreStatement st(accountFields + meterFields
                      + (withRfplc ? QStringLiteral(",plm_net.unit_id,plm_net.l_group,plm_net.l_address") : QString())
                      + meterJoins
                      + (withRfplc ? QStringLiteral("\nLEFT JOIN plm_net ON plm_net.unit_id = unit.unit_id") : QString()));
    // The always-true condition lets each filter clause start with AND.
    st.add(QStringLiteral("WHERE 1 = 1"));
    addFilter(st, filter);
    st.add(QStringLiteral("ORDER BY unit.unit_id"));
    return st;
}

StoreStatement LonePointsStatement(const AddressFilter &filter)
{
    // Accounts with no account_electro row carry only the ten account columns and get their own
    // WHERE for the filter clauses.
    StoreStatement st(accountFields
                      + QStringLiteral("\nFROM account\nWHERE NOT EXISTS (SELECT 1 FROM account_electro "
                                       "WHERE account_electro.account_id = account.account_id)"));
    addFilter(st, filter);
    st.add(QStringLiteral("ORDER BY account.account_id"));
    return st;
}

std::optional<StoreStatement> FindStatement(const MeterSearch &search)
{
    const qint64 number = SearchNumber(search.numberText);
    // Without a number or a type name, no query is made.
    if (number == 0 && !search.typeName)
        return std::nullopt;
    StoreStatement st(accountFields + meterFields + QStringLiteral(",plm_net.unit_id,plm_net.l_group,plm_net.l_address")
                      + meterJoins + QStringLiteral("\nLEFT JOIN plm_net ON plm_net.unit_id = unit.unit_id"));
    // Meters of the RFPLC kind are listed only with their RFPLC row.
    st.add(QStringLiteral("WHERE (plm_net.unit_id IS NOT NULL OR (COALESCE(unit.possibility,0) & 1) = 0)"));
    // Only a positive number narrows the search.
    if (number > 0)
        st.addValue(QStringLiteral("AND unit.number_ = "), number);
    if (search.typeName)
        st.addValue(QStringLiteral("AND type_unit.name = "), *search.typeName);
    st.add(QStringLiteral("ORDER BY unit.unit_id"));
    return st;
}

namespace {

// Appends the rows of a statement; meter fields only when the statement has
// them. Empty when it worked; else the engine's message.
QString readRows(Store &store, const StoreStatement &st, bool withMeter, bool withRfplc, PointList &list)
{
    // The rows are appended, so LoadFilter can gather two statements into one list.
    polvane::StoreCursor c(store);
    if (!c.exec(st.sql(), st.params()))
        return c.lastError();
    while (c.next()) {
        list.rows.append(PointRow());
        readRow(c, list.rows.last(), withMeter, withRfplc);
    }
    // A failure while stepping through rows is caught here; the callers then empty the list
    // through fail.
    return c.ok() ? QString() : c.lastError();
}

} // namespace

PointList LoadFilter(Store &store, const AddressFilter &filter, bool withRfplc)
{
    PointList list;
    // Accounts without meters are read only after the meter rows succeed, and they follow them in
    // the list.
    QString error = readRows(store, MeterRowsStatement(filter, withRfplc), true, withRfplc, list);
    if (error.isEmpty())
        error = readRows(store, LonePointsStatement(filter), false, false, list);
    if (!error.isEmpty())
        fail(list, error);
    else
        count(list);
    return list;
}

std::optional<PointList> LoadFind(Store &store, const MeterSearch &search)
{
    const auto st = FindStatement(search);
    // nullopt means the search had no criteria, which is not the same as a search that found
    // nothing.
    if (!st)
        return std::nullopt;
    PointList list;
    const QString error = readRows(store, *st, true, true, list);
    if (!error.isEmpty())
        fail(list, error);
    else
        count(list);
    return list;
}

QString FilterStatus(const PointList &list)
{
    // The filter status shows both counts, while FindStatus shows only the points.
    return QStringLiteral("Точек учета: %1, счетчиков: %2").arg(list.points).arg(list.meters);
}

QString FindStatus(const PointList &list)
{
    return QStringLiteral("Точек учета: %1").arg(list.points);
}

} // namespace registrar::pointlist
