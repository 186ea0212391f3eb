/*
 * Builds and runs the balance-group dialog: the points on the left, and on the right the group
 * list above two member panels (balance side and consumer side), each with its own ratio spin box.
 * Every edit goes straight to the store through the balance functions, and the affected lists are
 * then reloaded rather than patched. Reload fills the points and calls loadGroups, which refills
 * the groups and calls loadSides, which fills both panels only when exactly one group is selected.
 * UpdateActions runs after each selection change so the add and remove actions follow the
 * selection, and store errors reach the operator through fail and the message hook.
 */
#include "registrar/balance/formbalance.h"

#include "common/lists/reportlist.h"
#include "common/vocab/colors.h"

#include <QAction>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSpinBox>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

namespace registrar {

using namespace balance;

namespace {

// Only the Base role changes, which is the background of the list. The colour goes through
// TintColor with just the third offset set. The three lists use -8, -4 and -10, so their
// backgrounds differ.
void tintBase(QWidget *w, int blue)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Base, polvane::TintColor(p.color(QPalette::Base), 0, 0, blue));
    w->setPalette(p);
}

// Each row keeps its account id in column 0 under Qt::UserRole, as Reload and loadSides set it, so
// this returns account ids. They come in the order of selectedItems.
QVector<int> selectedIds(const polvane::ReportList *list)
{
    QVector<int> ids;
    for (const QTreeWidgetItem *item : list->selectedItems())
        ids << item->data(0, Qt::UserRole).toInt();
    return ids;
}

} // namespace

