#include "tools/plover/formplover.h"

#include "tools/plover/ploverreport.h"

#include "common/lists/rowlist.h"
#include "common/store/store.h"
#include "tools/common/reportwindow.h"
#include "common/lists/exportlist.h"

#include <QDateEdit>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>

namespace plover {

TFormPlover::TFormPlover(QWidget *parent)
    : QWidget(parent)
{
    const polvane::tools::ReportHead head =
        polvane::tools::makeReportHead(*this, QStringLiteral("Отчет Plover"), {QStringLiteral("по")});
    BtnExecute = head.execute;
    DateTo = head.dates.at(0);
    BtnExcel = head.excel;

    ListReport = new polvane::RowList(this);
    ListReport->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListReport->setEditTriggers(QAbstractItemView::NoEditTriggers);
    const QStringList captions = columnCaptions();
    const int widths[ColumnCount] = {-1, 100, 120, 110, 110, 110, 90, 110, 100, 100, 100, 120};
    // The kinds only say how the export writes the cells (the list keeps the
    // report's order): the running number and the readings as numbers, the
    // date as a date.
    using namespace polvane;
    const int kinds[ColumnCount] = {SortInteger, SortNone, SortNone,    SortNone,    SortNone,    SortNone,
                                    SortNone,    SortNone, SortInteger, SortInteger, SortInteger, SortDateTime};
    QVector<polvane::ReportColumn> columns;
    for (int c = 0; c < ColumnCount; ++c)
        columns.push_back({captions.at(c), kinds[c], widths[c]});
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
    const polvane::ExportReport report =
        polvane::ExportList(*ListReport, QString(), {}, 1, exportHooks, {windowTitle(), /*partRows*/ 0});
    if (report.ok() && !report.files.isEmpty())
        m_lastExport = report.files.last();
}

} // namespace plover
