#include "common/store/storeinsert.h"

#include <algorithm>

namespace polvane {

namespace {

// Both engines take at least this many bound values in one statement.
constexpr int MaxValues = 30000;

} // namespace

StoreRowInserter::StoreRowInserter(Store &store, const QString &table, const QStringList &columns, int rowsPerStatement)
    : m_table(table), m_columns(columns), m_full(store), m_rest(store)
{
    const int limit = std::max(1, MaxValues / std::max<int>(1, int(columns.size())));
    m_batch = rowsPerStatement > 0 ? std::min(rowsPerStatement, limit) : std::min(500, limit);
    m_values.reserve(m_batch * int(columns.size()));
}

QString StoreRowInserter::insertText(int rows) const
{
    QStringList quoted;
    for (const QString &c : m_columns)
        quoted << QLatin1Char('"') + c + QLatin1Char('"');
    QString sql = QStringLiteral("INSERT INTO \"%1\"(%2) VALUES").arg(m_table, quoted.join(QLatin1Char(',')));
    const int n = int(m_columns.size());
    sql.reserve(sql.size() + rows * n * 8);
    for (int r = 0; r < rows; ++r) {
        sql += r ? QStringLiteral(",(") : QStringLiteral("(");
        for (int c = 0; c < n; ++c) {
            if (c)
                sql += QLatin1Char(',');
            sql += QStringLiteral(":v") + QString::number(r * n + c);
        }
        sql += QLatin1Char(')');
    }
    return sql;
}

bool StoreRowInserter::add(const QVariantList &row)
{
    if (row.size() != m_columns.size()) {
        m_error = QStringLiteral("Строка для таблицы %1: %2 значений вместо %3")
                      .arg(m_table)
                      .arg(row.size())
                      .arg(m_columns.size());
        return false;
    }
    for (const QVariant &v : row)
        m_values.push_back(v);
    if (m_values.size() < m_batch * m_columns.size())
        return true;
    if (!m_full.prepared() && !m_full.prepare(insertText(m_batch))) {
        m_error = m_full.lastError();
        return false;
    }
    return write(m_full, m_batch);
}

bool StoreRowInserter::flush()
{
    if (m_values.isEmpty())
        return true;
    const int rows = int(m_values.size() / m_columns.size());
    if (!m_rest.prepare(insertText(rows))) {
        m_error = m_rest.lastError();
        return false;
    }
    return write(m_rest, rows);
}

bool StoreRowInserter::write(StoreCursor &cursor, int rows)
{
    const int count = rows * int(m_columns.size());
    for (int i = 0; i < count; ++i)
        cursor.bind(i, m_values.at(i));
    m_values.clear();
    if (!cursor.exec()) {
        m_error = cursor.lastError();
        return false;
    }
    m_written += cursor.rowsAffected();
    return true;
}

} // namespace polvane
