/*
 * Tests the accounts code of Registrar: saving points with their positions, saving and linking
 * meters, the group and address duplicate rule, unlinking, index use of the lookup queries, the
 * report type table, and the point, link and meter dialogs driven offscreen. The fixture seeds
 * four meter types, two points, four meters with their links and address rows, and one task. It
 * gives the dialogs hooks that answer every question with Ok, record messages and questions, and
 * run nested dialogs through onDialog. Each test starts from that seeded store, so expected keys
 * and counts follow from it.
 */
#include "registrar/accounts/accountstore.h"
#include "registrar/accounts/formaboutcounter.h"
#include "registrar/accounts/formaccount.h"
#include "registrar/accounts/formcounter.h"
#include "registrar/accounts/formreporttype.h"
#include "registrar/accounts/reporttypes.h"
#include "registrar/pointlist/pointlist.h"
#include "store_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

using namespace registrar::accounts;
using polvane::test::DefaultStoreTest;

namespace {

constexpr int TypeRf = 9001;    // offered, RFPLC address
constexpr int TypePlain = 9002; // offered, no address
constexpr int TypePult = 9003;  // offered, address, remote control
constexpr int TypeHidden = 9004; // not offered

// Every TEST_P runs once per store engine from storeEngines(). Each run adds the same seed rows on
// top of the default store.
class AccountsTest : public DefaultStoreTest
{
protected:
    void SetUp() override
    {
        DefaultStoreTest::SetUp();
        // If the base fixture skipped or failed, there may be no usable store, so no rows are
        // inserted.
        if (IsSkipped() || HasFatalFailure())
            return;
        exec("INSERT INTO type_unit(type_id,name,possibility) VALUES(9001,'ЯЯ Тип РФ',16389)");
        exec("INSERT INTO type_unit(type_id,name,possibility) VALUES(9002,'ЯЯ Тип простой',16388)");
        exec("INSERT INTO type_unit(type_id,name,possibility) VALUES(9003,'ЯЯ Тип пульт',278533)");
        exec("INSERT INTO type_unit(type_id,name,possibility) VALUES(9004,'ЯЯ Тип скрытый',1)");
        // Account 1 has a position record and account 2 has none. Account 2's empty flat later
        // shows up as "кв.: ," in the in-use message.
        exec("INSERT INTO account(account_id,street,house,flat,trans_station,point_id) VALUES(1,'Лесная','5','1','ТП-1',1)");
        exec("INSERT INTO account(account_id,street,house,flat,trans_station) VALUES(2,'Озерная','3','','ТП-2')");
        exec("INSERT INTO point(point_id,name,x_coord,y_coord) VALUES(1,'Лесная 5',37.5,55.25)");
        // Unit 11 is the only meter with a password. The link dialog test expects it masked, then
        // shown as "secret".
        exec("INSERT INTO unit(unit_id,number_,type_id,possibility,passw) VALUES(11,42,9001,16389,'secret')");
        exec("INSERT INTO unit(unit_id,number_,type_id,possibility) VALUES(12,43,9001,16389)");
        exec("INSERT INTO unit(unit_id,number_,type_id,possibility) VALUES(13,1234,9002,16388)"); // unlinked
        // Unit 14 is linked to account 2, so account 2 starts with one meter in the point dialog.
        exec("INSERT INTO unit(unit_id,number_,type_id,possibility) VALUES(14,77,9001,16389)");
        exec("INSERT INTO account_electro(account_id,unit_id) VALUES(1,11)");
        exec("INSERT INTO account_electro(account_id,unit_id) VALUES(1,12)");
        exec("INSERT INTO account_electro(account_id,unit_id) VALUES(2,14)");
        // All three address rows share address 7 with groups 5, 0 and 6, so the duplicate cases
        // can tell the groups apart.
        exec("INSERT INTO plm_net(unit_id,number_,l_group,l_address) VALUES(11,42,5,7)");
        exec("INSERT INTO plm_net(unit_id,number_,l_group,l_address) VALUES(12,43,0,7)");
        exec("INSERT INTO plm_net(unit_id,number_,l_group,l_address) VALUES(14,77,6,7)");
        // This is the only task row, and it belongs to unit 11. Unlinking units 11 and 12 must
        // leave the table empty.
        exec("INSERT INTO task(unit_id,operation) VALUES(11,1)");
    }

