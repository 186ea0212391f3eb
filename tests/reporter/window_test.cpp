// Reporter's main window offscreen: menus, settings, reports off the window's
// thread, printing, export, deletion and the repair at start.
#include "common/lists/exportlist.h"
#include "common/lists/reportlist.h"
#include "platform/settings.h"
#include "platform/xlsx/spreadsheet.h"
#include "reporter/formmain.h"
#include "reporter/formsettings.h"
#include "store_fixture.h"
#include "test_support.h"
#include "xlsx_read.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace reporter;
using polvane::test::DefaultStoreTest;
using polvane::test::waitFor;

namespace {

class ReporterWindowTest : public DefaultStoreTest
{
protected:
    void SetUp() override
    {
        // The stored window settings are cleared before every test, ahead of the store setup, so
        // no test sees what an earlier one saved.
        polvane::openSettings(QStringLiteral("Reporter"))->remove(QString());
        DefaultStoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        exec("INSERT INTO account(account_id,street,house,flat,trans_station) VALUES"
             "(1,'Лесная','5','1','ТП-1'),(2,'Лесная','7','','ТП-1'),(3,'Кленовая','3','','ТП-2')");
        exec("INSERT INTO unit(unit_id,number_,type_id,possibility) VALUES(10,123,2,0),(20,900,242,64),"
             "(21,210,200,49221),(22,220,200,49221)");
        exec("INSERT INTO account_electro(account_id,unit_id) VALUES(1,10),(2,20),(2,21),(2,22)");
        // The readings are dated today, and the tests expect the window's starting period to
        // include them.
        const QDate today = QDate::currentDate();
        const QString d = today.toString(Qt::ISODate);
        exec("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) VALUES"
             "(1,10,'" + d + "','00:00:00.000',0,100),(1,10,'" + d + "','08:00:00.000',1,50),"
             "(2,21,'" + d + "','08:00:00.000',0,100)");
        // Only messages from the window under test are kept.
        messages.clear();
    }

    std::unique_ptr<TFormMain> open(bool repair = false)
    {
        TFormMain::Hooks hooks;
        // Message and confirmation boxes are replaced. Both append "caption: text" to messages,
        // and every confirmation is answered yes.
        hooks.message = [this](QWidget *, const QString &caption, const QString &text) {
            messages << caption + ": " + text;
        };
        hooks.confirm = [this](QWidget *, const QString &caption, const QString &text) {
            messages << caption + ": " + text;
            return true;
        };
        // The XML export writes to xmlPath without asking for a file.
        hooks.xmlFileName = [this](QWidget *) { return xmlPath; };
        hooks.repairAtStart = repair;
        auto w = std::make_unique<TFormMain>(hooks);
        w->show();
        return w;
    }

    static bool run(TFormMain &w, int page)
    {
        // RunReport starts the job and returns. waitFor then polls until the job stops, for at
        // most 60 s, and gives false on timeout.
        w.RunReport(page);
        return waitFor([&] { return !w.Job().isRunning(); }, 60000);
    }

