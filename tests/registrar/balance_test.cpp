/*
 * Tests the balance-group form against each store engine: groups are created through a name
 * prompt, filled by selecting accounts in the form's lists, and deleted after a confirmation.
 * open() wires the form's message, question and input hooks to the fixture's messages, questions,
 * names and answer fields. Each test therefore queues names and picks an answer before calling an
 * action, then reads back what was asked or shown. The static helpers select list rows by group
 * caption or by the account id kept under Qt::UserRole, and flatten lists to text for comparison.
 */
#include "common/lists/reportlist.h"
#include "registrar/balance/formbalance.h"
#include "store_fixture.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>

#include <gtest/gtest.h>

using registrar::TFormBalance;
using polvane::test::DefaultStoreTest;

namespace {

class BalanceTest : public DefaultStoreTest
{
protected:
    void SetUp() override
    {
        DefaultStoreTest::SetUp();
        // A skipped engine or a failed base setup leaves no usable store, so the seed accounts are
        // not inserted.
        if (IsSkipped() || HasFatalFailure())
            return;
        exec("INSERT INTO account(account_id,street,house,flat,trans_station) VALUES(1,'Рябиновая','1','1','ТП-3')");
        exec("INSERT INTO account(account_id,street,house,flat,trans_station) VALUES(2,'Рябиновая','1','2','ТП-3')");
        // Accounts 3 and 4 have no flat, so their captions read "Рябиновая 2" and "Ольховая 10"
        // with no dash part.
        exec("INSERT INTO account(account_id,street,house,trans_station) VALUES(3,'Рябиновая','2','ТП-3')");
        exec("INSERT INTO account(account_id,street,house,trans_station) VALUES(4,'Ольховая','10','ТП-4')");
    }

    std::unique_ptr<TFormBalance> open()
    {
        TFormBalance::Hooks hooks;
        hooks.message = [this](QWidget *, const QString &c, const QString &t) { messages << c + ": " + t; };
        hooks.ask = [this](QMessageBox::Icon, const QString &c, const QString &t, QMessageBox::StandardButtons) {
            questions << c + ": " + t;
            // Every question gets the current answer field, which a test changes between
            // deletions.
            return answer;
        };
        hooks.input = [this](const QString &, const QString &) -> std::optional<QString> {
            // Each prompt takes the next queued name; an empty queue gives nullopt, so extra
            // ActionCreateExecute calls get no name.
            if (names.isEmpty())
                return std::nullopt;
            return names.takeFirst();
        };
        // The hooks capture this, so the form must not outlive the fixture.
        return std::make_unique<TFormBalance>(*db, hooks);
    }

    static void selectGroup(TFormBalance &f, const QStringList &groupNames)
    {
        f.ListBalance->clearSelection();
        // Every item's selection is set explicitly, so captions not in groupNames end up
        // unselected.
        for (int i = 0; i < f.ListBalance->count(); ++i)
            f.ListBalance->item(i)->setSelected(groupNames.contains(f.ListBalance->item(i)->text()));
    }
    static void selectPoints(polvane::ReportList *list, const QList<int> &ids)
    {
        list->clearSelection();
        // Rows are matched by the account id in column 0 under Qt::UserRole, not by caption.
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            list->topLevelItem(i)->setSelected(ids.contains(list->topLevelItem(i)->data(0, Qt::UserRole).toInt()));
    }
    static QStringList side(const polvane::ReportList *list)
    {
        QStringList out;
        // Each row becomes "caption | coefficient" from columns 0 and 1, for example "Рябиновая
        // 1-1 | 40".
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out << list->topLevelItem(i)->text(0) + " | " + list->topLevelItem(i)->text(1);
        return out;
    }
    QStringList groups(const TFormBalance &f) const
    {
        QStringList out;
        for (int i = 0; i < f.ListBalance->count(); ++i)
            out << f.ListBalance->item(i)->text();
        return out;
    }

