// The point and meter dialogs of the main window: "Добавить", "Изменить"
// and "Таблица типов счетчиков".
#include "registrar/formmain.h"

#include "common/lists/reportlist.h"
#include "registrar/accounts/accountstore.h"
#include "registrar/accounts/formaboutcounter.h"
#include "registrar/accounts/formaccount.h"
#include "registrar/accounts/formcounter.h"
#include "registrar/accounts/formreporttype.h"
#include "registrar/accounts/reporttypes.h"

#include <QAction>
#include <QComboBox>
#include <QPointer>

namespace registrar {

namespace {

// Copies the combo's item texts from index 1 on, so the first entry is dropped; a combo with zero
// or one item gives an empty list. The street, TP and route choices are handed to the point form
// this way.
QStringList entriesWithoutAll(const QComboBox *combo)
{
    QStringList out;
    for (int i = 1; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

} // namespace

// Builds the three point and meter dialogs once and gives them one shared set of hooks: the
// message, ask and exec hooks come from m_hooks, and showReportTypes opens the meter type table
// over whichever dialog asks for it.
void TFormMain::bindAccountActions()
{
    // A damaged designations file is said once with the start-up notices.
    QStringList notices;
    // Any notices Shared adds to the list are appended to list_info.
    accounts::ReportTypeTable::Shared(&notices);
    list_info << notices;
    accounts::DialogHooks hooks;
    hooks.message = m_hooks.message;
    hooks.ask = m_hooks.ask;
    hooks.exec = m_hooks.exec;
    hooks.showReportTypes = [this](QDialog *opener) { ShowReportTypes(opener); };
    // Construction order is fixed by the constructors: the counter form takes the about-counter
    // form and the point form takes the counter form.
    FormAboutCounter = new accounts::TFormAboutCounter(this);
    FormCounter = new accounts::TFormCounter(FormAboutCounter, this);
    FormAccount = new accounts::TFormAccount(FormCounter, this);
    FormAboutCounter->SetHooks(hooks);
    FormCounter->SetHooks(hooks);
    FormAccount->SetHooks(hooks);
    connect(ActionAddAccount, &QAction::triggered, this, &TFormMain::ActionAddAccountExecute);
    connect(ActionUpdAccount, &QAction::triggered, this, &TFormMain::ActionUpdAccountExecute);
    connect(ActionReportType, &QAction::triggered, this, &TFormMain::ActionReportTypeExecute);
}

void TFormMain::ActionAddAccountExecute()
{
    if (!ActionAddAccount->isEnabled())
        return;
    // Zero marks the add case; ActionUpdAccountExecute puts the selected item's id here instead.
    FormAccount->account_id = 0;
    FormAccount->Prepare(entriesWithoutAll(ComboStreet), entriesWithoutAll(ComboTp), entriesWithoutAll(ComboRoute));
    // The list is reloaded when the dialog is accepted or when the form reports saved(), so a save
    // followed by closing the dialog still refreshes the list.
    if (execDialog(FormAccount) == QDialog::Accepted || FormAccount->saved())
        LoadAccount(false);
}

void TFormMain::ActionUpdAccountExecute()
{
    const auto selected = ListAccount->selectedItems();
    // Editing works on exactly one selected row; none or several rows do nothing.
    if (selected.size() != 1 || !ActionUpdAccount->isEnabled())
        return;
    FormAccount->account_id = GetIdAccountItem(selected.first());
    FormAccount->Prepare(entriesWithoutAll(ComboStreet), entriesWithoutAll(ComboTp), entriesWithoutAll(ComboRoute));
    // Meters linked from inside count as a change even after "Отмена".
    execDialog(FormAccount);
    LoadAccount(false);
}

void TFormMain::ActionReportTypeExecute()
{
    ShowReportTypes(nullptr);
}

// The table form is created on first use and then reused. A null opener puts it under the main
// window.
void TFormMain::ShowReportTypes(QDialog *opener)
{
    // With no current store the table is opened with empty name and code lists.
    polvane::Store *store = polvane::Store::current();
    if (!FormReportType)
        FormReportType = new accounts::TFormReportType(this);
    // A modal dialog blocks every window but its own children: the table
    // moves under the dialog that asks for it, so both stay usable.
    QWidget *owner = opener ? static_cast<QWidget *>(opener) : this;
    // setParent hides the widget and can move it, so the old geometry is saved and restored, and
    // show() below makes it visible again.
    if (FormReportType->parentWidget() != owner) {
        const QRect geometry = FormReportType->geometry();
        FormReportType->setParent(owner, Qt::Dialog);
        FormReportType->setGeometry(geometry);
    }
    QStringList names;
    QList<int> codes;
    if (store) {
        // names and codes are filled side by side, so index i in both lists describes the same
        // meter type.
        for (const accounts::MeterType &t : accounts::TypeOffer(*store)) {
            names << t.name;
            codes << t.type_id;
        }
    }
    FormReportType->Init(names, codes);
    FormReportType->show();
    // raise and activateWindow bring a table that is already open to the front.
    FormReportType->raise();
    FormReportType->activateWindow();
}

} // namespace registrar