// The actions are created before the menus, the context menus and the side toolbars. Each QAction
// is one object shown in several places, so enabling or disabling it in UpdateActions changes
// every place at once.
TFormBalance::TFormBalance(polvane::Store &store, Hooks hooks, QWidget *parent)
    : QDialog(parent), m_store(store), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("FormBalance"));
    setWindowTitle(QStringLiteral("Счетчики баланса"));
    resize(900, 560);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);

    // With an empty hint the tooltip falls back to the caption, as for "Выход". The status tip
    // copies whichever tooltip was set.
    const auto action = [this](const QString &caption, const QString &hint) {
        auto *a = new QAction(caption, this);
        a->setToolTip(hint.isEmpty() ? caption : hint);
        a->setStatusTip(a->toolTip());
        return a;
    };
    ActionCreate = action(QStringLiteral("Создать"), QStringLiteral("Создать баланс"));
    ActionDelete = action(QStringLiteral("Удалить"), QStringLiteral("Удалить баланс"));
    ActionExit = action(QStringLiteral("Выход"), {});
    ActionAddMaster = action(QStringLiteral("Добавить"), QStringLiteral("Добавить счетчики баланса"));
    ActionDelMaster = action(QStringLiteral("Удалить"), QStringLiteral("Удалить счетчики баланса"));
    ActionAddSlave = action(QStringLiteral("Добавить"), QStringLiteral("Добавить счетчики потребителей"));
    ActionDelSlave = action(QStringLiteral("Удалить"), QStringLiteral("Удалить счетчики потребителей"));

    auto *bar = new QMenuBar(this);
    QMenu *m = bar->addMenu(QStringLiteral("Балансы"));
    m->addActions({ActionCreate, ActionDelete});
    m->addSeparator();
    m->addAction(ActionExit);
    bar->addMenu(QStringLiteral("Счетчики баланса"))->addActions({ActionAddMaster, ActionDelMaster});
    bar->addMenu(QStringLiteral("Счетчики потребителей"))->addActions({ActionAddSlave, ActionDelSlave});
    layout->setMenuBar(bar);

    auto *split = new QSplitter(Qt::Horizontal, this);
    ListAccount = new polvane::ReportList(split);
    ListAccount->setObjectName(QStringLiteral("ListAccount"));
    ListAccount->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListAccount->SetColumns({{QStringLiteral("Точка учета"), polvane::SortAddress, 220},
                             {QStringLiteral("ТП"), polvane::SortText, 60}});
    tintBase(ListAccount, -8);

    auto *right = new QSplitter(Qt::Vertical, split);
    auto *groups = new QWidget;
    auto *gl = new QVBoxLayout(groups);
    gl->setContentsMargins(0, 0, 0, 0);
    ListBalance = new QListWidget(groups);
    ListBalance->setObjectName(QStringLiteral("ListBalance"));
    ListBalance->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Double-click or the edit key opens the item editor. Committing it raises itemChanged, which
    // groupEdited turns into a rename in the store.
    ListBalance->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    ListBalance->setContextMenuPolicy(Qt::ActionsContextMenu);
    ListBalance->addActions({ActionCreate, ActionDelete});
    tintBase(ListBalance, -4);
    StatusBalance = new QLabel(groups);
    gl->addWidget(ListBalance);
    gl->addWidget(StatusBalance);
    right->addWidget(groups);
    // buildSide assigns ListMaster, ListSlave and their spin boxes and labels. It must therefore
    // run before the connect calls below that use ListMaster and ListSlave.
    right->addWidget(buildSide(true));
    right->addWidget(buildSide(false));
    split->setSizes({420, 480});
    layout->addWidget(split);

    connect(ActionCreate, &QAction::triggered, this, &TFormBalance::ActionCreateExecute);
    connect(ActionDelete, &QAction::triggered, this, &TFormBalance::ActionDeleteExecute);
    connect(ActionExit, &QAction::triggered, this, &QDialog::reject);
    connect(ActionAddMaster, &QAction::triggered, this, [this] { AddExecute(true); });
    connect(ActionAddSlave, &QAction::triggered, this, [this] { AddExecute(false); });
    connect(ActionDelMaster, &QAction::triggered, this, [this] { RemoveExecute(true); });
    connect(ActionDelSlave, &QAction::triggered, this, [this] { RemoveExecute(false); });
    connect(ListAccount, &QTreeWidget::itemSelectionChanged, this, &TFormBalance::UpdateActions);
    connect(ListMaster, &QTreeWidget::itemSelectionChanged, this, &TFormBalance::UpdateActions);
    connect(ListSlave, &QTreeWidget::itemSelectionChanged, this, &TFormBalance::UpdateActions);
    // A change of group selection refills both sides first, then updates the actions.
    // UpdateActions reads the side lists' selection, which the refill clears.
    connect(ListBalance, &QListWidget::itemSelectionChanged, this, [this] {
        loadSides();
        UpdateActions();
    });
    connect(ListBalance, &QListWidget::itemChanged, this, &TFormBalance::groupEdited);
    // The first fill happens here. Reload stays public so the caller can refresh the dialog again
    // later.
    Reload();
}

// One builder serves both sides. The side's toolbar and context menu get only that side's add and
// remove actions, and the ternary assignments at the end store the new widgets into the matching
// members.
QWidget *TFormBalance::buildSide(bool master)
{
    auto *panel = new QWidget(this);
    auto *l = new QVBoxLayout(panel);
    l->setContentsMargins(0, 0, 0, 0);
    auto *tools = new QToolBar(panel);
    tools->addActions(master ? QList<QAction *>{ActionAddMaster, ActionDelMaster}
                             : QList<QAction *>{ActionAddSlave, ActionDelSlave});
    tools->addSeparator();
    tools->addWidget(new QLabel(QStringLiteral("Коэфф. транс. "), tools));
    auto *spin = new QSpinBox(tools);
    // The range is 1..65535. The spin value becomes the koeff of the points added by AddExecute;
    // rows already in the group keep theirs.
    spin->setRange(MinRatio, MaxRatio);
    spin->setValue(1);
    tools->addWidget(spin);
    auto *list = new polvane::ReportList(panel);
    list->setObjectName(master ? QStringLiteral("ListMaster") : QStringLiteral("ListSlave"));
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->SetColumns({{QStringLiteral("Точка учета"), polvane::SortAddress, 260}, {QStringLiteral("КТ"), polvane::SortInteger, 60}});
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
    list->addActions(master ? QList<QAction *>{ActionAddMaster, ActionDelMaster}
                            : QList<QAction *>{ActionAddSlave, ActionDelSlave});
    tintBase(list, -10);
    auto *status = new QLabel(panel);
    l->addWidget(tools);
    l->addWidget(list);
    l->addWidget(status);
    (master ? ListMaster : ListSlave) = list;
    (master ? SpinMaster : SpinSlave) = spin;
    (master ? StatusMaster : StatusSlave) = status;
    return panel;
}