    // The first column of the first row as an int. A query that returns no value counts as 0
    // through QVariant::toInt.
    int count(const QString &sql) { return db->scalar(sql).toInt(); }

    // Each dialog gets its own copy, but all copies write into the same messages and questions
    // lists of this fixture.
    DialogHooks hooks()
    {
        DialogHooks h;
        h.store = [this] { return db; };
        // Captions and texts are joined as "caption: text", so checks can match an error with a
        // prefix such as "Ошибка: ...".
        h.message = [this](QWidget *, const QString &caption, const QString &text) { messages << caption + ": " + text; };
        h.ask = [this](QMessageBox::Icon, const QString &, const QString &text, QMessageBox::StandardButtons) {
            questions << text;
            return QMessageBox::Ok;
        };
        // With no onDialog set, every nested dialog is rejected at once, so nothing blocks on a
        // modal window.
        h.exec = [this](QDialog *d) { return onDialog ? onDialog(d) : int(QDialog::Rejected); };
        return h;
    }

    QStringList messages, questions;
    std::function<int(QDialog *)> onDialog;
};

TEST_P(AccountsTest, PointIsStoredNewOrChangedAndBoundUnderItsAddress)
{
    struct Case
    {
        int id;
        QString street, house, flat, additional;
        bool stored;
        QString point; // name of the position record afterwards
    };
    // 50 characters, while the expected position name keeps only the first 25.
    const QString longStreet = QString(50, QChar(u'Ж'));
    // New points get a position named street, house and flat joined by spaces, e.g. "Новая 1 2". A
    // blank street is refused. An apostrophe is stored as typed. Resaving account 1 keeps its
    // position "Лесная 5".
    const Case cases[] = {
        {0, "Новая", "1", "2", "с собакой", true, "Новая 1 2"},
        {0, "  ", "1", "", "", false, ""},
        {0, longStreet, "10", "", "", true, longStreet.left(25)},
        {0, "О'Нил", "", "", "", true, "О'Нил"},
        {1, "Лесная", "5", "1", "", true, "Лесная 5"},
    };
    for (const Case &c : cases) {
        Account a;
        a.account_id = c.id;
        a.street = c.street;
        a.house = c.house;
        a.flat = c.flat;
        a.additional = c.additional;
        QString error;
        // A positive key means stored. On failure the reason lands in error, which is printed with
        // the failed check.
        const int id = SaveAccount(*db, a, &error);
        SCOPED_TRACE(c.street.toStdString());
        EXPECT_EQ(id > 0, c.stored) << error.toStdString();
        // A refused save has nothing to read back.
        if (id <= 0)
            continue;
        const auto back = ReadAccount(*db, id);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->street, c.street);
        EXPECT_EQ(back->additional, c.additional);
        EXPECT_EQ(db->scalar("SELECT point.name FROM point,account WHERE point.point_id = account.point_id "
                             "AND account.account_id = :id",
                             {{"id", id}})
                      .toString(),
                  c.point);
    }
    // Two seeded accounts plus three new ones give 5. The fifth case only resaves account 1.
    EXPECT_EQ(count("SELECT COUNT(*) FROM account"), 5);
    // Every new account got a position record.
    EXPECT_EQ(count("SELECT COUNT(*) FROM account WHERE point_id IS NULL AND account_id > 2"), 0);
    // Emptying the description removes its row.
    auto a = ReadAccount(*db, 3);
    ASSERT_TRUE(a);
    // Account 3 is the first new case, the only one with a description. Clearing it must delete
    // its row, which leaves the table empty.
    a->additional.clear();
    ASSERT_GT(SaveAccount(*db, *a), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM additional_account"), 0);
    // The coordinate text is the position name followed by x and y: "Лесная 5", 37.5 and 55.25.
    EXPECT_EQ(ReadAccount(*db, 1)->coord, "Лесная 5 37.5 55.25");
}

TEST_P(AccountsTest, FailedSaveLeavesNothingBehind)
{
    // Dropping the description table makes saving a description fail. The checks then expect no
    // account, no position and no open transaction, so the whole save is undone.
    exec("DROP TABLE additional_account");
    Account a;
    a.street = "Сосновая";
    a.additional = "описание";
    QString error;
    EXPECT_EQ(SaveAccount(*db, a, &error), 0);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM account WHERE street = 'Сосновая'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM point WHERE name = 'Сосновая'"), 0);
    EXPECT_FALSE(db->inTransaction());
}

TEST_P(AccountsTest, MeterSaveReusesRefusesAndRewritesItsAddress)
{
    // A metering row on unit 13 stands for its history, which must survive the reuse.
    exec("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) VALUES(9,13,'2026-01-01','10:00:00.000',1,5)");
    Unit u;
    u.number = 1234;
    u.type_id = TypePlain;
    // A quote in the password checks that quoted text is stored.
    u.passw = "12'34";
    // An unlinked meter of that number and type is reused, its history kept.
    auto out = SaveMeter(*db, u, 16388, 2);
    // SaveMeter takes the meter, a possibility value and the account to link, and reports a
    // result, a key and a message.
    ASSERT_EQ(out.result, SaveResult::Saved) << out.message.toStdString();
    // The unlinked unit 13 has the same number and type, so its key is returned instead of a new
    // one.
    EXPECT_EQ(out.unit_id, 13);
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE unit_id = 13"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM account_electro WHERE account_id = 2 AND unit_id = 13"), 1);
    // This save writes no address row for the meter.
    EXPECT_EQ(count("SELECT COUNT(*) FROM plm_net WHERE unit_id = 13"), 0);
    // Now it is linked: a second point is refused with the owner's address.
    out = SaveMeter(*db, u, 16388, 1);
    // Unit 13 now belongs to account 2. The message gives that owner's street, house, flat and
    // station, and no second link is made.
    EXPECT_EQ(out.result, SaveResult::InUse);
    EXPECT_EQ(out.message, "Счетчик уже используется. Улица: Озерная, дом: 3, кв.: , ТП: ТП-2");
    EXPECT_EQ(count("SELECT COUNT(*) FROM account_electro WHERE unit_id = 13"), 1);
    // A new meter gets the next key, its address and its link.
    u.number = 555;
    u.type_id = TypeRf;
    u.group = 3;
    u.address = 9;
    out = SaveMeter(*db, u, 16389, 1);
    ASSERT_EQ(out.result, SaveResult::Saved);
    // The seeded units end at 14, so the new meter gets 15.
    EXPECT_EQ(out.unit_id, 15);
    // Group times 1000 plus address packs both into one scalar: 3 and 9 give 3009.
    EXPECT_EQ(count("SELECT l_group * 1000 + l_address FROM plm_net WHERE unit_id = 15"), 3009);
    // Saving an existing meter rewrites its address row.
    u.unit_id = 15;
    u.group = 4;
    // Account 0 links to nothing new. The address row is rewritten to group 4, and the single
    // existing link stays.
    out = SaveMeter(*db, u, 16389, 0);
    ASSERT_EQ(out.result, SaveResult::Saved);
    EXPECT_EQ(count("SELECT l_group FROM plm_net WHERE unit_id = 15"), 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM account_electro WHERE unit_id = 15"), 1);
}