    QStringList messages;
    QStringList questions;
    QStringList names;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
};

TEST_P(BalanceTest, CreateRefusesEmptyAndRepeatedNamesInAnyCase)
{
    auto f = open();
    EXPECT_EQ(f->ListAccount->topLevelItemCount(), 4);
    names = QStringList{"Север", "  ", "СЕВЕР", "Юг"};
    // Four prompts: the blank name and the upper-case repeat of the first are refused, which
    // leaves two groups with ids 1 and 2.
    for (int i = 0; i < 4; ++i)
        f->ActionCreateExecute();
    EXPECT_EQ(groups(*f), QStringList({"Север", "Юг"}));
    // A maximum id of 2 shows that the refused names wrote no row.
    EXPECT_EQ(db->scalar("SELECT MAX(balance_id) FROM balance").toInt(), 2);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    // Renaming in place; an empty text brings the old caption back.
    f->ListBalance->item(0)->setText("Северный");
    EXPECT_EQ(db->scalar("SELECT name FROM balance WHERE balance_id = 1").toString(), "Северный");
    // A caption edit is written straight to the store; the empty text is refused, the stored name
    // stays and the caption comes back.
    f->ListBalance->item(0)->setText("");
    EXPECT_EQ(db->scalar("SELECT name FROM balance WHERE balance_id = 1").toString(), "Северный");
    EXPECT_TRUE(groups(*f).contains("Северный"));
}

TEST_P(BalanceTest, SidesTakeSelectedPointsOncePerGroup)
{
    auto f = open();
    names = QStringList{"Север"};
    f->ActionCreateExecute();
    selectGroup(*f, {"Север"});
    EXPECT_FALSE(f->ActionAddSlave->isEnabled()); // no point selected
    selectPoints(f->ListAccount, {1, 2, 3});
    ASSERT_TRUE(f->ActionAddSlave->isEnabled());
    f->SpinSlave->setValue(40);
    // false adds to the slave side with the spin value as coefficient; the master side below shows
    // coefficient 1.
    f->AddExecute(false);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM balance_account WHERE koeff = 40 AND f_master = :f",
                         {{"f", false}})
                  .toInt(),
              3);
    EXPECT_EQ(side(f->ListSlave), QStringList({"Рябиновая 1-1 | 40", "Рябиновая 1-2 | 40", "Рябиновая 2 | 40"}));
    // A point already in the group is not added to the other side.
    selectPoints(f->ListAccount, {3, 4});
    // Account 3 is already on the slave side, so only account 4 reaches the master side and the
    // table holds 4 rows.
    f->AddExecute(true);
    EXPECT_EQ(side(f->ListMaster), QStringList({"Ольховая 10 | 1"}));
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM balance_account").toInt(), 4);
    // The slave status line counts the slave side's points, 3 before the removal.
    EXPECT_EQ(f->StatusSlave->text(), " Счетчики потребителей: 3");
    // Removing from a side.
    selectPoints(f->ListSlave, {1, 2});
    ASSERT_TRUE(f->ActionDelSlave->isEnabled());
    f->RemoveExecute(false);
    EXPECT_EQ(side(f->ListSlave), QStringList({"Рябиновая 2 | 40"}));
    // With two groups selected both sides are empty and nothing can be added.
    names = QStringList{"Юг"};
    f->ActionCreateExecute();
    selectGroup(*f, {"Север", "Юг"});
    EXPECT_EQ(f->ListSlave->topLevelItemCount(), 0);
    EXPECT_FALSE(f->ActionAddMaster->isEnabled());
}

TEST_P(BalanceTest, DeleteAsksOnlyForFilledOrSeveralGroups)
{
    auto f = open();
    names = QStringList{"Пустой", "Полный", "Третий"};
    for (int i = 0; i < 3; ++i)
        f->ActionCreateExecute();
    selectGroup(*f, {"Полный"});
    selectPoints(f->ListAccount, {1});
    f->AddExecute(true);

    selectGroup(*f, {"Пустой"});
    // The empty group goes without any question.
    f->ActionDeleteExecute();
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(groups(*f), QStringList({"Полный", "Третий"}));

    // Cancel keeps the filled group; the question names it.
    answer = QMessageBox::Cancel;
    selectGroup(*f, {"Полный"});
    f->ActionDeleteExecute();
    EXPECT_EQ(questions, QStringList({"Удаление баланса: Вы подтверждаете удаление баланса \"Полный\"?"}));
    EXPECT_EQ(groups(*f).size(), 2);

    answer = QMessageBox::Ok;
    selectGroup(*f, {"Полный", "Третий"});
    // With two groups selected the question gives their count, and deleting them also removes
    // their balance_account rows.
    f->ActionDeleteExecute();
    EXPECT_EQ(questions.last(), "Удаление баланса: Вы подтверждаете удаление 2 балансов?");
    EXPECT_TRUE(groups(*f).isEmpty());
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM balance_account").toInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, BalanceTest, polvane::test::storeEngines(), polvane::test::storeEngineName);

} // namespace