// Nothing is shown when the hook is unset or the error is empty. CreateGroup and RenameGroup leave
// the error empty when they refuse a name without a store failure, so those refusals stay silent.
void TFormBalance::fail(const QString &error)
{
    if (m_hooks.message && !error.isEmpty())
        m_hooks.message(this, QStringLiteral("Ошибка"), error);
}

// If loading fails, fail reports it and value_or gives an empty vector. The list is then left
// cleared rather than stale.
void TFormBalance::Reload()
{
    QString error;
    ListAccount->clear();
    const auto points = LoadPoints(m_store, &error);
    if (!points)
        fail(error);
    for (const Point &p : points.value_or(QVector<Point>())) {
        QTreeWidgetItem *item = ListAccount->AddRow({p.address, p.station, QString::number(p.accountId)});
        item->setData(0, Qt::UserRole, p.accountId);
    }
    ListAccount->SortListView();
    loadGroups();
}

// m_filling must be on while the items are cleared and added. Setting flags on an item already in
// the list emits itemChanged, and without the guard groupEdited would try to rename every group as
// it loads.
void TFormBalance::loadGroups()
{
    QString error;
    const auto groups = LoadGroups(m_store, &error);
    if (!groups)
        fail(error);
    m_filling = true;
    ListBalance->clear();
    for (const Group &g : groups.value_or(QVector<Group>())) {
        auto *item = new QListWidgetItem(g.name, ListBalance);
        item->setData(Qt::UserRole, g.id);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    m_filling = false;
    StatusBalance->setText(QStringLiteral(" Балансы: %1").arg(ListBalance->count()));
    // Clearing ListBalance drops its selection, so this call empties both sides until a group is
    // picked again.
    loadSides();
    UpdateActions();
}

// With zero or several groups selected, both sides stay empty. With exactly one, each member goes
// to the balance or consumer list by its master flag and shows its address and koeff.
void TFormBalance::loadSides()
{
    ListMaster->clear();
    ListSlave->clear();
    const QVector<int> groups = selectedGroups();
    if (groups.size() == 1) {
        QString error;
        const auto members = LoadMembers(m_store, groups.first(), &error);
        if (!members)
            fail(error);
        for (const Member &m : members.value_or(QVector<Member>())) {
            QTreeWidgetItem *item = (m.master ? ListMaster : ListSlave)
                                        ->AddRow({m.address, QString::number(m.koeff), QString::number(m.accountId)});
            item->setData(0, Qt::UserRole, m.accountId);
        }
    }
    ListMaster->SortListView();
    ListSlave->SortListView();
    StatusMaster->setText(QStringLiteral(" Счетчики баланса: %1").arg(ListMaster->topLevelItemCount()));
    StatusSlave->setText(QStringLiteral(" Счетчики потребителей: %1").arg(ListSlave->topLevelItemCount()));
}

// Items are walked in list order, so the ids come in display order, not in the order they were
// clicked.
QVector<int> TFormBalance::selectedGroups() const
{
    QVector<int> ids;
    for (int i = 0; i < ListBalance->count(); ++i) {
        if (ListBalance->item(i)->isSelected())
            ids << ListBalance->item(i)->data(Qt::UserRole).toInt();
    }
    return ids;
}

QVector<int> TFormBalance::selectedAccounts() const
{
    return selectedIds(ListAccount);
}

// Adding needs exactly one selected group and at least one selected point. Removing needs only a
// selection in that side's list, because the sides are filled only when one group is selected. For
// example, with two groups selected Delete is enabled and both Add actions are disabled.
void TFormBalance::UpdateActions()
{
    const int groups = int(selectedGroups().size());
    const bool one = groups == 1 && !ListAccount->selectedItems().isEmpty();
    ActionDelete->setEnabled(groups >= 1);
    ActionAddMaster->setEnabled(one);
    ActionAddSlave->setEnabled(one);
    ActionDelMaster->setEnabled(!ListMaster->selectedItems().isEmpty());
    ActionDelSlave->setEnabled(!ListSlave->selectedItems().isEmpty());
}

// When the input hook is set it replaces QInputDialog, and nullopt means cancelled. A cancelled
// dialog leaves name unset and nothing happens. An empty entered name is still passed to
// CreateGroup, which refuses it.
void TFormBalance::ActionCreateExecute()
{
    std::optional<QString> name;
    if (m_hooks.input) {
        name = m_hooks.input(QStringLiteral("Создание баланса"), QStringLiteral("Название"));
    } else {
        bool ok = false;
        const QString text = QInputDialog::getText(this, QStringLiteral("Создание баланса"), QStringLiteral("Название"),
                                                   QLineEdit::Normal, QString(), &ok);
        if (ok)
            name = text;
    }
    if (!name)
        return;
    QString error;
    const auto id = CreateGroup(m_store, *name, &error);
    if (!id) {
        fail(error);
        return;
    }
    setWindowTitle(*name);
    // After the reload only the new id's item is selected. Each setSelected fires the selection
    // handler, so the sides load for the new group.
    loadGroups();
    for (int i = 0; i < ListBalance->count(); ++i)
        ListBalance->item(i)->setSelected(ListBalance->item(i)->data(Qt::UserRole).toInt() == *id);
}

// A rename goes to the store as soon as the edit is committed. On refusal, for example an empty
// name, loadGroups puts the stored caption back.
void TFormBalance::groupEdited(QListWidgetItem *item)
{
    if (m_filling)
        return;
    const int id = item->data(Qt::UserRole).toInt();
    QString error;
    if (!RenameGroup(m_store, id, item->text(), &error)) {
        fail(error);
        loadGroups(); // the old caption comes back
    }
}

// Confirmation is asked when several groups are selected, or when the one selected group has
// members on either side. Deleting one empty group needs none. With three groups the question
// reads "… удаление 3 балансов?".
void TFormBalance::ActionDeleteExecute()
{
    const QVector<int> groups = selectedGroups();
    if (groups.isEmpty())
        return;
    QString question;
    if (groups.size() > 1)
        question = QStringLiteral("Вы подтверждаете удаление %1 балансов?").arg(groups.size());
    else if (ListMaster->topLevelItemCount() + ListSlave->topLevelItemCount() > 0)
        question = QStringLiteral("Вы подтверждаете удаление баланса \"%1\"?").arg(ListBalance->selectedItems().first()->text());
    if (!question.isEmpty()
        && polvane::AskOperator(m_hooks.ask, this, QMessageBox::Question, QStringLiteral("Удаление баланса"), question,
                                QMessageBox::Ok | QMessageBox::Cancel)
            != QMessageBox::Ok)
        return;
    QString error;
    if (!DeleteGroups(m_store, groups, &error))
        fail(error);
    // The list reloads even after a failed delete, so it shows what the store holds.
    loadGroups();
}

// optional<int> tests true whenever it holds a value, so only a store error (nullopt) reaches
// fail. A result of 0 points added, because all were already in the group, is not an error.
void TFormBalance::AddExecute(bool master)
{
    const QVector<int> groups = selectedGroups();
    if (groups.size() != 1)
        return;
    QString error;
    if (!AddMembers(m_store, groups.first(), selectedAccounts(), (master ? SpinMaster : SpinSlave)->value(), master,
                    &error))
        fail(error);
    loadSides();
    UpdateActions();
}

// The ids come from the chosen side's selection, but RemoveMembers takes those points out of both
// sides of the group.
void TFormBalance::RemoveExecute(bool master)
{
    const QVector<int> groups = selectedGroups();
    if (groups.size() != 1)
        return;
    QString error;
    if (!RemoveMembers(m_store, groups.first(), selectedIds(master ? ListMaster : ListSlave), &error))
        fail(error);
    loadSides();
    UpdateActions();
}

} // namespace registrar
