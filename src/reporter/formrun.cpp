// Running the reports of Reporter's pages, printing, export, deletion and the
// repair at start.
#include "reporter/formmain.h"

#include "common/lists/exportlist.h"
#include "common/lists/printlist.h"
#include "common/lists/reportlist.h"
#include "common/store/store.h"
#include "common/vocab/texts.h"
#include "platform/settings.h"
#include "reporter/export/readingsdoc.h"
#include "reporter/formsettings.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>

#include <memory>

namespace reporter {

using polvane::ReportControl;

// Pages without date pickers have a null DateFrom slot and get a default-constructed period.
// RunReport checks index against PageCount before calling this.
ReportPeriod TFormMain::period(int index) const
{
    ReportPeriod p;
    if (DateFrom[size_t(index)]) {
        p.from = DateFrom[size_t(index)]->dateTime();
        p.to = DateTo[size_t(index)]->dateTime();
    }
    return p;
}

void TFormMain::RunReport(int index)
{
    // Ignores pages out of range, a second run while m_job is busy, and pages whose query action
    // is disabled.
    if (index < 0 || index >= PageCount || m_job.isRunning() || !ActionQuery[size_t(index)]->isEnabled())
        return;
    // ListSelClick runs before the store check, so the page is selected even when the store then
    // turns out to be closed.
    ListSelClick(index);
    if (!polvane::Store::current()) {
        m_hooks.message(this, QStringLiteral("Ошибка"), QStringLiteral("Хранилище не открыто."));
        return;
    }
    // Filter and period are read once here. Each case copies what it needs into its work lambda by
    // value, so the job holds its own values and reads no widgets after it starts.
    const ReportFilter f = filter();
    const ReportPeriod p = period(index);
    PageWork work;
    std::function<void()> after;
    polvane::RowList *list = GetListView(index);
    switch (index) {
    case PageMetering: {
        const MeteringOptions o = FormMeteringSetting->Options();
        m_about[0] = MakeAbout(p.text(), f);
        work = [f, p, o](ReportControl &c, ReportRows *rows, QString *e) { return MeteringReport(c, f, p, o, rows, e); };
        break;
    }
    case PageYear: {
        YearInput in;
        in.year = SpinYear->value();
        in.billingDay = SpinDayYear->value();
        // Each top-level account row gives an account number from column 3 and a caption from
        // column 0. The two lists stay index-aligned, and a non-numeric number text becomes 0
        // through toInt.
        for (int i = 0; i < ListAccount->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *item = ListAccount->topLevelItem(i);
            in.accounts << item->text(3).toInt();
            in.captions << item->text(0);
        }
        m_about[PageYear] = MakeAbout(QString::number(in.year) + QStringLiteral("год, расчетный день ")
                                          + QString::number(in.billingDay),
                                      f);
        work = [f, in](ReportControl &c, ReportRows *rows, QString *e) { return YearReport(c, f, in, rows, e); };
        break;
    }
    case PageService: {
        const bool decode = CheckStatus->isChecked(), last = ComboService->currentIndex() == 1;
        m_about[PageService] = MakeAbout(p.text(), f);
        work = [=](ReportControl &c, ReportRows *rows, QString *e) {
            return ServiceReport(c, f, p, decode, last, rows, e);
        };
        break;
    }
    case PageBalance: {
        QVector<BalanceGroup> groups;
        for (int i = 0; i < ListNameBalance->count(); ++i) {
            const QListWidgetItem *item = ListNameBalance->item(i);
            if (item->isSelected())
                groups.push_back({item->data(Qt::UserRole).toInt(), item->text()});
        }
        // The balance works on whole days: both ends are cut to midnight, so 14:30 on a day
        // becomes 00:00 of that same day.
        ReportPeriod dates{QDateTime(p.from.date(), QTime(0, 0)), QDateTime(p.to.date(), QTime(0, 0))};
        m_about[PageBalance] = MakeAbout(p.text(), f);
        // The memo is shared by the work and the after step. The job fills its lines, and after
        // the job finishes ok, after joins them with newlines into MemoBalance, which is emptied
        // here first.
        auto memo = std::make_shared<QStringList>();
        MemoBalance->clear();
        work = [groups, dates, memo](ReportControl &c, ReportRows *rows, QString *e) {
            return BalanceReport(c, groups, dates, rows, memo.get(), e);
        };
        after = [this, memo] { MemoBalance->setPlainText(memo->join(QLatin1Char('\n'))); };
        break;
    }
    case PageData:
        m_about[PageData] = MakeAbout(p.text(), f);
        work = [f, p](ReportControl &c, ReportRows *rows, QString *e) { return DataReport(c, f, p, rows, e); };
        // Deletion stays off while the data list refills. jobFinished turns it back on if rows are
        // then selected.
        ActionDelete->setEnabled(false);
        break;
    case PageReceive: {
        const bool byPlan = ComboReceive->currentIndex() == 1;
        ListGoodReceive->clear();
        ListBadReceive->clear();
        // The receive page's header holds only the period, with no filter lines.
        m_about[PageReceive] = QStringList{p.text()};
        work = [byPlan, p](ReportControl &c, ReportRows *rows, QString *e) {
            return ReceiveReport(c, byPlan, p, rows, e);
        };
        break;
    }
    case PageTask: {
        const int k = ComboTask->currentIndex();
        m_about[PageTask] = MakeAbout(ComboTask->currentText() + QStringLiteral("   ") + p.text(), f);
        work = [f, p, k](ReportControl &c, ReportRows *rows, QString *e) { return TaskReport(c, f, p, k, rows, e); };
        break;
    }
    case PageParam: {
        const ParamOptions o = FormParamSetting->Options();
        m_about[PageParam] = MakeAbout(p.text(), f);
        work = [f, p, o](ReportControl &c, ReportRows *rows, QString *e) { return ParamReport(c, f, p, o, rows, e); };
        break;
    }
    case PageTamper:
        m_about[PageTamper] = MakeAbout(p.text(), f);
        work = [f, p](ReportControl &c, ReportRows *rows, QString *e) { return TamperReport(c, f, p, rows, e); };
        break;
    case PageStateDlms: {
        const bool decode = CheckStatusDlms->isChecked();
        m_about[PageStateDlms] = MakeAbout(p.text(), f);
        work = [f, p, decode](ReportControl &c, ReportRows *rows, QString *e) {
            return StateDlmsReport(c, f, p, decode, rows, e);
        };
        break;
    }
    case PageInfo:
        // This page takes no period, so its header states today's date instead.
        m_about[PageInfo] = MakeAbout(QStringLiteral("По состоянию на ") + DateText(QDate::currentDate()), f);
        work = [f](ReportControl &c, ReportRows *rows, QString *e) { return InfoReport(c, f, rows, e); };
        break;
    // Pages without a case here start no job.
    default:
        return;
    }
    startJob(index, list, work, after);
}

void TFormMain::startJob(int index, polvane::RowList *list, const PageWork &work, std::function<void()> after)
{
    // The target list is emptied and stored with its page and after step. takeRows and jobFinished
    // later use these to place rows and finish up.
    list->clear();
    m_jobList = list;
    m_jobPage = index;
    m_jobAfter = std::move(after);
    ReportSort sort;
    // Rows come back sorted by the list's current sort state, but the receive page gets a default
    // ReportSort. A sort column at or past the column count gets kind 0.
    if (index != PageReceive) {
        sort.column = polvane::SortColumn(list->SortState());
        sort.kind = sort.column < list->columnCount() ? list->SortKindOf(sort.column) : 0;
        sort.descending = polvane::SortDescending(list->SortState());
    }
    // A 0..0 range shows the bar as a busy indicator, since no total is known.
    ProgressReport->setRange(0, 0);
    ProgressReport->show();
    ButtonStop->show();
    m_job.start(polvane::Store::current()->location(), [work, sort](ReportControl &c, QString *error) {
        ReportRows rows;
        // A failed work returns false with its error. A stopped one returns true but delivers no
        // rows.
        if (!work(c, &rows, error))
            return false;
        if (!c.stopped())
            DeliverSorted(c, std::move(rows), sort);
        return true;
    });
}

void TFormMain::takeRows(polvane::ListRows &part)
{
    // Parts that arrive when no list is set are dropped.
    if (m_jobList)
        m_jobList->AddRows(std::move(part));
}

void TFormMain::jobFinished(bool ok, bool stopped, const QString &error)
{
    ProgressReport->hide();
    ButtonStop->hide();
    // A failure that wasn't a stop clears the half-filled list before showing the error. The after
    // step runs only when ok, so a failed run never fills the balance memo.
    if (!ok && !stopped) {
        if (m_jobList)
            m_jobList->clear();
        m_hooks.message(this, QStringLiteral("Ошибка"), error);
    } else if (ok && m_jobAfter) {
        m_jobAfter();
    }
    // Releasing after here lets the shared memo go once the job is done.
    m_jobAfter = {};
    // Restores the deletion that RunReport turned off for the data page, but only while rows are
    // selected. Setting m_jobPage to -1 then marks that no job is running.
    if (m_jobPage == PageData)
        ActionDelete->setEnabled(!ListData->SelectedRows().empty());
    m_jobPage = -1;
}

void TFormMain::MeteringColumns(bool runQuery)
{
    // Five fixed columns come first. The option-dependent ones follow, with "Л/сч" and "ТП" at
    // width 60 and the others at 100.
    const MeteringOptions o = FormMeteringSetting->Options();
    QVector<polvane::ReportColumn> columns{{QStringLiteral("Адрес"), polvane::SortAddress, 180},
                                           {QStringLiteral("Счетчик"), polvane::SortText, 140},
                                           {QStringLiteral("Дата"), polvane::SortDateTime, 130},
                                           {QStringLiteral("Тариф"), polvane::SortText, 50},
                                           {QStringLiteral("Показания"), polvane::SortFloat, 90}};
    const QStringList extra = MeteringColumnCaptions(o);
    for (const QString &caption : extra) {
        const int width = caption == QStringLiteral("Л/сч") || caption == QStringLiteral("ТП") ? 60 : 100;
        columns.push_back({caption, polvane::SortText, width});
    }
    ListMetering->clear();
    // The old sort state is kept unless its column is gone. For example, a list sorted by column 6
    // that is left with five columns resets to state 0.
    const int state = ListMetering->SortState();
    ListMetering->SetColumns(columns);
    ListMetering->SetSortState(polvane::SortColumn(state) < columns.size() ? state : 0);
    // runQuery refills the list, which the clear above left empty under its new columns.
    if (runQuery)
        RunReport(PageMetering);
}

polvane::ListCells TFormMain::PageCells(int index) const
{
    const polvane::RowList *list = GetListView(index);
    polvane::ListCells cells(*list);
    // "Показания" prints and exports its mark as a last column "не все".
    if (index == PageMetering)
        cells.addCell(list->columnCount(), QStringLiteral("не все"));
    return cells;
}

polvane::ListGrid TFormMain::PageGrid(int index) const
{
    return polvane::GridOf(PageCells(index));
}

void TFormMain::PrintPage(int index)
{
    // The page caption and the header lines saved at the last run (m_about) head the printout.
    // PrintPageToPdf builds the same content through the grid and adds the current time.
    polvane::PrintCells(PageCells(index), PageCaptions().at(index), m_about[size_t(index)], this);
}

bool TFormMain::PrintPageToPdf(int index, const QString &path, QString *error)
{
    return polvane::PrintGridToPdf(PageGrid(index), path, PageCaptions().at(index), m_about[size_t(index)],
                                   QDateTime::currentDateTime(), error);
}

void TFormMain::ExportPage(int index)
{
    // Export uses the same cells and header as printing, including the extra column on the
    // metering page.
    polvane::ExportCells(PageCells(index), PageCaptions().at(index), m_about[size_t(index)], 1,
                         polvane::InteractiveExportHooks(this));
}

void TFormMain::ExportXml()
{
    // When an xmlFileName hook is set, it replaces the save dialog. An empty path from either one
    // cancels the export.
    QString path;
    if (m_hooks.xmlFileName) {
        path = m_hooks.xmlFileName(this);
    } else {
        QFileDialog dialog(this, QStringLiteral("Экспорт в xml"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("xml"));
        dialog.setNameFilter(QStringLiteral("Файлы xml (*.xml)"));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            path = dialog.selectedFiles().first();
    }
    if (path.isEmpty())
        return;
    // Cells 0..4 are the fixed metering columns. Cells c+1 and c+2 lie past the visible columns:
    // with five columns they are cells 6 and 7.
    const int c = ListMetering->columnCount();
    QVector<ReadingsDocRow> rows;
    rows.reserve(ListMetering->rowCount());
    for (int i = 0; i < ListMetering->rowCount(); ++i) {
        const polvane::ListRow &row = ListMetering->Row(i);
        rows.push_back({row.cell(0), row.cell(1), row.cell(2), row.cell(3), row.cell(4), row.cell(c + 1),
                        row.cell(c + 2)});
    }
    // The list shows the document's order afterwards (rows already in it
    // stay put); its sort state stays.
    const QVector<int> order = ReadingsDocOrder(rows);
    // The reorder is skipped when the order is the identity, such as [0,1,2].
    bool inOrder = true;
    for (int i = 0; inOrder && i < order.size(); ++i)
        inOrder = order.at(i) == i;
    if (!inOrder)
        ListMetering->rows().reorder(std::vector<int>(order.begin(), order.end()));
    QString error;
    if (!WriteReadingsDoc(path, rows, order, QDateTime::currentDateTime(), &error))
        m_hooks.message(this, QStringLiteral("Ошибка"), error);
}

void TFormMain::DeleteSelected()
{
    const std::vector<int> selected = ListData->SelectedRows();
    // Deletion needs a selection and no running job, because a job refills the data list.
    if (selected.empty() || m_job.isRunning())
        return;
    if (!m_hooks.confirm(this, QStringLiteral("Удаление данных"), QStringLiteral("Выбранные показания будут удалены из БД.")))
        return;
    QVector<QVariantList> keys;
    // Each row's data holds its store key as a list of values, and all keys go to DeleteReadings
    // in one call.
    for (const int r : selected)
        keys << ListData->Row(r).data.toList();
    int deleted = 0;
    QString error;
    polvane::Store *db = polvane::Store::current();
    // With no open store, the message says so instead of showing an error from DeleteReadings.
    if (!db || !DeleteReadings(*db, keys, &deleted, &error)) {
        m_hooks.message(this, QStringLiteral("Ошибка"), db ? error : QStringLiteral("Хранилище не открыто."));
        return;
    }
    // Rows leave the list only after the store delete succeeds, so after a failed delete the list
    // still matches the store.
    ListData->rows().remove(selected);
    ActionDelete->setEnabled(false);
}

void TFormMain::ListReceiveSelectItem()
{
    // The detail lists are cleared first. A selection of other than one row, a closed store or a
    // running job therefore leaves them empty.
    ListGoodReceive->clear();
    ListBadReceive->clear();
    const std::vector<int> selected = ListReceive->SelectedRows();
    polvane::Store *db = polvane::Store::current();
    if (selected.size() != 1 || !db || m_job.isRunning())
        return;
    ReportRows good, bad;
    QString error;
    // The selected row's column-0 text is the key. It is taken as a plan when the combo is on
    // index 1 and as a TP otherwise, matching the caption that ReceiveComboChanged sets.
    if (!ReceiveDetails(*db, ComboReceive->currentIndex() == 1, ListReceive->Text(selected.front(), 0),
                        period(PageReceive), &good, &bad, &error)) {
        m_hooks.message(this, QStringLiteral("Ошибка"), error);
        return;
    }
    // Good and bad rows are handled alike: each ReportRow is moved into a list row and added in
    // one batch. Each list then sorts by its own state.
    for (auto [rows, list] : {std::pair{&good, ListGoodReceive}, std::pair{&bad, ListBadReceive}}) {
        polvane::ListRows items;
        items.reserve(size_t(rows->size()));
        for (ReportRow &r : *rows)
            items.push_back(MakeRow(std::move(r)));
        list->AddRows(std::move(items));
    }
    ListGoodReceive->SortListView();
    ListBadReceive->SortListView();
}

void TFormMain::ExportBadReceive()
{
    const std::vector<int> selected = ListReceive->SelectedRows();
    if (selected.size() != 1)
        return;
    // The export is named after the selected row's column-0 text.
    polvane::ExportList(*ListBadReceive, ListReceive->Text(selected.front(), 0));
}

void TFormMain::TaskComboChanged()
{
    const int k = ComboTask->currentIndex();
    // Column 3 changes meaning with the task choice. Old rows are dropped, and the column's
    // caption and sort kind follow the new index.
    ListTask->clear();
    ListTask->SetCaption(3, TaskColumnCaption(k));
    ListTask->SetSortKind(3, TaskColumnKind(k));
}

void TFormMain::ReceiveComboChanged()
{
    // Switching between plan and TP makes all three lists stale, and column 0's caption follows
    // the choice.
    ListReceive->clear();
    ListGoodReceive->clear();
    ListBadReceive->clear();
    ListReceive->SetCaption(0, ComboReceive->currentIndex() == 1 ? QStringLiteral("План")
                                                                             : QStringLiteral("ТП"));
}

void TFormMain::StartRepair()
{
    polvane::Store *db = polvane::Store::current();
    if (!db || m_repair.isRunning())
        return;
    {
        // A positive integer under "Task" means an earlier repair succeeded, so the repair is
        // skipped. The finished handler writes 1 there only on an unstopped success, so a failed
        // or stopped repair runs again on the next call.
        auto s = polvane::openSettings(QStringLiteral("Reporter"));
        bool ok = false;
        const int task = s->value(QStringLiteral("Task")).toInt(&ok);
        if (s->contains(QStringLiteral("Task")) && ok && task > 0)
            return;
    }
    StatusRepair->setText(QStringLiteral("Поиск повторов показаний..."));
    // deleted is shared between TerminateBag, which gets the count through its pointer, and the
    // finished handler that reports it. A count of 0 clears the status text.
    auto deleted = std::make_shared<int>(0);
    connect(&m_repair, &polvane::ReportJob::progressed, this, [this](int done, int total) {
        StatusRepair->setText(QStringLiteral("Поиск повторов показаний: %1 из %2").arg(done).arg(total));
    });
    connect(&m_repair, &polvane::ReportJob::finished, this,
            [this, deleted](bool ok, bool stopped, const QString &error) {
                if (ok && !stopped) {
                    m_repairFinished = true;
                    polvane::openSettings(QStringLiteral("Reporter"))->setValue(QStringLiteral("Task"), 1);
                    StatusRepair->setText(*deleted > 0
                                              ? QStringLiteral("Удалено повторов показаний: %1").arg(*deleted)
                                              : QString());
                } else if (!stopped) {
                    // A stopped repair leaves the status text as it was last set.
                    StatusRepair->setText(QStringLiteral("Повторы показаний не удалены: ") + error);
                }
            });
    m_repair.start(db->location(),
                   [deleted](ReportControl &c, QString *error) { return TerminateBag(c, deleted.get(), error); });
}

} // namespace reporter
