// Registrar's main window: the point list and the actions on its rows.
#include "registrar/formmain.h"

#include "common/lists/reportlist.h"
#include "common/plan/planstore.h"
#include "common/plan/planview.h"
#include "common/startup/restrictedmode.h"
#include "common/store/store.h"
#include "common/ui/namecombo.h"
#include "registrar/forms/dialogs.h"
#include "registrar/forms/formpoint.h"
#include "registrar/pointlist/pointstore.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTabWidget>
#include <QTimer>

#include <future>

namespace registrar {

namespace {

// Data kept on column 0 of each list row: the account id, the unit id, and whether that account
// has a mark on the shown plan. Actions read the ids from here instead of from the cell text.
constexpr int AccountRole = Qt::UserRole;
constexpr int UnitRole = Qt::UserRole + 1;
constexpr int MarkedRole = Qt::UserRole + 2;

// A 12×12 transparent pixmap with a grey square and a black outline, used as the row icon of
// points marked on the plan.
QIcon markIcon()
{
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(Qt::black);
    p.setBrush(QColor(128, 128, 128));
    p.drawRect(1, 1, 9, 9);
    return QIcon(pixmap);
}

// Runs slow work (password digests) on another thread while the window
// keeps painting; the window takes no input meanwhile.
template <typename F>
auto offGuiThread(QWidget *window, F work) -> decltype(work())
{
    // launch::async starts the work on a new thread at once. The loop waits up to 20 ms per turn
    // and handles only non-input events, so the window repaints while clicks and keys are held
    // back. future.get passes on any exception the work threw.
    auto future = std::async(std::launch::async, std::move(work));
    // The window stays disabled under a wait cursor for the whole wait. Both are undone before
    // get, so they are restored even when get throws.
    window->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    while (future.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    QApplication::restoreOverrideCursor();
    window->setEnabled(true);
    return future.get();
}

// Index 0 counts as no filter, because LoadCombo puts "для всех" there when asked. No selection
// (-1) also gives nullopt, so only a real entry from index 1 on becomes a filter value.
std::optional<QString> comboValue(const QComboBox *combo)
{
    if (combo->currentIndex() > 0)
        return combo->currentText();
    return std::nullopt;
}

} // namespace

// ---------------------------------------------------------------- loading

void TFormMain::LoadCombo(const QString &sql, QComboBox *combo, bool for_all, const polvane::StoreParams &params)
{
    // The optional "для всех" entry comes first, then the first column of each result row in query
    // order. On a query error the message is shown, but any rows read before it still fill the
    // combo. With no current store, the combo gets only the optional first entry.
    QStringList entries;
    if (for_all)
        entries << QStringLiteral("для всех");
    if (polvane::Store *store = polvane::Store::current()) {
        const bool ok = store->forEach(sql, params, [&](const polvane::StoreRow &row) {
            entries << row.value(0).toString();
            return true;
        });
        if (!ok)
            message(QStringLiteral("Ошибка"), store->lastError());
    }
    polvane::FillNameCombo(combo, entries);
}

void TFormMain::ComboStreetChange()
{
    // An index below 1 means all streets or no street, so houses are not queried and the house
    // combo is emptied. Otherwise the houses of the chosen street load with their own "для всех"
    // entry. Either way the list reloads with the columns kept.
    if (ComboStreet->currentIndex() < 1)
        ComboHouse->clear();
    else
        LoadCombo(QStringLiteral("SELECT DISTINCT(house) FROM account WHERE street = :street\nORDER BY house"),
                  ComboHouse, true, {{QStringLiteral("street"), ComboStreet->currentText()}});
    LoadAccount(false);
}

void TFormMain::LoadAccount(bool rebuildColumns)
{
    if (rebuildColumns)
        this->rebuildColumns();
    // The page shown in PageFilter picks the search. The find tab searches by number and type; any
    // other page filters by address.
    if (PageFilter->currentWidget() == TabFind)
        LoadAccountFind();
    else
        LoadAccountFilter();
}

void TFormMain::SetColumns(quint32 mask)
{
    // Only stores the normalized mask; the list columns change on the next LoadAccount(true).
    m_columns = pointlist::NormalizeColumns(mask);
}

void TFormMain::rebuildColumns()
{
    const QFontMetrics metrics(ListAccount->header()->font());
    // The column sorted before the rebuild is read first, so its header can be widened for the
    // sort indicator.
    const int sorted = polvane::SortColumn(ListAccount->SortState());
    // Address (200 px) and meter (150 px) always lead. Each optional column from ColRfplc on
    // follows in index order when its bit is on, with a width of its caption's text width plus 12,
    // plus 30 if its index equals the old sort column. For example, a 60 px caption that was
    // sorted gets 102 px.
    QVector<polvane::ReportColumn> columns{
        {pointlist::ColumnCaption(pointlist::ColAddress), pointlist::ColumnSortKind(pointlist::ColAddress), 200},
        {pointlist::ColumnCaption(pointlist::ColMeter), pointlist::ColumnSortKind(pointlist::ColMeter), 150}};
    for (int i = pointlist::ColRfplc; i < pointlist::ColumnCount; ++i) {
        if (!pointlist::ColumnOn(m_columns, i))
            continue;
        const QString caption = pointlist::ColumnCaption(i);
        const int width = metrics.horizontalAdvance(caption) + 12 + (i == sorted ? 30 : 0);
        columns.append({caption, pointlist::ColumnSortKind(i), width});
    }
    ListAccount->SetColumns(columns);
    // Whatever column was sorted before, the rebuilt list sorts by address.
    ListAccount->SetSortState(0);
}

void TFormMain::fillList(const pointlist::PointList &list)
{
    // Repaints are held off while the rows are cleared, added in one batch and sorted, so the list
    // redraws once.
    ListAccount->setUpdatesEnabled(false);
    ListAccount->clear();
    QList<QTreeWidgetItem *> items;
    items.reserve(list.rows.size());
    for (const pointlist::PointRow &row : list.rows) {
        // Cell texts come from RowCells under the current column mask, so they line up with the
        // columns set by rebuildColumns.
        auto *item = new QTreeWidgetItem(pointlist::RowCells(row, m_columns));
        item->setData(0, AccountRole, row.account_id);
        item->setData(0, UnitRole, row.unit_id);
        items << item;
    }
    ListAccount->addTopLevelItems(items);
    // Added rows are sorted by the list's current sort state.
    ListAccount->SortListView();
    ListAccount->setUpdatesEnabled(true);
}

void TFormMain::listFailed(const QString &error)
{
    // The list is emptied before the error is shown, so no rows from an earlier load stay visible.
    ListAccount->clear();
    message(QStringLiteral("Ошибка"), error);
}

void TFormMain::LoadAccountFilter()
{
    polvane::Store *store = polvane::Store::current();
    if (!store)
        return;
    pointlist::AddressFilter filter;
    // A house is read only when a street is chosen, since houses load per street. Tp and route
    // filter independently of the street.
    filter.street = comboValue(ComboStreet);
    if (filter.street)
        filter.house = comboValue(ComboHouse);
    filter.trans_station = comboValue(ComboTp);
    filter.route = comboValue(ComboRoute);
    const pointlist::PointList list =
        pointlist::LoadFilter(*store, filter, pointlist::ColumnOn(m_columns, pointlist::ColRfplc));
    // On failure the status line is built from an empty list.
    if (!list.ok) {
        listFailed(list.error);
        StatusAccount->setText(pointlist::FilterStatus({}));
    } else {
        fillList(list);
        StatusAccount->setText(pointlist::FilterStatus(list));
    }
    // Whatever the outcome, plan marks are refiltered against the new rows, row icons are resynced
    // and actions are re-enabled.
    applyMarkFilter();
    CheckClasure();
    UpdateActions();
}

void TFormMain::LoadAccountFind()
{
    polvane::Store *store = polvane::Store::current();
    if (!store)
        return;
    // The list is cleared first. If LoadFind returns no list at all, it stays empty, marks and
    // icons are not reapplied, and only the actions are updated.
    ListAccount->clear();
    const auto list = pointlist::LoadFind(*store, {EditNumber->text(), comboValue(ComboType)});
    if (list) {
        if (!list->ok) {
            listFailed(list->error);
            StatusAccount->setText(pointlist::FindStatus({}));
        } else {
            fillList(*list);
            StatusAccount->setText(pointlist::FindStatus(*list));
        }
        applyMarkFilter();
        CheckClasure();
    }
    UpdateActions();
}

int TFormMain::GetIdAccountItem(const QTreeWidgetItem *item) const
{
    // A null item gives account id 0.
    return item ? item->data(0, AccountRole).toInt() : 0;
}

void TFormMain::CheckClasure()
{
    // Account ids of all marks on the shown plan. With no plan the set stays empty, so every row
    // loses its icon.
    QSet<int> marked;
    if (PlanView->HasPlan()) {
        for (const polvane::plan::TAboutPoint &about : PlanView->abouts())
            marked.insert(about.account_id);
    }
    // Static, so the icon is painted on the first call and reused afterwards.
    static const QIcon icon = markIcon();
    for (int i = 0; i < ListAccount->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = ListAccount->topLevelItem(i);
        const bool on = marked.contains(GetIdAccountItem(item));
        // Only rows whose marked state changed are touched, so repeated calls leave unchanged
        // icons alone.
        if (item->data(0, MarkedRole).toBool() != on) {
            item->setData(0, MarkedRole, on);
            item->setIcon(0, on ? icon : QIcon());
        }
    }
    UpdateActions();
}

bool TFormMain::RowMarked(const QTreeWidgetItem *item) const
{
    return item && item->data(0, MarkedRole).toBool();
}

int TFormMain::selectedCount() const
{
    return int(ListAccount->selectedItems().size());
}

QVector<int> TFormMain::selectedAccounts() const
{
    // From the last row to the first, each point once.
    QVector<int> ids;
    // Rows are walked from last to first, and an account that appears in several selected rows is
    // kept once. For example, selected rows with ids 5, 7, 5 give [5, 7]. contains is a linear
    // scan, so the cost grows with the square of the selection.
    for (int i = ListAccount->topLevelItemCount() - 1; i >= 0; --i) {
        const QTreeWidgetItem *item = ListAccount->topLevelItem(i);
        const int id = GetIdAccountItem(item);
        if (item->isSelected() && !ids.contains(id))
            ids << id;
    }
    return ids;
}

// ---------------------------------------------------------------- plan

void TFormMain::LoadPlanFromDb()
{
    // Another plan replaces a changed drawing only when the operator agrees.
    const QString target = PlanView->ComboPlan->currentText();
    // When the combo now names another plan than the one drawn, CheckModified may ask to save. If
    // the operator cancels or the save fails, the combo is set back to the shown plan's name; with
    // no shown name, findText gives -1 and the selection is cleared.
    if (target != m_shownPlan) {
        if (!CheckModified()) {
            PlanView->ComboPlan->setCurrentIndex(PlanView->ComboPlan->findText(m_shownPlan));
            return;
        }
        // The target is selected again because a save inside CheckModified rereads the plan names
        // and selects the saved plan instead.
        PlanView->ComboPlan->setCurrentIndex(PlanView->ComboPlan->findText(target)); // a save selects its plan
    }
    // Failures reach the operator through PlanLoadFailed.
    PlanView->LoadPlanFromDb();
}

void TFormMain::planLoaded()
{
    QString error;
    // Bearings are reread for the plan now shown; the error text is not reported here.
    bearings = m_planSource->ReadBearings(PlanView->plan_id(), &error);
    applyMarkFilter();
    CheckClasure();
}

void TFormMain::applyMarkFilter()
{
    // Without a plan there are no marks to show or hide.
    if (!PlanView->HasPlan())
        return;
    QSet<int> listed;
    // With RadioList checked, only marks whose account appears in the current list stay visible;
    // otherwise every mark is shown.
    const bool onlyListed = RadioList->isChecked();
    if (onlyListed) {
        for (int i = 0; i < ListAccount->topLevelItemCount(); ++i)
            listed.insert(GetIdAccountItem(ListAccount->topLevelItem(i)));
    }
    const auto &abouts = PlanView->abouts();
    for (int i = 0; i < abouts.size(); ++i)
        PlanView->SetMarkVisible(i, !onlyListed || listed.contains(abouts[i].account_id));
}

// ---------------------------------------------------------------- row actions

void TFormMain::ActionDelAccountExecute()
{
    polvane::Store *store = polvane::Store::current();
    const QVector<int> ids = selectedAccounts();
    // Nothing happens without a store, without a selection, or while the action is disabled.
    if (!store || ids.isEmpty() || !ActionDelAccount->isEnabled())
        return;
    if (ask(QMessageBox::Question, QStringLiteral("Удаление точек учета"),
            QStringLiteral("Все данные для выбраных точек учета будут удалены. Продолжить?"),
            QMessageBox::Ok | QMessageBox::Cancel)
        != QMessageBox::Ok)
        return;
    std::unique_ptr<QProgressDialog> progress;
    // A progress dialog is made only when the ids need more than one chunk. It is window-modal and
    // appears only if the work lasts beyond 300 ms.
    if (ids.size() > pointlist::DeleteChunk) {
        progress = std::make_unique<QProgressDialog>(QStringLiteral("Удаление точек учета"), QStringLiteral("Отмена"),
                                                     0, int(ids.size()), this);
        progress->setWindowTitle(QStringLiteral("Удаление точек учета"));
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(300);
    }
    // Ids are deleted DeleteChunk at a time. Cancel is checked before each chunk, and chunks
    // already deleted stay deleted. The first failing chunk ends the loop with a warning.
    for (int start = 0; start < ids.size(); start += pointlist::DeleteChunk) {
        if (progress && progress->wasCanceled())
            break;
        QString error;
        if (!pointlist::DeletePoints(*store, ids.mid(start, pointlist::DeleteChunk), &error)) {
            message(QStringLiteral("Предупреждение"), error);
            break;
        }
        if (progress)
            progress->setValue(int(std::min<qsizetype>(start + pointlist::DeleteChunk, ids.size())));
    }
    // The dialog is closed before the list reloads. The plan's marks are then reread, since
    // deleted points may have had marks.
    progress.reset();
    LoadAccount(false);
    if (PlanView->HasPlan())
        PlanView->LoadClasure();
}

void TFormMain::ActionRefreshExecute()
{
    // Houses are cleared because the street combo is refilled, which drops any street choice.
    ComboHouse->clear();
    LoadCombo(QStringLiteral("SELECT DISTINCT(street) FROM account\nORDER BY street"), ComboStreet, true);
    LoadCombo(QStringLiteral("SELECT DISTINCT(trans_station) FROM account\nORDER BY trans_station"), ComboTp, true);
    // When Tp has a real entry, the first one after "для всех" is preselected, so the list starts
    // filtered by it.
    if (ComboTp->count() > 1)
        ComboTp->setCurrentIndex(1);
    LoadCombo(QStringLiteral("SELECT DISTINCT(route) FROM account\nORDER BY route"), ComboRoute, true);
    QString error;
    // A plan is loaded only when the reread names leave a current entry in the combo.
    PlanView->SetPlanNames(m_planSource->ReadPlanNames(&error));
    if (PlanView->ComboPlan->count() > 0 && PlanView->ComboPlan->currentIndex() >= 0)
        LoadPlanFromDb();
    LoadAccount(false);
}

void TFormMain::ActionPointExecute()
{
    const auto selected = ListAccount->selectedItems();
    // Exactly one selected row is needed, and the action must be enabled.
    if (selected.size() != 1 || !ActionPoint->isEnabled())
        return;
    // The point form gets the account id before Prepare, and Prepare gets the row's address cell.
    FormPoint->account_id = GetIdAccountItem(selected.first());
    FormPoint->Prepare(selected.first()->text(0));
    // Only an accepted dialog with a plan shown rereads marks, bearings and row icons.
    if (execDialog(FormPoint) == QDialog::Accepted && PlanView->HasPlan()) {
        PlanView->LoadClasure();
        planLoaded();
    }
}

void TFormMain::ActionViewExecute()
{
    polvane::Store *store = polvane::Store::current();
    const auto selected = ListAccount->selectedItems();
    if (!store || selected.size() != 1 || !ActionView->isEnabled())
        return;
    const int account_id = GetIdAccountItem(selected.first());
    QStringList plans;
    // Names of all plans that have a mark (clasure) for this account's point, sorted by name. Only
    // the name column is kept.
    const bool ok = store->forEach(QStringLiteral("SELECT map.plan_id,map.name FROM map,clasure,account\n"
                                                  "WHERE map.plan_id = clasure.plan_id\n"
                                                  "AND clasure.point_id = account.point_id\n"
                                                  "AND account.account_id = :account_id\n"
                                                  "ORDER BY map.name"),
                                   {{QStringLiteral("account_id"), account_id}}, [&](const polvane::StoreRow &row) {
                                       plans << row.value(1).toString();
                                       return true;
                                   });
    if (!ok) {
        message(QStringLiteral("Ошибка"), store->lastError());
        return;
    }
    // An account marked on no plan leaves the view unchanged.
    if (plans.isEmpty())
        return;
    QString chosen = plans.first();
    // With several plans the operator picks one; cancelling or an empty choice stops here.
    if (plans.size() > 1) {
        FormSelMap->SetNames(plans);
        if (execDialog(FormSelMap) != QDialog::Accepted || FormSelMap->Chosen().isEmpty())
            return;
        chosen = FormSelMap->Chosen();
    }
    // The chosen plan must be in the combo. Leaving a changed drawing for another plan needs
    // CheckModified's consent.
    const int index = PlanView->ComboPlan->findText(chosen);
    if (index < 0)
        return;
    if (chosen != m_shownPlan && !CheckModified())
        return;
    PlanView->ComboPlan->setCurrentIndex(index);
    // The view's own loader is called directly, because the change check was already done above.
    if (!PlanView->LoadPlanFromDb())
        return;
    // The first mark of this account on the loaded plan, or -1 if there is none. That value goes
    // unchanged to CenterOnMark and BlinkMark.
    int mark = -1;
    const auto &abouts = PlanView->abouts();
    for (int i = 0; i < abouts.size() && mark < 0; ++i) {
        if (abouts[i].account_id == account_id)
            mark = i;
    }
    PlanView->CenterOnMark(mark);
    PlanView->BlinkMark(mark);
}

void TFormMain::ActionColumnsExecute()
{
    FormSelColumn->SetMask(m_columns);
    if (execDialog(FormSelColumn) != QDialog::Accepted)
        return;
    // The accepted mask is normalized like SetColumns does, and the list is rebuilt with new
    // columns.
    m_columns = pointlist::NormalizeColumns(FormSelColumn->Mask());
    LoadAccount(true);
}

// ---------------------------------------------------------------- restricted mode

void TFormMain::SetLimited(bool limited)
{
    // Limited mode hides the menus, menu bar, control and plan panels and the left page, and shows
    // LabelLimited and Button1. UpdateActions then reapplies the action rules under the new flag.
    f_limited = limited;
    for (QMenu *m : std::as_const(Menus))
        m->menuAction()->setVisible(!limited);
    menuBar()->setVisible(!limited);
    PanelCtrl->setVisible(!limited);
    PanelPlan->setVisible(!limited);
    PageLeft->setVisible(!limited);
    LabelLimited->setVisible(limited);
    Button1->setVisible(limited);
    UpdateActions();
}

void TFormMain::ActionLimitedExecute()
{
    polvane::Store *store = polvane::Store::current();
    // Locking needs a store and a window that is not already limited.
    if (!store || f_limited)
        return;
    // The password must be entered twice, and the two entries must match. Cancelling either prompt
    // stops without a message.
    const auto password = askPassword(QStringLiteral("Введите пароль разблокировки"));
    if (!password)
        return;
    const auto again = askPassword(QStringLiteral("Повторите пароль разблокировки"));
    if (!again)
        return;
    if (*again != *password) {
        message(QStringLiteral("Режим ограниченной функциональности"), QStringLiteral("Пароли не совпадают."));
        return;
    }
    // The password and iteration count are copied into the lambda, so the worker thread reads no
    // member of the window.
    const int iterations = m_hooks.lockIterations;
    const QString pass = *password;
    // The lock is computed on another thread. An empty result stops with a warning and leaves the
    // mode unchanged.
    const auto lock = offGuiThread(this, [pass, iterations] { return polvane::restricted::MakeLock(pass, iterations); });
    if (!lock) {
        message(QStringLiteral("Предупреждение"), QStringLiteral("Не удалось вычислить ключ пароля."));
        return;
    }
    QString error;
    // The window becomes limited only after the lock text is written to the store.
    if (!polvane::restricted::WriteLock(*store, polvane::restricted::FormatLockText(*lock), &error)) {
        message(QStringLiteral("Предупреждение"), error);
        return;
    }
    SetLimited(true);
}

void TFormMain::ActionDeLimitExecute()
{
    polvane::Store *store = polvane::Store::current();
    // Unlocking needs a store and a window that is currently limited.
    if (!store || !f_limited)
        return;
    const auto password = askPassword(QStringLiteral("Пароль разблокировки"));
    if (!password)
        return;
    // Checked against the row as stored now, not as read at start.
    bool ok = false;
    // ok false means the read itself failed. An empty result with ok true means no lock row
    // exists.
    const auto stored = polvane::restricted::ReadLock(*store, &ok);
    if (!ok) {
        message(QStringLiteral("Предупреждение"), store->lastError());
        return;
    }
    if (!stored) {
        SetLimited(false); // lifted elsewhere meanwhile
        return;
    }
    // Only a lock of kind Digest can be checked against a password; any other kind is refused with
    // instructions.
    if (polvane::restricted::ParseLockText(*stored).kind != polvane::restricted::LockKind::Digest) {
        message(QStringLiteral("Режим ограниченной функциональности"),
                QStringLiteral("Пароль блокировки записан в старом или неизвестном виде и не может быть проверен. "
                               "Задайте новый пароль командой polvane-migrator --relock."));
        return;
    }
    const QString text = *stored;
    const QString pass = *password;
    // Verification runs off the window's thread on copies of the stored text and the password.
    const bool right = offGuiThread(this, [text, pass] { return polvane::restricted::VerifyLock(text, pass); });
    if (!right)
        return; // a wrong password changes nothing
    QString error;
    // The lock row is removed before the window leaves limited mode; if removal fails the window
    // stays limited.
    if (!polvane::restricted::RemoveLock(*store, &error)) {
        message(QStringLiteral("Предупреждение"), error);
        return;
    }
    SetLimited(false);
}

} // namespace registrar