TEST_P(AccountsTest, DuplicatesFollowTheGroupRule)
{
    struct Case
    {
        int unit, group, address;
        QStringList meters;
    };
    // Each case gives the meter to leave out, the group and the address, then the meter labels
    // found. Group 0 at address 7 finds all three address-7 meters, and group 5 finds the group-0
    // and group-5 ones. Leaving out unit 11 drops its own row, and address 8 finds none.
    const Case cases[] = {
        {0, 0, 0, {}},
        {0, 5, 7, {"000043 ЯЯ Тип РФ", "000042 ЯЯ Тип РФ"}}, // group 0 and group 5
        {0, 0, 7, {"000043 ЯЯ Тип РФ", "000042 ЯЯ Тип РФ", "000077 ЯЯ Тип РФ"}},
        {11, 5, 7, {"000043 ЯЯ Тип РФ"}},
        {0, 6, 8, {}},
    };
    for (const Case &c : cases) {
        QStringList got;
        bool ok = false;
        // ok tells whether the query ran. An empty list with ok set means no duplicates.
        for (const Duplicate &d : Duplicates(*db, c.unit, c.group, c.address, &ok))
            got << d.meter;
        EXPECT_TRUE(ok);
        EXPECT_EQ(got, c.meters) << c.group << "/" << c.address;
    }
    // Group 6 at address 7 finds unit 12 (group 0) and unit 14 (group 6). The last entry is unit
    // 14, whose owner is account 2, shown as street and house.
    const auto one = Duplicates(*db, 0, 6, 7);
    ASSERT_EQ(one.size(), 2);
    EXPECT_EQ(one.last().address, "Озерная 3");
    EXPECT_EQ(one.last().trans_station, "ТП-2");
}

