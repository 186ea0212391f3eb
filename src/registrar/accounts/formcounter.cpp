/*
 * Builds and drives the meter link dialog: an address panel, a MeterList with its password box,
 * and a column of buttons that context-menu actions mirror. Prepare fills the list from the
 * caller's meters and masks the passwords. Every selection change reruns UpdateButtons, so Edit
 * needs exactly one selected row and Delete at least one. Add and Edit both reuse the one
 * TFormAboutCounter: they set its unit_id and link_account, call its Prepare, run it through
 * ExecDialog and, on acceptance, write its Result into the list. Delete first unlinks in the store
 * and removes rows only after that succeeds.
 */
#include "registrar/accounts/formcounter.h"

#include "registrar/accounts/formaboutcounter.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace registrar::accounts {

TFormCounter::TFormCounter(TFormAboutCounter *about, QWidget *parent) : QDialog(parent), m_about(about)
{
    setObjectName(QStringLiteral("FormCounter"));
    setWindowTitle(QStringLiteral("Привязка счетчиков"));
    resize(520, 320);
    auto *v = new QVBoxLayout(this);
    PanelAddress = new QLabel(this);
    PanelAddress->setObjectName(QStringLiteral("PanelAddress"));
    PanelAddress->setFrameShape(QFrame::Panel);
    PanelAddress->setFrameShadow(QFrame::Sunken);
    v->addWidget(PanelAddress);
    auto *h = new QHBoxLayout;
    auto *left = new QVBoxLayout;
    ListUnit = new MeterList(this);
    ListUnit->setSelectionMode(QAbstractItemView::ExtendedSelection);
    left->addWidget(ListUnit, 1);
    left->addWidget(ListUnit->CheckShowPasswords);
    h->addLayout(left, 1);
    auto *buttons = new QVBoxLayout;
    BtnAdd = new QPushButton(QStringLiteral("Добавить"), this);
    BtnEdit = new QPushButton(QStringLiteral("Изменить"), this);
    BtnDelete = new QPushButton(QStringLiteral("Удалить"), this);
    BtnReportType = new QPushButton(QStringLiteral("Таблица типов"), this);
    BtnExit = new QPushButton(QStringLiteral("Выход"), this);
    // BtnExit is left out of this loop, so only the four action buttons lose the auto-default
    // behaviour Qt gives push buttons inside a QDialog.
    for (QPushButton *b : {BtnAdd, BtnEdit, BtnDelete, BtnReportType}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    buttons->addWidget(BtnExit);
    h->addLayout(buttons);
    v->addLayout(h);

    // The actions copy the button captions and are connected to the same slots below, so the
    // context menu and the buttons do the same work; UpdateButtons enables both sets in step.
    ActionAdd = new QAction(BtnAdd->text(), this);
    ActionEdit = new QAction(BtnEdit->text(), this);
    ActionDelete = new QAction(BtnDelete->text(), this);
    ListUnit->setContextMenuPolicy(Qt::ActionsContextMenu);
    ListUnit->addActions({ActionAdd, ActionEdit, ActionDelete});

    // The dialog background loses 6% of its blue and the list's base colour 8%.
    Tint(this, 6);
    Tint(ListUnit, 8, true);

    connect(BtnAdd, &QPushButton::clicked, this, &TFormCounter::BtnAddClick);
    connect(BtnEdit, &QPushButton::clicked, this, &TFormCounter::BtnEditClick);
    connect(BtnDelete, &QPushButton::clicked, this, &TFormCounter::BtnDeleteClick);
    connect(ActionAdd, &QAction::triggered, this, &TFormCounter::BtnAddClick);
    connect(ActionEdit, &QAction::triggered, this, &TFormCounter::BtnEditClick);
    connect(ActionDelete, &QAction::triggered, this, &TFormCounter::BtnDeleteClick);
    connect(BtnExit, &QPushButton::clicked, this, &QDialog::accept);
    // Without a showReportTypes hook this button does nothing.
    connect(BtnReportType, &QPushButton::clicked, this, [this] {
        if (m_hooks.showReportTypes)
            m_hooks.showReportTypes(this);
    });
    connect(ListUnit, &QTreeWidget::itemSelectionChanged, this, &TFormCounter::UpdateButtons);
    // Enter and a double click run "Изменить".
    connect(ListUnit, &QTreeWidget::itemActivated, this, [this] {
        if (BtnEdit->isEnabled())
            BtnEditClick();
    });
}

void TFormCounter::Prepare(const QString &address, const QVector<Meter> &meters)
{
    PanelAddress->setText(address);
    ListUnit->SetMeters(meters);
    // Resets "Показать пароли" on every opening, so passwords revealed during an earlier opening
    // start masked again.
    ListUnit->HidePasswords();
    UpdateButtons();
}

void TFormCounter::UpdateButtons()
{
    // For example, n = 0 enables only Add, n = 1 enables all three, and n = 3 enables Add and
    // Delete.
    const int n = ListUnit->selectedItems().size();
    BtnAdd->setEnabled(true);
    BtnEdit->setEnabled(n == 1);
    BtnDelete->setEnabled(n >= 1);
    ActionAdd->setEnabled(true);
    ActionEdit->setEnabled(n == 1);
    ActionDelete->setEnabled(n >= 1);
}

void TFormCounter::BtnAddClick()
{
    // An addition passes unit_id 0 and this point's account_id as link_account; Edit passes the
    // opposite pair, the meter's unit_id and a link_account of 0.
    m_about->unit_id = 0;
    m_about->link_account = account_id;
    m_about->Prepare();
    // A rejected dialog leaves the list unchanged.
    if (ExecDialog(m_hooks, m_about) != QDialog::Accepted)
        return;
    ListUnit->AddMeter(m_about->Result());
    UpdateButtons();
}

void TFormCounter::BtnEditClick()
{
    const auto selected = ListUnit->selectedItems();
    if (selected.size() != 1)
        return;
    QTreeWidgetItem *item = selected.first();
    const Meter before = MeterList::MeterOf(item);
    m_about->unit_id = before.unit_id;
    m_about->link_account = 0;
    m_about->Prepare();
    if (ExecDialog(m_hooks, m_about) != QDialog::Accepted)
        return;
    Meter after = m_about->Result();
    // Number and type are taken from the row, not from Result, so an edit never changes those two
    // columns.
    after.number = before.number;
    after.type_name = before.type_name;
    ListUnit->UpdateMeter(item, after);
}

void TFormCounter::BtnDeleteClick()
{
    const auto selected = ListUnit->selectedItems();
    // The store comes from the hook, which by default returns Store::current(); with no store the
    // click does nothing.
    polvane::Store *store = m_hooks.store();
    if (selected.isEmpty() || !store)
        return;
    // Any answer other than Ok stops here, before the store is touched.
    if (polvane::AskOperator(m_hooks.ask, this, QMessageBox::Question, QStringLiteral("Удаление счетчиков"),
                             QStringLiteral("Счетчик будет больше не связан с этой точкой учета. Продолжить?"),
                             QMessageBox::Ok | QMessageBox::Cancel)
        != QMessageBox::Ok)
        return;
    QVector<int> ids;
    for (const QTreeWidgetItem *item : selected)
        ids << MeterList::MeterOf(item).unit_id;
    QString error;
    // All selected meters are unlinked in one call; on failure the store's error text is shown and
    // every row stays.
    if (!UnlinkMeters(*store, ids, &error)) {
        m_hooks.message(this, QStringLiteral("Предупреждение"), error);
        return;
    }
    // Deleting a QTreeWidgetItem takes it out of the tree. This runs only after a successful
    // unlink, so the list keeps matching the store.
    for (QTreeWidgetItem *item : selected)
        delete item;
    UpdateButtons();
}

} // namespace registrar::accounts
