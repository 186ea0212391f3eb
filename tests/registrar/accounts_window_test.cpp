/*
 * Drives the Registrar main window offscreen. It adds a point through the add action, changes
 * account 2's house through the change action, and opens the report type table. The test checks
 * that the account list grows by one, that the store holds both edits and that the table opens
 * modeless.
 */
#include "common/lists/reportlist.h"
#include "registrar/accounts/formaccount.h"
#include "registrar/accounts/formreporttype.h"
#include "registrar_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

using registrar::test::RegistrarWindowTest;

namespace {

// The fixture adds nothing to RegistrarWindowTest.
class AccountsWindowTest : public RegistrarWindowTest
{
};

TEST_P(AccountsWindowTest, AddAndChangeReloadTheListAndTheTypeTableOpens)
{
    fillStore();
    auto w = open();
    w->ComboTp->setCurrentIndex(0);
    // Loads the account list for the first substation entry, which gives the count the added point
    // is checked against.
    w->LoadAccount(false);
    const int before = w->ListAccount->topLevelItemCount();
    // Account 0 means the add action: the street Полевая is typed in. Otherwise the change action
    // on account 2 sets house 4. The dialog's own result is returned as if exec had run.
    onDialog = [&](QDialog *d) -> int {
        if (d != w->FormAccount)
            return QDialog::Rejected;
        if (w->FormAccount->account_id == 0) {
            // The street entries come from the window's filter, without "для всех".
            EXPECT_EQ(w->FormAccount->ComboStreet->findText("для всех"), -1);
            EXPECT_GE(w->FormAccount->ComboStreet->findText("Лесная"), 0);
            w->FormAccount->ComboStreet->setEditText("Полевая");
        } else {
            EXPECT_EQ(w->FormAccount->ComboStreet->currentText(), "О'Брайена");
            w->FormAccount->ComboHouse->setEditText("4");
        }
        w->FormAccount->BtnOk->click();
        return w->FormAccount->result();
    };
    w->ActionAddAccount->trigger();
    EXPECT_EQ(dialogs, QStringList{"Новая точка учета"});
    EXPECT_EQ(w->ListAccount->topLevelItemCount(), before + 1);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM account WHERE street = 'Полевая'").toInt(), 1);

    // Only account 2's row stays selected, which enables the change action.
    for (int i = 0; i < w->ListAccount->topLevelItemCount(); ++i)
        w->ListAccount->topLevelItem(i)->setSelected(w->GetIdAccountItem(w->ListAccount->topLevelItem(i)) == 2);
    ASSERT_TRUE(w->ActionUpdAccount->isEnabled());
    w->ActionUpdAccount->trigger();
    EXPECT_EQ(db->scalar("SELECT house FROM account WHERE account_id = 2").toString(), "4");
    EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();

    w->ActionReportType->trigger();
    ASSERT_TRUE(w->FormReportType);
    EXPECT_TRUE(w->FormReportType->isVisible());
    EXPECT_EQ(w->FormReportType->windowTitle(), "Таблица типов");
    EXPECT_GT(w->FormReportType->GridType->rowCount(), 10);
    // The type table opens as a visible window that is not modal.
    EXPECT_FALSE(w->FormReportType->isModal());
}

INSTANTIATE_TEST_SUITE_P(Engines, AccountsWindowTest, polvane::test::storeEngines(), polvane::test::storeEngineName);

} // namespace
