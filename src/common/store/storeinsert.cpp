/*
 * Inserts rows into one table through a Store, in a way chosen by engine at construction. For
 * PostgreSQL, rows are rendered in COPY text form and streamed through libpq whenever the text
 * reaches CopyPiece; the COPY starts on the first send and flush ends it. Otherwise values pile up
 * in m_values and go out as multi-row INSERT statements of m_batch rows through the once-prepared
 * m_full cursor, with any shorter tail going through m_rest on flush. Callers add rows and then
 * call flush. Errors are left in m_error, and written rows are counted in m_written.
 */
#include "common/store/storeinsert.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>

namespace polvane {

namespace {

// Both engines take at least this many bound values in one statement.
constexpr int MaxValues = 30000;
// Copied rows are handed to the connection in pieces of about this size.
constexpr int CopyPiece = 64 * 1024;

// Text as a field of the copy's text form: the backslash and the characters
// that would end a field or a row are escaped.
void appendEscaped(QByteArray &line, const QByteArray &utf8)
{
    // Runs of plain bytes are appended in one call each. UTF-8 multibyte sequences never contain
    // these ASCII bytes, so they pass unchanged.
    const char *p = utf8.constData();
    const char *end = p + utf8.size();
    const char *plain = p;
    for (; p < end; ++p) {
        const char *escape = nullptr;
        switch (*p) {
        case '\\':
            escape = "\\\\";
            break;
        case '\n':
            escape = "\\n";
            break;
        case '\r':
            escape = "\\r";
            break;
        case '\t':
            escape = "\\t";
            break;
        default:
            continue;
        }
        line.append(plain, p - plain);
        line.append(escape, 2);
        plain = p + 1;
    }
    line.append(plain, end - plain);
}

} // namespace

StoreRowInserter::StoreRowInserter(Store &store, const QString &table, const QStringList &columns, int rowsPerStatement)
    : m_table(table), m_columns(columns), m_full(store), m_rest(store)
{
    // Example: 12 columns give a limit of 2500 rows, and rowsPerStatement 0 gives min(500, 2500) =
    // 500. With 100 columns it is 300. No columns counts as one, avoiding a division by zero.
    const int limit = std::max(1, MaxValues / std::max<int>(1, int(columns.size())));
    m_batch = rowsPerStatement > 0 ? std::min(rowsPerStatement, limit) : std::min(500, limit);
    if (store.engine() == Store::Engine::PostgreSQL) {
        // m_server being set later selects the COPY path in add and flush.
        m_server = store.nativeHandle();
        // Room for a full piece plus the row that carries it over CopyPiece.
        m_copyText.reserve(CopyPiece + 4096);
    } else {
        m_values.reserve(m_batch * int(columns.size()));
    }
}

StoreRowInserter::~StoreRowInserter()
{
    // A copy left open is refused by the server, so nothing of it stays.
    if (m_copying)
        copyEnd("abandoned");
}

// Placeholders are numbered row by row: 2 rows of 3 columns give (:v0,:v1,:v2),(:v3,:v4,:v5).
// write binds m_values by the same index.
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
    if (m_server)
        return copyAdd(row);
    for (const QVariant &v : row)
        m_values.push_back(v);
    // Nothing is sent until m_batch full rows wait. m_full is prepared on first use and reused for
    // every full batch.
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
    if (m_server) {
        if (!m_copying && m_copyText.isEmpty())
            return true;
        return copySend() && copyEnd(nullptr);
    }
    if (m_values.isEmpty())
        return true;
    // The tail's row count varies, so m_rest is prepared again on each flush.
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
    // Cleared before exec, so a failed statement's values are gone either way.
    m_values.clear();
    if (!cursor.exec()) {
        m_error = cursor.lastError();
        return false;
    }
    // Rows the statement inserted add to the running count.
    m_written += cursor.rowsAffected();
    return true;
}

