#pragma once

#include "common/store/storecursor.h"

#include <QDate>
#include <QTime>
#include <QVector>

// Tariff readings written in multi-row inserts; a reading already in the
// store (its key repeated) is skipped, any other fault fails.
namespace registrar::exchange {

struct MeteringRow
{
    int account = 0;
    int unit = 0;
    QDate date;
    QTime time;
    int tariff = 0;
    double value = 0;
};

class MeteringBatch
{
public:
    static constexpr int Rows = 100;

    explicit MeteringBatch(polvane::Store &store) : m_full(store), m_rest(store) {}
    // Adds a row; a full batch is written at once.
    bool add(const MeteringRow &row);
    // Writes what is left.
    bool flush();
    int written() const { return m_written; }
    QString lastError() const { return m_error; }

private:
    bool write(polvane::StoreCursor &c, int rows);

    polvane::StoreCursor m_full;
    polvane::StoreCursor m_rest;
    QVector<MeteringRow> m_rows;
    bool m_prepared = false;
    int m_written = 0;
    QString m_error;
};

} // namespace registrar::exchange
