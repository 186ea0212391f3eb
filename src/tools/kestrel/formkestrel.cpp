/*
 * The window that shows, for a chosen period, the newest DLMS meter states and readings built by
 * queryReport, and passes them on to a spreadsheet. The constructor builds the report head, the
 * row list and the default period, then wires the two buttons. BtnExecuteClick checks the period
 * and refills the list through runReport. BtnExcelClick exports whatever the list holds and keeps
 * the path of the last file written.
 */
#include "tools/kestrel/formkestrel.h"

#include "tools/kestrel/kestrelreport.h"

#include "common/lists/exportlist.h"
#include "common/lists/rowlist.h"
#include "common/store/store.h"
#include "tools/common/reportwindow.h"

#include <QDateEdit>
#include <QLocale>
#include <QHeaderView>
#include <QPushButton>

namespace kestrel {

TFormKestrel::TFormKestrel(QWidget *parent)
    : QWidget(parent)
{
    const polvane::tools::ReportHead head = polvane::tools::makeReportHead(
        *this, QStringLiteral("Групповая информация"), {QStringLiteral("с "), QStringLiteral("по")});
    BtnExecute = head.execute;
    DateFrom = head.dates.at(0);
    DateTo = head.dates.at(1);
    BtnExcel = head.excel;

    ListStateDlms = new polvane::RowList(this);
    ListStateDlms->setSelectionMode(QAbstractItemView::SingleSelection);
    ListStateDlms->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListStateDlms->setEditTriggers(QAbstractItemView::NoEditTriggers);
    const QStringList captions = columnCaptions();
    // Both arrays hold one entry per column, in caption order; captions.at(c) needs
    // columnCaptions() to give at least ColumnCount names.
    const int kinds[ColumnCount] = {2, 5, 4, 4, 2, 1, 3, 4, 2, 2, 3, 3};
    const int widths[ColumnCount] = {80, 180, 80, 80, -1, 100, 110, -1, 110, 110, 110, 120};
    QVector<polvane::ReportColumn> columns;
    for (int c = 0; c < ColumnCount; ++c)
        columns.push_back({captions.at(c), kinds[c], widths[c]});
    polvane::tools::setFixedOrderColumns(*ListStateDlms, columns);
    for (int c = 0; c < ColumnCount; ++c)
        ListStateDlms->rows().setHeaderTip(c, captions.at(c));

    polvane::tools::layOutReport(*this, head, ListStateDlms);

    const QDate today = QDate::currentDate();
    // The period starts as the current month so far: opened on the 17th, it runs from the 1st to
    // the 17th.
    DateFrom->setDate(QDate(today.year(), today.month(), 1));
    DateTo->setDate(today);

    connect(BtnExecute, &QPushButton::clicked, this, &TFormKestrel::BtnExecuteClick);
    connect(BtnExcel, &QPushButton::clicked, this, &TFormKestrel::BtnExcelClick);
}

TFormKestrel::~TFormKestrel() = default;

void TFormKestrel::BtnExecuteClick()
{
    const QDate from = DateFrom->date();
    const QDate to = DateTo->date();
    // The list is cleared so that rows from an earlier period are not left next to a period that
    // is invalid; message may be null, and then nothing is shown.
    if (from > to) {
        ListStateDlms->clear();
        if (message)
            message(this, windowTitle(),
                    QStringLiteral("Начало периода (%1) позже его конца (%2): укажите период заново.")
                        .arg(QLocale().toString(from, QLocale::ShortFormat),
                             QLocale().toString(to, QLocale::ShortFormat)));
        return;
    }
    // The lambda captures the dates by value, so the query uses the period as it was at the click.
    polvane::tools::runReport(*this, *ListStateDlms, true, [from, to](polvane::Store &db, QString *error) {
        return queryReport(db, from, to, error);
    });
}

void TFormKestrel::BtnExcelClick()
{
    const polvane::ExportReport report =
        polvane::ExportList(*ListStateDlms, QString(), {}, 1, exportHooks, {windowTitle()});
    // A failed export, or one that wrote no file, keeps the previous path.
    if (report.ok() && !report.files.isEmpty())
        m_lastExport = report.files.last();
}

} // namespace kestrel