TEST_P(AccountsTest, UnlinkingKeepsTheMeters)
{
    // Unlinking removes the links, the address rows and the tasks of the given meters, but keeps
    // the unit rows.
    ASSERT_TRUE(UnlinkMeters(*db, {11, 12}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM account_electro WHERE account_id = 1"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM plm_net WHERE unit_id IN (11,12)"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM task"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unit WHERE unit_id IN (11,12)"), 2);
}

TEST_P(AccountsTest, ChecksUseIndexes)
{
    // Only SQLite's EXPLAIN QUERY PLAN is read here, so other engines skip.
    if (db->engine() != polvane::Store::Engine::SQLite)
        GTEST_SKIP() << "query plans are read from SQLite";
    const QString statements[] = {
        "SELECT MIN(unit_id) FROM unit WHERE number_ = 1 AND type_id = 2 AND NOT EXISTS "
        "(SELECT 1 FROM account_electro WHERE account_electro.unit_id = unit.unit_id)",
        "SELECT DISTINCT(house) FROM account WHERE street = 'a' ORDER BY house",
        "SELECT DISTINCT(flat) FROM account WHERE street = 'a' AND house = 'b' ORDER BY flat",
        "SELECT MIN(point_id) FROM point WHERE name = 'a'",
    };
    for (const QString &sql : statements) {
        QString plan;
        // The last column of each plan row is its detail text. The details are joined with "; " so
        // one string can be searched.
        db->forEach("EXPLAIN QUERY PLAN " + sql, {}, [&](const polvane::StoreRow &row) {
            plan += row.values().last().toString() + "; ";
            return true;
        });
        EXPECT_TRUE(plan.contains("INDEX")) << sql.toStdString() << " -> " << plan.toStdString();
        // A plan step that reads a whole table shows as "SCAN" plus the table name. None may
        // appear for these three tables.
        EXPECT_FALSE(plan.contains("SCAN account") || plan.contains("SCAN point") || plan.contains("SCAN unit"))
            << plan.toStdString();
    }
}

TEST(ReportTypes, ShippedTableAndBadLines)
{
    // These are the shipped table's counts: 49 codes and 134 entries. Codes 56 and 312 share the
    // same two-entry list. An unknown code gives an empty list.
    const ReportTypeTable &shipped = ReportTypeTable::Shared();
    EXPECT_EQ(shipped.Codes().size(), 49);
    EXPECT_EQ(shipped.EntryCount(), 134);
    EXPECT_EQ(shipped.ReportType(56), shipped.ReportType(312));
    EXPECT_EQ(shipped.ReportType(56).size(), 2);
    EXPECT_EQ(shipped.ReportType(501).size(), 14);
    EXPECT_TRUE(shipped.ReportType(99999).isEmpty());

    QStringList notices;
    // Code 7 collects A and C from two lines, and 9 copies 7's list through "=7". Code 10 refers
    // to 11, which has no list, so it stays empty. The notices name the file given as the last
    // argument.
    const auto table = ReportTypeTable::Parse("# comment\n7;A\nx;B\n7;\n8\n7;C\n9;=7\n10;=11\n-1;D\n", &notices, "t.csv");
    EXPECT_EQ(table.ReportType(7), QStringList({"A", "C"}));
    EXPECT_EQ(table.ReportType(9), QStringList({"A", "C"}));
    EXPECT_TRUE(table.ReportType(10).isEmpty());
    EXPECT_EQ(notices.size(), 5) << notices.join("\n").toStdString();
    EXPECT_TRUE(notices.first().contains("t.csv"));
}

// --- dialogs, offscreen ---

