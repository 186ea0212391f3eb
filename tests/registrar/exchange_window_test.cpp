/*
 * Drives the registrar main window's database exchange menu and its forms end to end, once for
 * each store engine. The fixture supplies open(), fillStore(), exec(), db and the captured dialogs
 * and messages. The tests here only set hooks, such as a form's file chooser or onDialog, and then
 * read back the UI, the written file and the store. Export and import are started through Run(),
 * and its handle is waited on before any check, so results are only inspected after the work has
 * finished.
 */
#include "dbf_writer.h"
#include "platform/settings.h"
#include "registrar/forms/exchangerun.h"
#include "registrar/forms/formexport.h"
#include "registrar/forms/formimport.h"
#include "registrar_fixture.h"

#include "common/lists/reportlist.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace registrar::test {

namespace {

using ExchangeWindowTest = RegistrarWindowTest;

TEST_P(ExchangeWindowTest, MenuOpensTheFiveWindows)
{
    fillStore();
    auto w = open();
    // Finds the menu by its title text rather than by its position; if several menus match, the
    // last one wins.
    QMenu *menu = nullptr;
    for (QMenu *m : w->Menus)
        if (m->title().contains(QStringLiteral("Управление БД")))
            menu = m;
    ASSERT_TRUE(menu);
    for (QAction *a : {w->ActionExportOskel, w->ActionExportPrell, w->ActionImportPrell, w->ActionImportOskel,
                       w->ActionImportTamsk}) {
        EXPECT_TRUE(menu->actions().contains(a));
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
        // Triggering each action must record that window's title in dialogs, in the order the
        // actions are listed.
        a->trigger();
    }
    EXPECT_EQ(dialogs, QStringList({"Экспорт конфигурации", "Экспорт данных", "Импорт конфигурации", "Импорт данных",
                                    "Импорт данных из Tamsk"}));
    // The export's filters are the main window's.
    EXPECT_EQ(w->FormExportOskel->Panel->ComboTp->count(), w->ComboTp->count());
    // The house filter starts empty even after fillStore(), while ComboTp holds as many entries as
    // the main window's.
    EXPECT_EQ(w->FormExportOskel->Panel->ComboHouse->count(), 0);
}

TEST_P(ExchangeWindowTest, CityIsSharedAndKept)
{
    auto w = open();
    auto *panel = w->FormExportOskel->Panel;
    // The city edit stays disabled until its check box is ticked.
    EXPECT_FALSE(panel->EditCity->isEnabled());
    panel->CheckCity->setChecked(true);
    panel->EditCity->setText(QStringLiteral("Город"));
    EXPECT_TRUE(panel->EditCity->isEnabled());
    // Checking the box and typing are written straight to the shared "Registrar" settings, so a
    // freshly built ExportFilterPanel starts with the same box state and text.
    const auto settings = polvane::openSettings(QStringLiteral("Registrar"));
    EXPECT_EQ(settings->value("NameCity").toString(), QStringLiteral("Город"));
    EXPECT_TRUE(settings->value("AddCity").toBool());
    ExportFilterPanel other;
    EXPECT_TRUE(other.CheckCity->isChecked());
    EXPECT_EQ(other.EditCity->text(), QStringLiteral("Город"));
}

TEST_P(ExchangeWindowTest, ExportThenImportThroughTheWindows)
{
    fillStore();
    exec("INSERT INTO metering VALUES(1,11,'2024-03-01','10:00:00',0,100.5)");
    auto w = open();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.xml"));
    auto *exportForm = w->FormExportPrell;
    // Replaces the save dialog so the export writes into the temporary directory; the chooser must
    // be asked in save mode.
    exportForm->dialogs.file = [&](QWidget *, const QString &, const QString &, bool save) {
        EXPECT_TRUE(save);
        return path;
    };
    exportForm->DateFrom->setDate(QDate(2024, 3, 1));
    exportForm->DateTo->setDate(QDate(2024, 3, 31));
    // ButtonTariff picks the tariffed readings, which the import later names in Panels[3].
    exportForm->ButtonTariff->click();
    // wait() blocks until the export ends; if no file appeared, the collected messages are printed
    // to explain why.
    exportForm->Run()->wait();
    ASSERT_TRUE(QFileInfo::exists(path)) << messages.join('\n').toStdString();
    // The exported file must not be readable by other users.
    EXPECT_FALSE(QFileInfo(path).permissions() & QFileDevice::ReadOther);

    // Emptying metering proves that the row counted afterwards came from the file.
    exec("DELETE FROM metering");
    auto *importForm = w->FormImportOskel;
    importForm->ImportFile(path);
    importForm->Run()->wait();
    // Panels[1] shows the number of imported records, here the single metering row inserted above.
    EXPECT_EQ(importForm->Panels[1]->text(), QStringLiteral("1"));
    EXPECT_EQ(importForm->Panels[3]->text(), QStringLiteral("тарифицируемые показания"));
    EXPECT_TRUE(importForm->Protocol->toPlainText().endsWith(QStringLiteral("Импорт завершен.")));
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM metering").toInt(), 1);
}

TEST_P(ExchangeWindowTest, TamskImportRefreshesThePointList)
{
    QTemporaryDir dir;
    // Writes a two-record DBF file with the given field names, types and widths; both records
    // share route R1.
    ASSERT_TRUE(polvane::test::WriteDbfFile(
        dir.filePath("route.dbf"),
        {{"PERS", 'N', 8}, {"STREET", 'C', 20}, {"HOUSE", 'C', 5}, {"NUMBER", 'N', 10}, {"CTYPE", 'N', 2},
         {"SUBSCRIBER", 'C', 20}, {"ROUTE", 'C', 10}},
        {{{"1", "Elm", "1", "7001", "1", "A", "R1"}}, {{"2", "Elm", "2", "7002", "1", "B", "R1"}}}));
    auto w = open();
    // Called for each modal dialog; any dialog other than the Tamsk import is rejected.
    onDialog = [&](QDialog *d) {
        auto *form = qobject_cast<TFormImportTamsk *>(d);
        if (!form)
            return int(QDialog::Rejected);
        // SpinDay starts disabled. Setting the folder lists both DBF records and enables import,
        // and clearing the selection disables the button again.
        EXPECT_FALSE(form->SpinDay->isEnabled());
        form->EditFolder->setText(dir.path());
        EXPECT_EQ(form->ListTamsk->topLevelItemCount(), 2);
        EXPECT_TRUE(form->ButtonImport->isEnabled());
        form->ListTamsk->clearSelection();
        EXPECT_FALSE(form->ButtonImport->isEnabled());
        // Only the first record is selected, so exactly one account is expected in the store.
        form->ListTamsk->topLevelItem(0)->setSelected(true);
        form->ButtonImport->click();
        form->Run()->wait();
        return int(QDialog::Accepted);
    };
    w->ActionImportTamsk->trigger();
    EXPECT_TRUE(messages.contains(QStringLiteral("Импорт данных: Импорт завершен"))) << messages.join('\n').toStdString();
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM account").toInt(), 1);
    // The main window's account list shows the new account once the dialog closes, without the
    // window being reopened.
    EXPECT_EQ(w->ListAccount->topLevelItemCount(), 1);
}

// Runs each test once per engine from storeEngines(), named by storeEngineName.
INSTANTIATE_TEST_SUITE_P(Engines, ExchangeWindowTest, polvane::test::storeEngines(), polvane::test::storeEngineName);

} // namespace

} // namespace registrar::test