    QStringList messages;
    QString xmlPath;
};

// Returns the action texts with separators skipped, so the lists match what the menus show.
QStringList titles(const QList<QAction *> &actions)
{
    QStringList out;
    for (const QAction *a : actions)
        if (!a->isSeparator())
            out << a->text();
    return out;
}

TEST_P(ReporterWindowTest, LayoutMenusAndDialogs)
{
    auto w = open();
    EXPECT_EQ(w->windowTitle(), "Отчеты");
    EXPECT_GE(w->minimumWidth(), 800);
    EXPECT_EQ(w->ComboTp->currentText(), "ТП-1"); // first substation preselected
    // ТП-1 has two points, which the status line counts.
    EXPECT_EQ(w->StatusAccount->text(), "Точек учета: 2");
    EXPECT_EQ(titles(w->menuBar()->actions()),
              (QStringList{"Точка учета", "Показания", "Годовой отчет", "Служебная информация", "Данные", "Прием",
                           "Задания", "Параметры", "Внешние возд.", "Текущее состояние", "Счетчики", "Баланс", "?"}));
    // Titles of the i-th top-level menu.
    const auto menu = [&](int i) { return titles(w->menuBar()->actions().at(i)->menu()->actions()); };
    EXPECT_EQ(menu(1), (QStringList{"Запрос", "Печать", "Экспорт в Excel", "Экспорт в xml", "Настройка"}));
    EXPECT_EQ(menu(4), (QStringList{"Запрос", "Печать", "Экспорт в Excel", "Удалить"}));
    EXPECT_EQ(menu(12), (QStringList{"Справка", "О программе"}));
    // The data list's own actions are the same as those of the Данные menu.
    EXPECT_EQ(titles(w->ListData->actions()), menu(4));
    EXPECT_EQ(w->FormMeteringSetting->windowTitle(), "Настройка отчета \"Показания\"");
    EXPECT_EQ(w->FormParamSetting->windowTitle(), "Настройка отчета \"Нетариф. и электропараметры\"");
    TFormAbout about(w.get());
    EXPECT_EQ(about.windowTitle(), "О программе");
    EXPECT_TRUE(w->QueryAction(PageMetering)->isEnabled());
    EXPECT_FALSE(w->QueryAction(PageBalance)->isEnabled()); // no group selected
    // A street with no points empties the list and disables every "Запрос".
    w->ComboTp->setCurrentText("ТП-2");
    w->ComboStreet->setCurrentText("Лесная");
    EXPECT_EQ(w->StatusAccount->text(), "Точек учета: 0");
    EXPECT_FALSE(w->QueryAction(PageMetering)->isEnabled());
}

TEST_P(ReporterWindowTest, ReadingsPrintExportAndXml)
{
    auto w = open();
    ASSERT_TRUE(run(*w, PageMetering));
    EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
    ASSERT_EQ(w->ListMetering->rowCount(), 3);
    QTemporaryDir dir;
    QString e;
    ASSERT_TRUE(w->PrintPageToPdf(PageMetering, dir.filePath("p.pdf"), &e)) << e.toStdString();
    EXPECT_GT(QFile(dir.filePath("p.pdf")).size(), 0);

    // The export goes to m.xlsx in the temporary folder and its path is recorded. Split warnings
    // are ignored and failures are collected.
    polvane::ExportHooks hooks;
    QString written;
    hooks.write = [&](const polvane::SpreadsheetData &data, int) {
        const polvane::SpreadsheetResult r = polvane::WriteXlsx(dir.filePath("m.xlsx"), data);
        written = r.path;
        return r;
    };
    hooks.warnSplit = [](int) {};
    hooks.failed = [&](const QString &m) { messages << m; };
    ASSERT_TRUE(polvane::ExportCells(w->PageCells(PageMetering), "Показания", w->About(PageMetering), 1, hooks).ok());
    const auto sheet = polvane::test::ReadXlsx(written);
    ASSERT_TRUE(sheet.ok()) << sheet.error.toStdString();
    // The header row is found by its Адрес cell, and the readings rows follow it.
    const int head = sheet.findRow("Адрес");
    ASSERT_GE(head, 0);
    EXPECT_EQ(sheet.row(head).last(), "не все");
    QStringList marks;
    for (int r = head + 1; r < sheet.rowCount; ++r)
        marks << sheet.row(r).value(5);
    EXPECT_TRUE(marks.contains("!")); // the 242 group: meter 220 not read

    xmlPath = dir.filePath("r.xml");
    // The hook supplies the path, so triggering the action writes at once. One measure element is
    // expected per list row.
    w->XmlAction()->trigger();
    EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
    QFile f(xmlPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().count("<measure "), 3);
}

TEST_P(ReporterWindowTest, DeleteOnlyTheSelectedReading)
{
    // Point 2 gets a reading on meter 10 half a second after midnight, which the list also shows
    // as 00:00:00.
    exec("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) VALUES(2,10,'"
         + QDate::currentDate().toString(Qt::ISODate) + "','00:00:00.500',0,100)");
    auto w = open();
    ASSERT_TRUE(run(*w, PageData));
    int midnight = -1;
    for (int i = 0; i < w->ListData->rowCount(); ++i)
        if (w->ListData->Text(i, 2).endsWith("00:00:00") && w->ListData->Text(i, 0) == "Лесная 5 1")
            midnight = i;
    ASSERT_GE(midnight, 0);
    w->ListData->SelectRow(midnight);
    ASSERT_TRUE(w->DeleteAction()->isEnabled());
    const int before = w->ListData->rowCount();
    w->DeleteAction()->trigger();
    // The confirmation is recorded once and no error follows.
    EXPECT_EQ(messages, QStringList{"Удаление данных: Выбранные показания будут удалены из БД."});
    EXPECT_EQ(w->ListData->rowCount(), before - 1);
    // Both rows match the LIKE pattern; only point 2's remains.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM metering WHERE time_m LIKE '00:00:00%'").toInt(), 1);
    EXPECT_EQ(db->scalar("SELECT account_id FROM metering WHERE time_m LIKE '00:00:00%'").toInt(), 2);
    // After the deletion no row is selected, so the action turns off.
    EXPECT_FALSE(w->DeleteAction()->isEnabled());
}

TEST_P(ReporterWindowTest, SettingsRoundTripAndDamagedValues)
{
    {
        // This window is destroyed at the end of its block, before the second opens, so the second
        // reads what the first stored.
        auto w = open();
        w->FormMeteringSetting->CheckTenant->setChecked(true);
        w->FormMeteringSetting->SpinPrecision->setValue(3);
        w->FormParamSetting->ComboLastMetering->setCurrentIndex(1);
        w->SpinDayYear->setValue(15);
        w->CheckStatusDlms->setChecked(false);
    }
    {
        auto w = open();
        EXPECT_TRUE(w->FormMeteringSetting->CheckTenant->isChecked());
        EXPECT_EQ(w->FormMeteringSetting->SpinPrecision->value(), 3);
        EXPECT_EQ(w->FormParamSetting->ComboLastMetering->currentIndex(), 1);
        EXPECT_EQ(w->SpinDayYear->value(), 15);
        EXPECT_FALSE(w->CheckStatusDlms->isChecked());
        // With the tenant option on, the sixth caption is the tenant column.
        EXPECT_EQ(w->ListMetering->rows().caption(5), "Абонент");
    }
    auto s = polvane::openSettings("Reporter");
    // The damaged values are text where a number is expected, a day beyond the spin box's range
    // and a negative tariff.
    s->setValue("Fraq", "много");
    s->setValue("SpinDayYear", 99);
    s->setValue("Tariff", -1);
    // The settings object is released before the window reads the same keys.
    s.reset();
    auto w = open();
    // Each damaged value falls back to a default instead of being kept.
    EXPECT_EQ(w->FormMeteringSetting->SpinPrecision->value(), 2);
    EXPECT_EQ(w->SpinDayYear->value(), 1);
    EXPECT_EQ(w->FormMeteringSetting->ComboTariff->currentIndex(), 0);
}

TEST_P(ReporterWindowTest, StopLeavesAUsableWindow)
{
    // Enough readings that the report is still running when stopped.
    ASSERT_TRUE(db->transaction());
    // 28 × 2000 = 56000 readings go in through one transaction. day % today.day() keeps every date
    // between the 1st and today of this month, and adding day × 7 ms keeps times apart on days
    // that fold onto the same date.
    const QDate today = QDate::currentDate();
    for (int day = 0; day < 28; ++day)
        for (int t = 0; t < 2000; ++t)
            ASSERT_TRUE(db->exec("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) "
                                 "VALUES(1,10,:d,:t,2,1)",
                                 {{"d", QDate(today.year(), today.month(), 1).addDays(day % today.day())},
                                  {"t", QTime(0, 0).addMSecs(t * 1000 + day * 7)}}));
    ASSERT_TRUE(db->commit());
    auto w = open();
    w->RunReport(PageData);
    // RunReport must return while the job is still running, so the stop below acts on a live job.
    ASSERT_TRUE(w->Job().isRunning()) << messages.join("\n").toStdString();
    w->Job().stop();
    ASSERT_TRUE(waitFor([&] { return !w->Job().isRunning(); }, 30000));
    // Stopping the job produces no message.
    EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
    // After the stop another report runs and fills its list.
    ASSERT_TRUE(run(*w, PageMetering));
    EXPECT_GT(w->ListMetering->rowCount(), 0);
}

TEST_P(ReporterWindowTest, RepairRunsUntilItHasFinished)
{
    const QString d = QDate::currentDate().toString(Qt::ISODate);
    // This is a copy of point 1's midnight reading one second later, with the same value and
    // tariff, which the repair is expected to remove.
    exec("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) VALUES(1,10,'" + d
         + "','00:00:01.000',0,100)");
    // The trigger refuses every deletion, so the repair cannot finish.
    exec("CREATE TRIGGER refuse BEFORE DELETE ON metering BEGIN SELECT RAISE(ABORT,'отказ'); END");
    {
        auto w = open(true);
        // The status reports that readings were not deleted and carries the trigger's message.
        ASSERT_TRUE(waitFor([&] { return w->StatusRepair->text().contains("не удалены"); }));
        EXPECT_FALSE(w->RepairFinished());
        EXPECT_TRUE(w->StatusRepair->text().contains("отказ")) << w->StatusRepair->text().toStdString();
    }
    // After a failed repair the Task key is not written and all three readings remain.
    EXPECT_FALSE(polvane::openSettings("Reporter")->contains("Task"));
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM metering WHERE unit_id = 10").toInt(), 3);
    exec("DROP TRIGGER refuse");
    {
        auto w = open(true);
        ASSERT_TRUE(waitFor([&] { return w->RepairFinished(); }));
    }
    // A finished repair stores Task 1 and removes the copy, leaving two readings.
    EXPECT_EQ(polvane::openSettings("Reporter")->value("Task").toInt(), 1);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM metering WHERE unit_id = 10").toInt(), 2);
}

// Only SQLite is instantiated, as the SQLite trigger syntax in the repair test requires.
INSTANTIATE_TEST_SUITE_P(Engines, ReporterWindowTest, ::testing::Values(polvane::test::StoreEngine::SQLite),
                         polvane::test::storeEngineName);

} // namespace