TEST_P(AccountsTest, NewPointDialogKeepsOpenChainsAndStartsAgain)
{
    // The meter dialog is the parent of the link dialog, which is the parent of the point dialog.
    TFormAboutCounter about;
    TFormCounter counter(&about);
    TFormAccount form(&counter);
    form.SetHooks(hooks());
    form.account_id = 0;
    // Account 0 opens the dialog for a new point, with OK and the meter button disabled.
    form.Prepare({"Лесная", "Озерная"}, {"ТП-1"}, {});
    EXPECT_EQ(form.windowTitle(), "Новая точка учета");
    EXPECT_FALSE(form.BtnOk->isEnabled());
    EXPECT_FALSE(form.BtnUnit->isEnabled());
    // A street of blanks still counts as empty.
    form.ComboStreet->setEditText("  ");
    EXPECT_FALSE(form.BtnOk->isEnabled()); // blank street
    form.ComboStreet->setEditText("Лесная");
    // Choosing a street fills the house list from the store. Лесная has one seeded house.
    EXPECT_EQ(form.ComboHouse->count(), 1); // the houses of the street
    form.ComboHouse->setEditText("5");
    form.ComboFlat->setEditText("9");
    // Even with this box checked, saving a new point leaves the dialog open. It takes the new key,
    // the address as title and an enabled meter button.
    form.CheckClose->setChecked(true);
    ASSERT_TRUE(form.BtnOk->isEnabled());
    form.BtnOk->click();
    EXPECT_NE(form.result(), QDialog::Accepted);
    const int first = form.account_id;
    // Keys above the seeded 1 and 2.
    EXPECT_GT(first, 2);
    EXPECT_EQ(form.windowTitle(), "Лесная 5 9");
    EXPECT_TRUE(form.BtnUnit->isEnabled());
    EXPECT_FALSE(form.BtnOk->isEnabled());
    // Typing starts the next point.
    form.ComboFlat->setEditText("10");
    // Editing after a save drops the key back to 0, so the next OK creates another point.
    EXPECT_FALSE(form.BtnUnit->isEnabled());
    EXPECT_EQ(form.account_id, 0);
    form.BtnOk->click();
    EXPECT_GT(form.account_id, first);
    // "Новая" keeps the texts and empties the rest.
    form.BtnNew->click();
    EXPECT_EQ(form.account_id, 0);
    EXPECT_EQ(form.ComboStreet->currentText(), "Лесная");
    EXPECT_EQ(form.windowTitle(), "Новая точка учета");
    // The seeded Лесная point plus the two made here.
    EXPECT_EQ(count("SELECT COUNT(*) FROM account WHERE street = 'Лесная'"), 3);
    EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
}

TEST_P(AccountsTest, PointGetsTwoMetersOneReusedAndALinkedOneRefused)
{
    TFormAboutCounter about;
    TFormCounter counter(&about);
    TFormAccount form(&counter);
    // Each of the three dialogs needs its own hooks, because nested dialogs reach the store and
    // the message box through them.
    about.SetHooks(hooks());
    counter.SetHooks(hooks());
    form.SetHooks(hooks());
    // An existing point: the title reads as properties, the close box is hidden and the list shows
    // unit 14.
    form.account_id = 2;
    form.Prepare({"Лесная", "Озерная"}, {}, {});
    EXPECT_EQ(form.windowTitle(), "Свойства точки учета");
    EXPECT_TRUE(form.CheckClose->isHidden());
    ASSERT_EQ(form.ListUnit->topLevelItemCount(), 1);
    form.EditTenant->setText("Иванова-Петрова"); // typed, not yet saved

    // The meter dialog is answered with a number and a type each time.
    QList<QPair<QString, int>> answers{{"1234", TypePlain}, {"888", TypeRf}, {"42", TypeRf}};
    // The link dialog presses Add three times, and each press runs the meter dialog. 1234 of the
    // plain type reuses the unlinked unit 13, 888 is new, and 42 is unit 11, already linked to
    // account 1.
    onDialog = [&](QDialog *d) -> int {
        if (d == &counter) {
            for (int i = 0; i < 3; ++i)
                counter.BtnAdd->click();
            return QDialog::Accepted;
        }
        if (d != &about || answers.isEmpty())
            return QDialog::Rejected;
        const auto answer = answers.takeFirst();
        about.ComboType->setCurrentIndex(about.ComboType->findData(answer.second));
        about.ComboTypeChange();
        about.EditNumber->setText(answer.first);
        about.SpinAddress->setValue(7);
        // A refused save keeps the meter dialog from accepting.
        if (!about.BtnOkClick())
            return QDialog::Rejected;
        return QDialog::Accepted;
    };
    form.BtnUnit->click();
    // The seeded meter plus the reused and the new one. Meter 42 was refused.
    EXPECT_EQ(form.ListUnit->topLevelItemCount(), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM account_electro WHERE account_id = 2"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM account_electro WHERE account_id = 2 AND unit_id = 13"), 1);
    // Only meter 42 raised a message, and it names account 1's street, Лесная.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().startsWith("Ошибка: Счетчик уже используется. Улица: Лесная")) << messages.first().toStdString();
    // The typed text survived the return.
    EXPECT_EQ(form.EditTenant->text(), "Иванова-Петрова");
    EXPECT_EQ(form.windowTitle(), "Свойства точки учета");
}

