#pragma once

#include "common/store/storecursor.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

namespace polvane {

// Many rows added to one table. On a store file: multi-row INSERT statements,
// every value bound, a statement prepared once and sent for a batch of rows
// at a time. On a server store: one COPY ... FROM STDIN from the first add()
// to flush(), the rows streamed in the copy's text form (every value
// escaped; no value ever becomes part of a statement), so the server reads
// them while the caller makes the next ones. Run nothing else on the store's
// connection until flush(); a failed copy, or one left without flush(),
// fails the open transaction, which the caller then rolls back.
// Table and column names are the store's own (never outside input).
//
//   StoreRowInserter ins(store, "unit", {"unit_id", "number_"});
//   for (...) if (!ins.add({id, number})) ... ins.lastError()
//   if (!ins.flush()) ...
class StoreRowInserter
{
public:
    StoreRowInserter(Store &store, const QString &table, const QStringList &columns, int rowsPerStatement = 0);
    ~StoreRowInserter();
    StoreRowInserter(const StoreRowInserter &) = delete;
    StoreRowInserter &operator=(const StoreRowInserter &) = delete;

    // Adds a row (one value per column, a null QVariant for an empty field);
    // a full batch is written at once.
    bool add(const QVariantList &row);
    // Writes the rows still waiting (on a server store: ends the copy).
    bool flush();
    // Rows the store has taken (on a server store: counted when the copy ends).
    qint64 written() const { return m_written; }
    QString lastError() const { return m_error; }
    int rowsPerStatement() const { return m_batch; }

private:
    // A value in the copy's text form, appended to line ("\N" for an empty one).
    static void appendCopyText(QByteArray &line, const QVariant &value);
    QString insertText(int rows) const;
    bool write(StoreCursor &cursor, int rows);
    bool copyAdd(const QVariantList &row);
    bool copySend();
    bool copyEnd(const char *failure);
    bool copyFail(const QString &what);

    QString m_table;
    QStringList m_columns;
    int m_batch = 0;
    StoreCursor m_full;
    StoreCursor m_rest;
    QVector<QVariant> m_values;
    qint64 m_written = 0;
    QString m_error;
    void *m_server = nullptr; // the server connection rows are copied on
    bool m_copying = false;
    QByteArray m_copyText;
};

} // namespace polvane
