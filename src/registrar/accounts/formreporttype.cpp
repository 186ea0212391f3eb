/*
 * Shows a read-only grid of meter type names beside their report designations, which come from the
 * shared ReportTypeTable. Init gives the grid one row per name and enough columns for the longest
 * designation list, then writes the name in column 0 and the designations after it.
 */
#include "registrar/accounts/formreporttype.h"

#include "registrar/accounts/reporttypes.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace registrar::accounts {

TFormReportType::TFormReportType(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormReportType"));
    setWindowTitle(QStringLiteral("Таблица типов"));
    setModal(false);
    resize(560, 360);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    GridType = new QTableWidget(this);
    GridType->setObjectName(QStringLiteral("GridType"));
    GridType->horizontalHeader()->hide();
    GridType->verticalHeader()->hide();
    GridType->horizontalHeader()->setDefaultSectionSize(110);
    GridType->verticalHeader()->setDefaultSectionSize(16);
    GridType->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->addWidget(GridType);
}

void TFormReportType::ReportType(int code, QStringList &list)
{
    // Shared() loads the designations file on its first call, and later calls reuse that table.
    list = ReportTypeTable::Shared().ReportType(code);
}

void TFormReportType::Init(const QStringList &names, const QList<int> &codes)
{
    GridType->clear();
    GridType->setRowCount(names.size());
    // There are never fewer than two columns. For lists of sizes 0, 3 and 1 the count becomes
    // max(2, 4, 2, 2) = 4.
    int columns = 2;
    QVector<QStringList> lists;
    for (int i = 0; i < names.size(); ++i) {
        QStringList list;
        // A name that has no matching entry in codes is looked up as code 0.
        ReportType(i < codes.size() ? codes[i] : 0, list);
        columns = std::max(columns, int(list.size()) + 1);
        lists << list;
    }
    GridType->setColumnCount(columns);
    for (int i = 0; i < names.size(); ++i) {
        GridType->setItem(i, 0, new QTableWidgetItem(names[i]));
        for (int j = 0; j < lists[i].size(); ++j)
            GridType->setItem(i, j + 1, new QTableWidgetItem(lists[i][j]));
    }
}

} // namespace registrar::accounts