TEST_P(AccountsTest, MeterDialogRules)
{
    TFormAboutCounter about;
    about.SetHooks(hooks());
    about.unit_id = 0;
    about.Prepare();
    EXPECT_EQ(about.windowTitle(), "Новый счетчик");
    // The hidden type is not offered in the type list.
    EXPECT_EQ(about.ComboType->findData(TypeHidden), -1);
    EXPECT_GE(about.ComboType->findData(TypeRf), 0);
    struct Case
    {
        int type;
        QString number;
        bool ok, rfplc, pult;
    };
    // Only a positive run of digits enables OK, so "0", "12a", an empty text and quoted text are
    // refused. The RF and remote types show the address group, and only the remote type shows its
    // panel.
    const Case cases[] = {
        {TypeRf, "12", true, true, false},  {TypePlain, "12", true, false, false}, {TypePult, "12", true, true, true},
        {TypeRf, "0", false, true, false},  {TypeRf, "12a", false, true, false},   {TypeRf, "", false, true, false},
        {TypeRf, "'; --", false, true, false},
    };
    for (const Case &c : cases) {
        about.ComboType->setCurrentIndex(about.ComboType->findData(c.type));
        about.ComboTypeChange();
        about.EditNumber->setText(c.number);
        SCOPED_TRACE(c.number.toStdString());
        EXPECT_EQ(about.BtnOk->isEnabled(), c.ok);
        EXPECT_EQ(!about.GroupRfplc->isHidden(), c.rfplc);
        EXPECT_EQ(!about.PanelPult->isHidden(), c.pult);
    }
    // Duplicates are listed in red as group and address change.
    about.ComboType->setCurrentIndex(about.ComboType->findData(TypeRf));
    about.ComboTypeChange();
    about.SpinGroup->setValue(5);
    about.SpinAddress->setValue(7);
    // Group 5 at address 7 finds units 11 and 12, the group-0 one included, and lists them in red.
    EXPECT_EQ(about.ListDouble->topLevelItemCount(), 2);
    EXPECT_EQ(about.ListDouble->topLevelItem(0)->foreground(0).color(), QColor(Qt::red));

    // A garbage remote-control number is stored as null, the limit kept.
    about.ComboType->setCurrentIndex(about.ComboType->findData(TypePult));
    about.ComboTypeChange();
    about.EditNumber->setText("9999");
    // "12x" is not a number, so the remote number is stored empty while the limit 300 is kept.
    about.EditPult->setText("12x");
    about.SpinLimit->setValue(300);
    about.SpinAddress->setValue(0);
    about.SpinGroup->setValue(0);
    ASSERT_TRUE(about.BtnOkClick());
    const auto stored = ReadUnit(*db, about.unit_id);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->pult);
    EXPECT_EQ(stored->limit.value_or(0), 300);

    // An existing meter: number and type fixed, passwords hidden each opening.
    about.unit_id = 11;
    // The box is checked before Prepare, and Prepare still opens with the password hidden.
    about.BtnShowPassword->setChecked(true);
    about.Prepare();
    EXPECT_EQ(about.windowTitle(), "Свойства счетчика");
    EXPECT_FALSE(about.EditNumber->isEnabled());
    EXPECT_FALSE(about.ComboType->isEnabled());
    EXPECT_EQ(about.EditPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(about.EditPassword->text(), "secret");
    // Unit 11's seeded address row gives group 5.
    EXPECT_EQ(about.SpinGroup->value(), 5);
    // OK starts disabled when this existing meter opens.
    EXPECT_FALSE(about.BtnOk->isEnabled());
}

