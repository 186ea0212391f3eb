#pragma once

#include "common/store/storecursor.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

namespace polvane {

// Many rows added to one table with multi-row INSERT statements: every value
// bound, a statement prepared once and sent for a batch of rows at a time.
// Table and column names are the store's own (never outside input).
//
//   StoreRowInserter ins(store, "unit", {"unit_id", "number_"});
//   for (...) if (!ins.add({id, number})) ... ins.lastError()
//   if (!ins.flush()) ...
class StoreRowInserter
{
public:
    StoreRowInserter(Store &store, const QString &table, const QStringList &columns, int rowsPerStatement = 0);

    // Adds a row (one value per column, a null QVariant for an empty field);
    // a full batch is written at once.
    bool add(const QVariantList &row);
    // Writes the rows still waiting.
    bool flush();
    qint64 written() const { return m_written; }
    QString lastError() const { return m_error; }
    int rowsPerStatement() const { return m_batch; }

private:
    QString insertText(int rows) const;
    bool write(StoreCursor &cursor, int rows);

    QString m_table;
    QStringList m_columns;
    int m_batch = 0;
    StoreCursor m_full;
    StoreCursor m_rest;
    QVector<QVariant> m_values;
    qint64 m_written = 0;
    QString m_error;
};

} // namespace polvane
