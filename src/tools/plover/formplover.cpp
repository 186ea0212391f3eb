#include "tools/plover/formplover.h"

#include "tools/plover/ploverreport.h"

#include "common/lists/reportlist.h"
#include "common/store/store.h"
#include "tools/common/reportwindow.h"
#include "platform/xlsx/spreadsheet.h"

#include <QDateEdit>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

namespace plover {

TFormPlover::TFormPlover(QWidget *parent)
    : QWidget(parent)
{
    const polvane::tools::ReportHead head =
        polvane::tools::makeReportHead(*this, QStringLiteral("Отчет Plover"), {QStringLiteral("по")});
    BtnExecute = head.execute;
    DateTo = head.dates.at(0);
    BtnExcel = head.excel;

    ListReport = new polvane::ReportList(this);
    ListReport->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListReport->setEditTriggers(QAbstractItemView::NoEditTriggers);
    const QStringList captions = columnCaptions();
    const int widths[ColumnCount] = {-1, 100, 120, 110, 110, 110, 90, 110, 100, 100, 100, 120};
    QVector<polvane::ReportColumn> columns;
    for (int c = 0; c < ColumnCount; ++c)
        columns.push_back({captions.at(c), polvane::SortNone, widths[c]});
    polvane::tools::setFixedOrderColumns(*ListReport, columns);

    polvane::tools::layOutReport(*this, head, ListReport);

    DateTo->setDate(QDate::currentDate());

    connect(BtnExecute, &QPushButton::clicked, this, &TFormPlover::BtnExecuteClick);
    connect(BtnExcel, &QPushButton::clicked, this, &TFormPlover::BtnExcelClick);
}

TFormPlover::~TFormPlover() = default;

void TFormPlover::BtnExecuteClick()
{
    const QDate to = DateTo->date();
    polvane::tools::runReport(*this, *ListReport, false, [to](polvane::Store &db, QString *error) {
        return queryReport(db, to, error);
    });
}

void TFormPlover::BtnExcelClick()
{
    // One file whatever the number of rows: a workbook sheet holds far more
    // rows than the old spreadsheet format did.
    const int columns = ListReport->columnCount();
    const int rows = ListReport->topLevelItemCount();
    QStringList cells;
    cells.reserve((rows + 1) * columns);
    for (int c = 0; c < columns; ++c)
        cells << ListReport->headerItem()->text(c);
    for (int r = 0; r < rows; ++r) {
        const QTreeWidgetItem *item = ListReport->topLevelItem(r);
        for (int c = 0; c < columns; ++c)
            cells << item->text(c);
    }
    // The running number and the readings go in as numbers.
    QVector<bool> numeric(columns, false);
    for (const int c : {0, 8, 9, 10})
        numeric[c] = true;
    const polvane::SpreadsheetResult result =
        polvane::newStringListToExcel(cells, columns, rows + 1, QString(), {}, 1, numeric);
    if (!result.ok) {
        QMessageBox::critical(this, QStringLiteral("Экспорт в Excel"), result.error);
        return;
    }
    m_lastExport = result.path;
}

} // namespace plover
