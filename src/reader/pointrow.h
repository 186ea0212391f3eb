#pragma once

#include <QString>

class QTreeWidgetItem;

namespace reader {

// The values a point list row carries besides its visible cells. They are
// held as item data, so optional columns never shift them; passwords are
// not held at all (the runs read them from the store with the meter).
struct TPointRow
{
    int account_id = 0;
    QString number_;   // meter number as stored
    int possibility = 0; // capability word of the meter type
    int unit_id = 0;
};

// A point list row with its cells (at most 8) and values, made without
// the per-cell bookkeeping of a plain item: lists of thousands of rows are
// filled at every start.
QTreeWidgetItem *NewPointItem(const QString *cells, int count, TPointRow row);

void SetPointRow(QTreeWidgetItem &item, const TPointRow &row);
TPointRow PointRowOf(const QTreeWidgetItem &item);
// The hand-held reader's rows show no group and address; a meter that both
// answers over the radio network and broadcasts has a row of each kind.
bool IsReaderRow(const QTreeWidgetItem &item);

// Capability bits the workspace looks at.
constexpr int PossibilityAlda = 0x1;
constexpr int PossibilityAldaPlc = 0x4000;
constexpr int PossibilityBrena = 0x400000;

// Meter text: the number left-padded with "0" to at least 6 characters, a
// blank and the type designation.
QString MeterText(const QString &number, const QString &typeDesignation);
// The type designation: the report name when not blank, else the type name.
QString TypeDesignation(const QString &name, const QString &reportName);

} // namespace reader
