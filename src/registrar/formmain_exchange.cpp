// Registrar's main window: the exchange documents of "Управление БД".
#include "registrar/formmain.h"

#include "registrar/forms/formexport.h"
#include "registrar/forms/formimport.h"

#include <QAction>
#include <QComboBox>

namespace registrar {

namespace {

QStringList itemsOf(const QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

} // namespace

void TFormMain::bindExchange()
{
    // Both message slots of the exchange dialogs get the same message hook, and the first slot is
    // left default-constructed; every one of the five forms below gets its own copy of this value.
    const ExchangeDialogs dialogs{{}, m_hooks.message, m_hooks.message};
    FormExportOskel = new TFormExportOskel(this);
    FormExportPrell = new TFormExportPrell(this);
    FormImportPrell = new TFormImportPrell(this);
    FormImportOskel = new TFormImportOskel(this);
    FormImportTamsk = new TFormImportTamsk(this);
    FormExportOskel->dialogs = dialogs;
    FormExportPrell->dialogs = dialogs;
    FormImportPrell->dialogs = dialogs;
    FormImportOskel->dialogs = dialogs;
    FormImportTamsk->dialogs = dialogs;
    // Each menu action runs its handler below; the forms above are created once here and reused on
    // every trigger.
    connect(ActionExportOskel, &QAction::triggered, this, &TFormMain::ActionExportOskelExecute);
    connect(ActionExportPrell, &QAction::triggered, this, &TFormMain::ActionExportPrellExecute);
    connect(ActionImportPrell, &QAction::triggered, this, &TFormMain::ActionImportPrellExecute);
    connect(ActionImportOskel, &QAction::triggered, this, &TFormMain::ActionImportOskelExecute);
    connect(ActionImportTamsk, &QAction::triggered, this, &TFormMain::ActionImportTamskExecute);
}

void TFormMain::ActionExportOskelExecute()
{
    // The export form is refilled before every showing with the current entries of the street, Tp
    // and route filter combos, including their first entry. Streets added by a refresh since the
    // last export therefore appear.
    FormExportOskel->Prepare(itemsOf(ComboStreet), itemsOf(ComboTp), itemsOf(ComboRoute));
    execDialog(FormExportOskel);
}

void TFormMain::ActionExportPrellExecute()
{
    FormExportPrell->Prepare(itemsOf(ComboStreet), itemsOf(ComboTp), itemsOf(ComboRoute));
    execDialog(FormExportPrell);
}

void TFormMain::ActionImportPrellExecute()
{
    // After the Prell import, and after the Tamsk import below, the filter combos, plan names and
    // point list are reloaded whatever the dialog returned. The Oskel import reloads nothing.
    execDialog(FormImportPrell);
    ActionRefreshExecute();
}

void TFormMain::ActionImportOskelExecute()
{
    execDialog(FormImportOskel);
}

void TFormMain::ActionImportTamskExecute()
{
    execDialog(FormImportTamsk);
    ActionRefreshExecute();
}

} // namespace registrar
