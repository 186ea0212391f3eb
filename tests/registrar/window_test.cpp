/*
 * Tests the registrar main window against each store engine. It covers the start-up notices and
 * clean-up, the point list with its filters and search, and the actions enabled by selection, plan
 * and run state. It also checks persisted columns and plan, point deletion, showing a point on a
 * plan, the point binding dialog and the about box. The helpers read the list and set its
 * selection as a user would. The tests then drive the window through its actions and combo signals
 * and check the fixture's recorded dialogs, questions and messages against the store's rows. The
 * fixture's onDialog hook inspects and answers each dialog by returning its result.
 */
#include "common/lists/reportlist.h"
#include "common/plan/planview.h"
#include "common/ui/frame_ctrl.h"
#include "links/gps/coord.h"
#include "platform/settings.h"
#include "registrar/forms/dialogs.h"
#include "registrar/forms/formpoint.h"
#include "registrar_fixture.h"
#include "test_support.h"

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <gtest/gtest.h>

using registrar::TFormMain;
using registrar::test::RegistrarWindowTest;

namespace {

// Header texts in column order, so a test can compare the visible column set in one check.
QStringList headers(const TFormMain &w)
{
    QStringList out;
    for (int i = 0; i < w.ListAccount->columnCount(); ++i)
        out << w.ListAccount->headerItem()->text(i);
    return out;
}

// One "address | meter" line per list row, from the first two columns; a point with two meters
// gives two lines.
QStringList rows(const TFormMain &w)
{
    QStringList out;
    for (int i = 0; i < w.ListAccount->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = w.ListAccount->topLevelItem(i);
        out << item->text(0) + " | " + item->text(1);
    }
    return out;
}

// Selects every row of the points, or only the first row of each.
void selectAccounts(TFormMain &w, QList<int> ids, bool firstRowOnly = false)
{
    // Starts from no selection, so an empty id list deselects everything.
    w.ListAccount->clearSelection();
    for (int i = 0; i < w.ListAccount->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = w.ListAccount->topLevelItem(i);
        const int id = w.GetIdAccountItem(item);
        if (ids.contains(id)) {
            item->setSelected(true);
            // Dropping the id after its first match leaves later rows of the same point
            // unselected; ids is a copy, so the caller's list is untouched.
            if (firstRowOnly)
                ids.removeAll(id);
        }
    }
}

// setCurrentIndex alone does not emit activated, which is what the window reacts to; index 0
// widens the list, as the status going from 2 to 3 points shows.
void chooseAll(QComboBox *combo)
{
    combo->setCurrentIndex(0);
    emit combo->activated(0);
}

TEST_P(RegistrarWindowTest, StartShowsNoticesOnceThenTheListWithEveryMenu)
{
    fillStore();
    // Unit 14 repeats number 42, so start-up reports a duplicate; point 9 has no account and is
    // removed at start.
    exec("INSERT INTO unit(unit_id,number_,type_id) VALUES(14,42,9001)");
    exec("INSERT INTO account_electro(account_id,unit_id) VALUES(3,14)");
    exec("INSERT INTO point(point_id,name) VALUES(9,'Никому')");
    QString note;
    // Keeps the note's text before accepting, so the test can check what start-up reported.
    onDialog = [&](QDialog *d) {
        if (auto *form = qobject_cast<registrar::TFormNote *>(d))
            note = form->Text();
        return int(QDialog::Accepted);
    };
    auto w = open();
    ASSERT_TRUE(w->StartGood());
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_EQ(dialogs, QStringList({"Конфигурирование точек учета - инфо"}));
    EXPECT_EQ(note, "Дублирующие номера ПУ - № 42");
    EXPECT_TRUE(w->list_info.isEmpty());
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM point").toInt(), 2); // the orphan went

    QStringList titles;
    for (QAction *a : w->menuBar()->actions())
        titles << a->text();
    EXPECT_EQ(titles, QStringList({"Точка учета", "Alda", "План", "Балансы", "Управление БД", "Политики",
                                   "Устройства", "?"}));
    // Each listed action must exist and carry the given function-key shortcut.
    const std::pair<QAction *, QKeySequence> keys[] = {
        {w->ActionHelp, Qt::Key_F1}, {w->ActionGroupAddress, Qt::Key_F2}, {w->ActionView, Qt::Key_F3},
        {w->ActionPause, Qt::Key_F4}, {w->ActionContinue, Qt::Key_F6}, {w->ActionStop, Qt::Key_F8}};
    for (const auto &[action, key] : keys) {
        ASSERT_TRUE(action);
        EXPECT_EQ(action->shortcut(), key) << action->text().toStdString();
    }
    EXPECT_EQ(w->ActionPause->toolTip(), "Проиостановить");
    EXPECT_TRUE(w->PageLeft->isTabEnabled(w->PageLeft->indexOf(w->TabModem)));

    // The substation list starts at its first substation.
    EXPECT_EQ(w->ComboTp->currentText(), "ТП-1");
    // Before chooseAll only the first substation's points count; afterwards a third point and a
    // fourth meter join.
    EXPECT_EQ(w->StatusAccount->text(), "Точек учета: 2, счетчиков: 3");
    chooseAll(w->ComboTp);
    EXPECT_EQ(w->StatusAccount->text(), "Точек учета: 3, счетчиков: 4");
    EXPECT_EQ(headers(*w), QStringList({"Адрес", "Счетчик", "RFPLC"}));
    // Sorted by address; a point with two meters gives two rows.
    EXPECT_EQ(rows(*w), QStringList({"Лесная 5-1 | 000042 Тип А", "Лесная 5-1 | 000043 Тип А",
                                     "Лесная 7 | 000042 Тип А", "О'Брайена 3 | 000044 Тип А"}));

    // A street with an apostrophe filters; its houses follow.
    w->ComboStreet->setCurrentIndex(w->ComboStreet->findText("О'Брайена"));
    emit w->ComboStreet->activated(w->ComboStreet->currentIndex());
    // Choosing the street refills the house combo, two entries here.
    EXPECT_EQ(w->ComboHouse->count(), 2);
    EXPECT_EQ(w->StatusAccount->text(), "Точек учета: 1, счетчиков: 1");

    // The search page: nothing typed leaves the list empty and the status as it was.
    w->PageFilter->setCurrentWidget(w->TabFind);
    // Switching to the search page empties the list while the status keeps the last count.
    EXPECT_EQ(w->ListAccount->topLevelItemCount(), 0);
    EXPECT_EQ(w->StatusAccount->text(), "Точек учета: 1, счетчиков: 1");
    w->EditNumber->setText("42");
    emit w->EditNumber->textEdited("42");
    // A number search reports only a point count, here the two points whose meters are numbered
    // 42.
    EXPECT_EQ(w->StatusAccount->text(), "Точек учета: 2");
    // A quote with SQL after it, the wildcards % and _, and letters must all match nothing; the
    // unit 11 check below shows the typed text did not run as a statement.
    for (const char *typed : {"42'; DROP TABLE unit; --", "%", "_", "abc"}) {
        w->EditNumber->setText(typed);
        emit w->EditNumber->textEdited(typed);
        EXPECT_EQ(w->ListAccount->topLevelItemCount(), 0) << typed;
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM unit WHERE unit_id = 11").toInt(), 1);
}

TEST_P(RegistrarWindowTest, EmptyStoreAndAnOutdatedStore)
{
    {
        auto w = open();
        w->SetUnbuiltGateLifted(true);
        EXPECT_EQ(w->StatusAccount->text(), "Точек учета: 0, счетчиков: 0");
        EXPECT_TRUE(dialogs.isEmpty());
        // With no rows, every action that needs a selected point is off while adding stays on.
        for (QAction *a : {w->ActionUpdAccount, w->ActionDelAccount, w->ActionPoint, w->ActionView, w->ActionDelClasure})
            EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
        EXPECT_TRUE(w->ActionAddAccount->isEnabled());
    }
    // An outdated store fails the structure check before any clean-up writes.
    fillStore();
    exec("INSERT INTO point(point_id,name) VALUES(9,'Никому')");
    // Dropping a table makes the structure check fail.
    exec("DROP TABLE bearing");
    auto w = open();
    EXPECT_FALSE(w->StartGood());
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages.first(), "Migrator started");
    EXPECT_TRUE(messages.last().endsWith(polvane::StructureUpgradeText())) << messages.last().toStdString();
    // Three points means orphan point 9 was kept, so the clean-up that removed it in the start
    // test never ran.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM point").toInt(), 3);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM account").toInt(), 3);
}

TEST_P(RegistrarWindowTest, ActionsFollowSelectionPlanAndLock)
{
    fillStore();
    auto w = open();
    chooseAll(w->ComboTp);
    selectAccounts(*w, {1});
    // Point 1 has two meters and so two rows; selecting both disables editing but not deleting.
    EXPECT_FALSE(w->ActionUpdAccount->isEnabled()); // two rows of one point
    EXPECT_TRUE(w->ActionAddAccount->isEnabled());
    EXPECT_TRUE(w->ActionDelAccount->isEnabled());
    w->SetUnbuiltGateLifted(true);

    struct Case
    {
        QList<int> selected;
        bool plan;
        // upd is editing, del deleting, one binding and viewing a single point; clasure and
        // planSaved are the plan actions.
        bool upd, del, one, clasure, planSaved;
    };
    const Case cases[] = {
        {{}, false, false, false, false, false, false},
        {{2}, false, true, true, true, false, false},
        {{1}, false, false, true, false, false, false}, // two rows of one point
        {{1, 2}, true, false, true, false, true, true},
        {{2}, true, true, true, true, true, true},
    };
    for (const Case &c : cases) {
        // The plan is loaded by the first case that needs it and stays loaded for the cases after
        // it.
        if (c.plan && !w->PlanView->HasPlan()) {
            w->PlanView->ComboPlan->setCurrentIndex(0);
            emit w->PlanView->ComboPlan->activated(0);
            ASSERT_TRUE(w->PlanView->HasPlan());
        }
        selectAccounts(*w, c.selected);
        const QString name = QString::number(c.selected.size()) + (c.plan ? " with plan" : "");
        EXPECT_EQ(w->ActionUpdAccount->isEnabled(), c.upd) << name.toStdString();
        EXPECT_EQ(w->ActionDelAccount->isEnabled(), c.del) << name.toStdString();
        EXPECT_EQ(w->ActionPoint->isEnabled(), c.one) << name.toStdString();
        EXPECT_EQ(w->ActionView->isEnabled(), c.one) << name.toStdString();
        EXPECT_EQ(w->ActionDelClasure->isEnabled(), c.clasure) << name.toStdString();
        EXPECT_EQ(w->ActionSavePlan->isEnabled(), c.planSaved) << name.toStdString();
        EXPECT_TRUE(w->ActionAddAccount->isEnabled());
        EXPECT_FALSE(w->ActionGroupAddress->isEnabled()); // no modem link here
        EXPECT_FALSE(w->ActionPause->isEnabled());
    }
    // Running enables pause and stop, while group addressing stays off with no modem link.
    w->SetRunState(TFormMain::RunState::Running);
    EXPECT_FALSE(w->ActionGroupAddress->isEnabled());
    EXPECT_TRUE(w->ActionPause->isEnabled());
    EXPECT_TRUE(w->ActionStop->isEnabled());
    // Closing during a run asks first.
    answer = QMessageBox::Cancel;
    // close returns false because the question was refused.
    EXPECT_FALSE(w->close());
    EXPECT_EQ(questions, QStringList({"Завершение работы приложения: Выполнение заданий будет остановлено. Продолжить?"}));
    // Back to idle so the window can later close without asking.
    w->SetRunState(TFormMain::RunState::Idle);
}

TEST_P(RegistrarWindowTest, ColumnsAndPlanSurviveARestart)
{
    fillStore();
    {
        // Item 1, the meter column, is checked and cannot be changed; the test turns item 2 off
        // and items 4 and 10 on.
        onDialog = [](QDialog *d) {
            auto *form = qobject_cast<registrar::TFormSelColumn *>(d);
            if (!form)
                return int(QDialog::Rejected);
            EXPECT_EQ(form->windowTitle(), "Выбор столбцов");
            EXPECT_EQ(form->ListColumns->item(0)->checkState(), Qt::Checked);
            EXPECT_FALSE(form->ListColumns->item(1)->flags() & Qt::ItemIsEnabled);
            form->ListColumns->item(2)->setCheckState(Qt::Unchecked);
            form->ListColumns->item(4)->setCheckState(Qt::Checked);
            form->ListColumns->item(10)->setCheckState(Qt::Checked);
            return int(QDialog::Accepted);
        };
        auto w = open();
        // Sorting is set first to check that rebuilding the columns resets it.
        w->ListAccount->ColumnClick(1); // sorted by meter before the rebuild
        w->ActionColumns->trigger();
        EXPECT_EQ(headers(*w), QStringList({"Адрес", "Счетчик", "ТП", "Пульт"}));
        EXPECT_EQ(w->ListAccount->SortState(), 0);
        EXPECT_EQ(w->ListAccount->SortKindOf(3), polvane::SortInteger);
        w->PlanView->ComboPlan->setCurrentIndex(1);
        emit w->PlanView->ComboPlan->activated(1);
    }
    const auto settings = polvane::openSettings("Registrar");
    // The checked set is saved as bits by item index: items 0 and 1 give 1 + 2 = 3, item 4 gives
    // 16 and item 10 gives 1024, 1043 in all.
    EXPECT_EQ(settings->value("ColumnCheck").toInt(), 3 | 16 | 1024);
    // The combo index is stored; index 1 reopens as plan id 2.
    EXPECT_EQ(settings->value("Plan").toInt(), 1);
    {
        onDialog = {};
        auto w = open();
        EXPECT_EQ(headers(*w), QStringList({"Адрес", "Счетчик", "ТП", "Пульт"}));
        EXPECT_EQ(w->PlanView->plan_id(), 2);
    }
    // Damaged values fall back to the defaults.
    polvane::openSettings("Registrar")->setValue("ColumnCheck", "много");
    polvane::openSettings("Registrar")->setValue("Plan", 5);
    auto w = open();
    EXPECT_EQ(headers(*w), QStringList({"Адрес", "Счетчик", "RFPLC"}));
    EXPECT_EQ(w->PlanView->ComboPlan->currentIndex(), -1);
    EXPECT_FALSE(w->PlanView->HasPlan());
}

TEST_P(RegistrarWindowTest, DeleteAsksThenRemovesThePointsAndKeepsTheMeters)
{
    fillStore();
    auto w = open();
    chooseAll(w->ComboTp);
    selectAccounts(*w, {1});
    answer = QMessageBox::Cancel;
    w->ActionDelAccount->trigger();
    // Cancel leaves all four rows.
    EXPECT_EQ(questions, QStringList({"Удаление точек учета: Все данные для выбраных точек учета будут удалены. Продолжить?"}));
    EXPECT_EQ(w->ListAccount->topLevelItemCount(), 4);
    answer = QMessageBox::Ok;
    selectAccounts(*w, {1});
    w->ActionDelAccount->trigger();
    // Both rows of point 1 go; the units stay in the store, but none links to units 11 and 12 any
    // more.
    EXPECT_EQ(rows(*w), QStringList({"Лесная 7 | ", "О'Брайена 3 | 000044 Тип А"}));
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM unit").toInt(), 3);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM account_electro WHERE unit_id IN (11,12)").toInt(), 0);

    // A failing statement rolls the point back and says why.
    exec("ALTER TABLE metering RENAME TO metering_away");
    selectAccounts(*w, {2});
    w->ActionDelAccount->trigger();
    exec("ALTER TABLE metering_away RENAME TO metering");
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().startsWith("Предупреждение: "));
    // Point 2 keeps its meter link, so its deletion was rolled back.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM account_electro WHERE account_id = 2").toInt(), 1);
}

