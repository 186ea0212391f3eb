/*
 * Collects tariff readings and writes them to the metering table through one prepared hundred-row
 * insert, while flush writes the remainder with a statement sized to it. A reading whose key is
 * already stored is skipped by ON CONFLICT DO NOTHING, so written counts only rows actually
 * inserted.
 */
#include "registrar/exchange/meteringbatch.h"

namespace registrar::exchange {

namespace {

QString insertText(int rows)
{
    QString sql = QStringLiteral("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) VALUES");
    // Each row gets its own numbered placeholders. For two rows the text ends
    // VALUES(:a0,…,:w0),(:a1,…,:w1), six per row in the column order that write binds by position.
    for (int i = 0; i < rows; ++i)
        sql += QStringLiteral("%1(:a%2,:u%2,:d%2,:t%2,:f%2,:w%2)").arg(i ? QStringLiteral(",") : QString()).arg(i);
    return sql + QStringLiteral(" ON CONFLICT DO NOTHING");
}

} // namespace

bool MeteringBatch::add(const MeteringRow &row)
{
    m_rows.push_back(row);
    if (m_rows.size() < Rows)
        return true;
    if (!m_prepared) {
        if (!m_full.prepare(insertText(Rows))) {
            m_error = m_full.lastError();
            return false;
        }
        m_prepared = true;
    }
    return write(m_full, Rows);
}

bool MeteringBatch::flush()
{
    if (m_rows.isEmpty())
        return true;
    if (!m_rest.prepare(insertText(int(m_rows.size())))) {
        m_error = m_rest.lastError();
        return false;
    }
    return write(m_rest, int(m_rows.size()));
}

bool MeteringBatch::write(polvane::StoreCursor &c, int rows)
{
    for (int i = 0; i < rows; ++i) {
        const MeteringRow &t = m_rows[i];
        c.bind(6 * i, t.account);
        c.bind(6 * i + 1, t.unit);
        c.bind(6 * i + 2, QVariant(t.date));
        c.bind(6 * i + 3, QVariant(t.time));
        c.bind(6 * i + 4, t.tariff);
        c.bind(6 * i + 5, t.value);
    }
    m_rows.clear();
    if (!c.exec()) {
        m_error = c.lastError();
        return false;
    }
    m_written += c.rowsAffected();
    return true;
}

} // namespace registrar::exchange