void StoreRowInserter::appendCopyText(QByteArray &line, const QVariant &v)
{
    switch (storetext::kindOf(v)) {
    case storetext::ValueKind::Null:
        line.append("\\N", 2);
        break;
    case storetext::ValueKind::Int:
    case storetext::ValueKind::WideInt:
        line.append(QByteArray::number(v.toLongLong()));
        break;
    case storetext::ValueKind::Double:
        line.append(storetext::doubleText(v.toDouble()));
        break;
    case storetext::ValueKind::Bool:
        line.append(v.toBool() ? 't' : 'f');
        break;
    case storetext::ValueKind::Bytes:
        // The server's hex form of bytes, its backslash escaped.
        line.append("\\\\x", 3);
        line.append(v.toByteArray().toHex());
        break;
    case storetext::ValueKind::Date:
        line.append(storetext::dateText(v.toDate()));
        break;
    case storetext::ValueKind::DateTime:
        line.append(storetext::dateText(v.toDateTime().date()));
        break;
    case storetext::ValueKind::Time:
        line.append(storetext::timeText(v.toTime()));
        break;
    case storetext::ValueKind::Text:
        appendEscaped(line, v.toString().toUtf8());
        break;
    }
}

bool StoreRowInserter::copyAdd(const QVariantList &row)
{
    for (int c = 0; c < row.size(); ++c) {
        if (c)
            m_copyText.append('\t');
        appendCopyText(m_copyText, row.at(c));
    }
    m_copyText.append('\n');
    // Whole rows are appended before the size check, so a row is never split across sends.
    return m_copyText.size() < CopyPiece || copySend();
}

// Starts the copy when it is not running yet and hands over the rows made.
bool StoreRowInserter::copySend()
{
    auto *conn = static_cast<PGconn *>(m_server);
    // A missing connection still ends any open copy through copyFail.
    if (!conn)
        return copyFail(QStringLiteral("Хранилище не открыто"));
    if (!m_copying) {
        QStringList quoted;
        for (const QString &c : m_columns)
            quoted << QLatin1Char('"') + c + QLatin1Char('"');
        const QByteArray sql = QStringLiteral("COPY \"%1\"(%2) FROM STDIN").arg(m_table, quoted.join(QLatin1Char(','))).toUtf8();
        PGresult *r = PQexec(conn, sql.constData());
        const bool started = r && PQresultStatus(r) == PGRES_COPY_IN;
        if (!started) {
            // The connection's message is used when the result has none.
            m_error = QString::fromUtf8(r ? PQresultErrorMessage(r) : PQerrorMessage(conn)).trimmed();
            if (m_error.isEmpty())
                m_error = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        }
        PQclear(r);
        if (!started) {
            // Whatever came back instead of the copy is read to the end.
            while (PGresult *rest = PQgetResult(conn))
                PQclear(rest);
            m_copyText.clear();
            return false;
        }
        m_copying = true;
    }
    if (m_copyText.isEmpty())
        return true;
    const int sent = PQputCopyData(conn, m_copyText.constData(), int(m_copyText.size()));
    m_copyText.clear();
    // PQputCopyData returns 1 when the data was queued.
    if (sent != 1)
        return copyFail(QStringLiteral("Строки не переданы"));
    return true;
}

// Ends the copy (failure: refused on purpose, nothing of it kept) and reads
// the server's answer.
bool StoreRowInserter::copyEnd(const char *failure)
{
    auto *conn = static_cast<PGconn *>(m_server);
    // Cleared first, so a failure here never leaves m_copying set for the destructor to end again.
    m_copying = false;
    m_copyText.clear();
    // A non-null failure text makes the server refuse the whole copy.
    if (PQputCopyEnd(conn, failure) != 1) {
        m_error = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        while (PGresult *rest = PQgetResult(conn))
            PQclear(rest);
        return false;
    }
    bool ok = false;
    bool answered = false;
    // The first result decides. PQcmdTuples gives the copied row count as text, and any further
    // results are read and discarded.
    while (PGresult *r = PQgetResult(conn)) {
        if (!answered) {
            answered = true;
            ok = PQresultStatus(r) == PGRES_COMMAND_OK;
            if (ok)
                m_written += std::atoll(PQcmdTuples(r));
            else
                m_error = QString::fromUtf8(PQresultErrorMessage(r)).trimmed();
        }
        PQclear(r);
    }
    if (!answered)
        m_error = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
    // A deliberate refusal reports false even when the ending itself went through.
    return ok && !failure;
}

bool StoreRowInserter::copyFail(const QString &what)
{
    // The connection's detail is taken before copyEnd can change it. m_error is set after copyEnd
    // so it replaces whatever copyEnd left there.
    const QString detail = m_server ? QString::fromUtf8(PQerrorMessage(static_cast<PGconn *>(m_server))).trimmed() : QString();
    if (m_copying)
        copyEnd("failed");
    m_error = detail.isEmpty() ? what : what + QStringLiteral(": ") + detail;
    return false;
}

} // namespace polvane