TEST_P(AccountsTest, ReportEntriesJoinTheTableAndUsedNames)
{
    // Type 312 shares code 56's list in the shipped table. Type 9010 has no list there.
    exec("INSERT INTO type_unit(type_id,name,possibility) VALUES(312,'ЯЯ Код 312',16388)");
    exec("INSERT INTO type_unit(type_id,name,possibility) VALUES(9010,'ЯЯ Код без списка',16388)");
    exec("INSERT INTO unit(unit_id,number_,type_id,report_name) VALUES(30,1,9010,'Свой отчет')");
    exec("INSERT INTO unit(unit_id,number_,type_id,report_name) VALUES(31,2,312,'Свой 312')");
    TFormAboutCounter about;
    about.SetHooks(hooks());
    about.Prepare();
    const auto entries = [&](int type) {
        about.ComboType->setCurrentIndex(about.ComboType->findData(type));
        about.ComboTypeChange();
        QStringList out;
        for (int i = 0; i < about.ComboReportType->count(); ++i)
            out << about.ComboReportType->itemText(i);
        return out;
    };
    // The table entries come first, then the report names already used by meters of that type.
    EXPECT_EQ(entries(312), ReportTypeTable::Shared().ReportType(56) + QStringList{"Свой 312"});
    EXPECT_EQ(entries(9010), QStringList{"Свой отчет"});
    // A list with a single entry selects it.
    EXPECT_EQ(about.ComboReportType->currentText(), "Свой отчет"); // the only entry is chosen

    TFormReportType grid;
    // Code 501 has 14 entries, which with the first column makes 15 columns. Code 99999 has none,
    // so its row has no entry cell.
    grid.Init({"a", "b"}, {501, 99999});
    EXPECT_EQ(grid.GridType->columnCount(), 15);
    EXPECT_EQ(grid.GridType->item(0, 1)->text(), ReportTypeTable::Shared().ReportType(501).first());
    EXPECT_EQ(grid.GridType->item(1, 1), nullptr);
}

TEST_P(AccountsTest, LinkDialogMasksUnlinksAndRefreshes)
{
    TFormAboutCounter about;
    TFormCounter counter(&about);
    counter.SetHooks(hooks());
    counter.account_id = 1;
    // Account 1's meters are units 11 and 12. Column 0 shows the number padded to six digits,
    // column 2 the group and column 4 the password.
    counter.Prepare("Лесная 5 1", ReadMeters(*db, 1));
    ASSERT_EQ(counter.ListUnit->topLevelItemCount(), 2);
    QTreeWidgetItem *first = counter.ListUnit->topLevelItem(0);
    EXPECT_EQ(first->text(0), "000042");
    EXPECT_EQ(first->text(2), "5");
    EXPECT_EQ(first->text(4), registrar::pointlist::PasswordMask());
    counter.ListUnit->CheckShowPasswords->setChecked(true);
    EXPECT_EQ(first->text(4), "secret");
    // Each new Prepare masks the passwords again, even after they were shown.
    counter.Prepare("Лесная 5 1", ReadMeters(*db, 1)); // a new opening hides them
    first = counter.ListUnit->topLevelItem(0);
    EXPECT_EQ(first->text(4), registrar::pointlist::PasswordMask());

    // Add needs no selection. Edit stays off with no selection and with both meters selected,
    // while Delete is on.
    EXPECT_TRUE(counter.BtnAdd->isEnabled());
    EXPECT_FALSE(counter.BtnEdit->isEnabled());
    counter.ListUnit->selectAll();
    EXPECT_FALSE(counter.BtnEdit->isEnabled());
    EXPECT_TRUE(counter.BtnDelete->isEnabled());
    counter.BtnDelete->click();
    // One question covers the whole selection, and answering Ok unlinks both meters.
    EXPECT_EQ(questions, QStringList{"Счетчик будет больше не связан с этой точкой учета. Продолжить?"});
    EXPECT_EQ(counter.ListUnit->topLevelItemCount(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM account_electro WHERE account_id = 1"), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, AccountsTest, polvane::test::storeEngines(), polvane::test::storeEngineName);

} // namespace