TEST_P(RegistrarWindowTest, ShowOnPlanChoosesThePlanCentresAndBlinks)
{
    fillStore();
    QStringList offered;
    // Records each offered plan, with "*" on the preselected one, then picks row 1. The first call
    // sees two plans and accepts. The second call adds two more names, so offered holds four and
    // that call cancels.
    onDialog = [&](QDialog *d) {
        auto *form = qobject_cast<registrar::TFormSelMap *>(d);
        if (!form)
            return int(QDialog::Rejected);
        for (int i = 0; i < form->ListMap->count(); ++i)
            offered << form->ListMap->item(i)->text() + (form->ListMap->item(i)->isSelected() ? "*" : "");
        form->ListMap->setCurrentRow(1);
        return offered.size() > 2 ? int(QDialog::Rejected) : int(QDialog::Accepted);
    };
    auto w = open();
    chooseAll(w->ComboTp);
    // Only the first row of point 1 is selected, since viewing needs a single point.
    selectAccounts(*w, {1}, true);
    w->ActionView->trigger();
    EXPECT_EQ(dialogs, QStringList({"Выбор плана"}));
    EXPECT_EQ(offered, QStringList({"Восток*", "Запад"}));
    ASSERT_EQ(w->PlanView->plan_id(), 2);
    ASSERT_EQ(w->PlanView->MarkCount(), 1);
    // The mark goes off for one blink interval and comes back.
    EXPECT_TRUE(polvane::test::waitFor([&] { return !w->PlanView->IsMarkVisible(0); }, 10000));
    EXPECT_TRUE(polvane::test::waitFor([&] { return w->PlanView->IsMarkVisible(0); }, 10000));
    // Rows of points marked on the current plan carry the mark image.
    EXPECT_TRUE(w->RowMarked(w->ListAccount->selectedItems().first()));

    // Cancelled: the plan stays. A point on one plan needs no choice.
    selectAccounts(*w, {1}, true);
    w->ActionView->trigger();
    EXPECT_EQ(w->PlanView->plan_id(), 2);
    // Point 2 lies on plan 1 alone, so the plan changes without a dialog and the dialog count
    // stays at two.
    selectAccounts(*w, {2});
    w->ActionView->trigger();
    EXPECT_EQ(w->PlanView->plan_id(), 1);
    EXPECT_EQ(dialogs.size(), 2);
    // "только из списка" hides the marks of points not listed.
    w->ComboStreet->setCurrentIndex(w->ComboStreet->findText("Лесная"));
    emit w->ComboStreet->activated(w->ComboStreet->currentIndex());
    // With the list narrowed to one street, only marks of listed points stay visible, one here.
    w->RadioList->setChecked(true);
    int visible = 0;
    for (int i = 0; i < w->PlanView->MarkCount(); ++i)
        visible += w->PlanView->IsMarkVisible(i) ? 1 : 0;
    EXPECT_EQ(visible, 1);
}

TEST_P(RegistrarWindowTest, PointDialogBindsWithTheReceiversPosition)
{
    fillStore();
    auto w = open();
    registrar::TFormPoint *form = w->FormPoint;
    EXPECT_EQ(form->windowTitle(), "Привязка точки учета на местности");
    bool fix = false;
    // The hooks return the fix flag and fixed longitude and latitude strings, so the test controls
    // when a position is available.
    form->SetGps({[&] { return fix; }, [] { return QStringLiteral("-03739.0000"); },
                  [] { return QStringLiteral("+5546.5000"); }});

    // An unbound point: its address is the name; "GPS" only with a fix.
    form->account_id = 3;
    form->Prepare("Лесная 7");
    EXPECT_EQ(form->ComboPoint->currentText(), "Лесная 7");
    EXPECT_TRUE(form->BtnOk->isEnabled());
    EXPECT_TRUE(form->EditX->text().isEmpty());
    // Each timer tick checks the fix; without one the GPS button stays off.
    form->TimerGpsTimer();
    EXPECT_FALSE(form->BtnGps->isEnabled());
    fix = true;
    form->TimerGpsTimer();
    ASSERT_TRUE(form->BtnGps->isEnabled());
    form->BtnGps->click();
    // The field shows the longitude parsed and formatted back, so it is compared through the same
    // two functions.
    EXPECT_EQ(form->EditX->text(), polvane::CoordToString(polvane::StringToCoord("-03739.0000", true)));
    // Saving writes the name and coordinates to the point bound to account 3.
    ASSERT_TRUE(form->BtnOkClick());
    const auto row = db->selectOne("SELECT point.name,point.x_coord,point.y_coord FROM account,point "
                                   "WHERE account.account_id = 3 AND point.point_id = account.point_id");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value(0).toString(), "Лесная 7");
    EXPECT_DOUBLE_EQ(row->value(1).toDouble(), polvane::StringToCoord("-03739.0000", true));

    // A bound point: "Ok" waits for a new name or the receiver.
    form->account_id = 1;
    form->Prepare("Лесная 5-1");
    // A bound point shows its point name, not the account's address, with its stored coordinates;
    // Ok waits for a change.
    EXPECT_EQ(form->ComboPoint->currentText(), "Лесная 5");
    EXPECT_EQ(form->EditX->text(), polvane::CoordToString(37.6));
    EXPECT_FALSE(form->BtnOk->isEnabled());
    form->ComboPoint->setEditText("О'Брайена 3");
    // Typing an existing point's name loads that point's coordinates.
    EXPECT_EQ(form->EditX->text(), polvane::CoordToString(37.7));
    EXPECT_TRUE(form->BtnOk->isEnabled());
    form->ComboPoint->setEditText("   ");
    EXPECT_FALSE(form->BtnOk->isEnabled());
    form->ComboPoint->setEditText(QString(40, QChar(u'ж')));
    // Input longer than 25 characters is cut to 25.
    EXPECT_EQ(form->ComboPoint->currentText().size(), 25);

    // Through the menu: the dialog is shown for the selected row.
    chooseAll(w->ComboTp);
    selectAccounts(*w, {2});
    w->ActionPoint->trigger();
    EXPECT_EQ(dialogs, QStringList({"Привязка точки учета на местности"}));
    // The dialog opens for the selected account and shows its address.
    EXPECT_EQ(form->account_id, 2);
    EXPECT_EQ(form->PanelAddress->text(), "О'Брайена 3");
}

TEST_P(RegistrarWindowTest, AboutBoxAndWidgetTitles)
{
    onDialog = [](QDialog *d) {
        // The about dialog must carry at least three labels.
        EXPECT_TRUE(d->findChildren<QLabel *>().size() >= 3);
        return int(QDialog::Accepted);
    };
    auto w = open();
    w->ActionAbout->trigger();
    EXPECT_EQ(dialogs, QStringList({"О программе"}));
    EXPECT_EQ(registrar::TFormAbout::VersionText(), "Версия 2.5");
    EXPECT_EQ(w->FormNote->windowTitle(), "Блокнот");
    EXPECT_EQ(w->Frame_433->Caption(), "Alda");
    EXPECT_EQ(w->Frame_Gps->Caption(), "GPS");
    EXPECT_EQ(w->GaugeRadioDdm->maximum(), 75);
    // The gauge has a maximum of 75 but starts hidden.
    EXPECT_TRUE(w->GaugeRadioDdm->isHidden());
}

// Each test runs once per engine from storeEngines(), named by storeEngineName.
INSTANTIATE_TEST_SUITE_P(Engines, RegistrarWindowTest, polvane::test::storeEngines(), polvane::test::storeEngineName);

} // namespace
