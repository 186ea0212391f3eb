// Loader driven through its window on a small store in the default folder.
#include "tools/loader/formqimport.h"
#include "tools/loader/loaderimport.h"

#include "common/store/store.h"
#include "store_fixture.h"

#include <QAtomicInt>
#include <QComboBox>
#include <QLabel>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <future>

namespace {

using polvane::Store;

// Tests the meter-number loader by driving its import window, or by calling importNumbers
// directly, against a fresh store for each engine the fixture provides. The import helper fills
// the window's type, substation and number fields and presses the import button, and the tests
// then read the store back through rows and count. The cases cover two meter types, skipped lines,
// repeated numbers, a rollback after a failure, a missing catalogue type, waiting on another
// connection's lock, and two imports running in parallel. The trailing comments note the
// capability bits each type name is expected to carry.
const QString Dlms = QStringLiteral("Велт Dlms.02");       // capability bit 22, no bit 0
const QString Rfplc = QStringLiteral("Кордон-1.01 RF");    // capability bit 0, no bit 22

using Engine = polvane::test::StoreEngine;

// The window opens the store itself: the default folder, or the server
// store named by the shared setting "DbConnection".
class LoaderTest : public polvane::test::DefaultStoreTest
{
protected:
    // Fills the window as the operator would and presses "Импорт".
    QString import(loader::TFormQImport &form, const QString &type, const QString &tp, const QString &memo)
    {
        // Quiet mode keeps the window from showing a message box that would block the test; the
        // result text is read back through lastMessage instead.
        form.setQuiet(true);
        // findText gives -1 for a type that is not in the combo, which leaves no type selected.
        form.ComboType->setCurrentIndex(form.ComboType->findText(type));
        form.EditTp->setText(tp);
        form.MemoNumber->setPlainText(memo);
        // The click runs the whole import before returning, so the message read on the next line
        // is already final.
        QTest::mouseClick(form.BtnImport, Qt::LeftButton);
        return form.lastMessage();
    }

    // Each row becomes its cells joined by '|', with SQL NULL written as the text NULL. This keeps
    // NULL apart from an empty string. A failed query is recorded as a test failure, and the row
    // list then comes back empty.
    QStringList rows(const QString &sql)
    {
        QStringList out;
        const auto result = db->select(sql);
        EXPECT_TRUE(result) << db->lastError().toStdString();
        for (const auto &row : result.value_or(polvane::StoreRows())) {
            QStringList cells;
            for (const QVariant &v : row.values())
                cells << (v.isNull() ? QStringLiteral("NULL") : v.toString());
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    }
    int count(const QString &table)
    {
        // The table name is pasted straight into the SQL, so only literal names are passed in.
        return db->scalar(QStringLiteral("SELECT COUNT(*) FROM ") + table).toInt();
    }
};

TEST_P(LoaderTest, WindowStartsOnTheDlmsType)
{
    loader::TFormQImport form;
    EXPECT_EQ(form.ComboType->currentText(), Dlms);
    // The combo lists every row of type_unit, so its count matches the catalogue's.
    EXPECT_EQ(form.ComboType->count(), db->scalar(QStringLiteral("SELECT COUNT(*) FROM type_unit")).toInt());
}

TEST_P(LoaderTest, DlmsTypeGetsPasswordsAndSkipsLinesThatAreNotNumbers)
{
    loader::TFormQImport form;
    EXPECT_EQ(import(form, Dlms, QStringLiteral("ТП-3"), QStringLiteral("12345\n\nabc\n0\n-5\n 777 ")),
              QStringLiteral("Импорт завершен.\n\nПропущены строки (3):\n"
                             "Строка 3 (abc): не номер счетчика\n"
                             "Строка 4 (0): не номер счетчика\n"
                             "Строка 5 (-5): не номер счетчика"));
    // The imported numbers leave the box; the skipped lines stay to be put right.
    EXPECT_EQ(form.MemoNumber->toPlainText(), QStringLiteral("abc\n0\n-5"));
    // Each number gets one account with the number in house and the substation text in
    // trans_station. Street and flat stay NULL. Account ids start at 1 on an empty store.
    EXPECT_EQ(rows(QStringLiteral("SELECT account_id,street,house,flat,trans_station FROM account ORDER BY 1")),
              QStringList({"1|NULL|12345|NULL|ТП-3", "2|NULL|777|NULL|ТП-3"}));
    // Both meters of the DLMS type get the same capability value and the same two password fields.
    EXPECT_EQ(rows(QStringLiteral("SELECT unit_id,number_,type_id,possibility,passw,passw_h FROM unit ORDER BY 1")),
              QStringList({"1|12345|501|5767424|Kolvat|TunelyKevb307.5W",
                           "2|777|501|5767424|Kolvat|TunelyKevb307.5W"}));
    // account_electro links each account to its meter one to one, in import order.
    EXPECT_EQ(rows(QStringLiteral("SELECT account_id,unit_id FROM account_electro ORDER BY 1")),
              QStringList({"1|1", "2|2"}));
    // The DLMS type writes no plm_net rows.
    EXPECT_EQ(count(QStringLiteral("plm_net")), 0);
}

TEST_P(LoaderTest, RfplcTypeGetsAddressFromNumberAndNoPasswords)
{
    // More meters than points: the new meter ids continue after the largest.
    ASSERT_TRUE(db->exec(QStringLiteral("INSERT INTO unit(unit_id,number_,type_id) VALUES(40,1,1)")));
    loader::TFormQImport form;
    import(form, Rfplc, QString(), QStringLiteral("12345\n120000\n100\n7"));
    // The expected group and address fit this reading: the hundreds of the number taken modulo 100
    // give the group, the last two digits give the address, and 0 is read as 100. For example,
    // 12345 gives 23 and 45, 120000 gives 100 and 100, and 7 gives 100 and 7.
    EXPECT_EQ(rows(QStringLiteral("SELECT unit_id,number_,l_group,l_address FROM plm_net ORDER BY 1")),
              QStringList({"41|12345|23|45", "42|120000|100|100", "43|100|1|100", "44|7|100|7"}));
    // The RFPLC type leaves both password columns NULL or empty on all four new meters.
    EXPECT_EQ(rows(QStringLiteral("SELECT unit_id,passw,passw_h FROM unit WHERE unit_id > 40 AND "
                                  "(passw IS NULL OR passw = '') AND (passw_h IS NULL OR passw_h = '') ORDER BY 1"))
                  .size(),
              4);
    // Account ids start at 1 even though meter ids continue from 41, because the two key sequences
    // are separate.
    EXPECT_EQ(rows(QStringLiteral("SELECT account_id,unit_id FROM account_electro ORDER BY 1")),
              QStringList({"1|41", "2|42", "3|43", "4|44"}));

    // With nothing skipped, the number box is emptied.
    EXPECT_TRUE(form.MemoNumber->toPlainText().isEmpty());
}

// A number names one meter: numbers the store has already, and repeats within
// the box, are skipped and listed with their reason.
TEST_P(LoaderTest, ExistingAndRepeatedNumbersAreSkippedAndListed)
{
    ASSERT_TRUE(db->exec(QStringLiteral("INSERT INTO unit(unit_id,number_,type_id) VALUES(40,120000,1)")));
    loader::TFormQImport form;
    const QString message = import(form, Rfplc, QString(), QStringLiteral("12345\n120000\n100\n12345\nx1"));
    EXPECT_EQ(message, QStringLiteral("Импорт завершен.\n\nПропущены строки (3):\n"
                                      "Строка 2 (120000): счетчик с таким номером уже есть\n"
                                      "Строка 4 (12345): номер повторяет строку 1\n"
                                      "Строка 5 (x1): не номер счетчика"));
    // Only 12345 and 100 are new. ORDER BY 1 sorts by number_.
    EXPECT_EQ(rows(QStringLiteral("SELECT number_ FROM unit WHERE unit_id > 40 ORDER BY 1")),
              QStringList({"100", "12345"}));
    // The box keeps exactly the skipped lines, in their original order.
    EXPECT_EQ(form.MemoNumber->toPlainText(), QStringLiteral("120000\n12345\nx1"));

    // The same numbers again: nothing new, every line listed.
    const QString again = import(form, Rfplc, QString(), QStringLiteral("12345\n100"));
    EXPECT_TRUE(again.contains(QStringLiteral("Строка 1 (12345): счетчик с таким номером уже есть")))
        << again.toStdString();
    EXPECT_TRUE(again.contains(QStringLiteral("Строка 2 (100): счетчик с таким номером уже есть")));
    // The second import adds nothing: the unit count is the pre-existing meter 40 plus the two
    // from the first import.
    EXPECT_EQ(count(QStringLiteral("unit")), 3);
    EXPECT_EQ(count(QStringLiteral("account")), 2);
}

TEST_P(LoaderTest, FailureHalfWayLeavesTheStoreAsItWas)
{
    // Only SQLite gets the trigger, so the test is skipped on the other engines.
    if (GetParam() != Engine::SQLite)
        GTEST_SKIP() << "the failing statement is made with a SQLite trigger";
    // A row that exists before the import must survive the rollback unchanged.
    ASSERT_TRUE(db->exec(QStringLiteral("INSERT INTO account(account_id,house) VALUES(5,'old')")));
    // Stands in for any statement that fails in the middle of the list.
    ASSERT_TRUE(db->exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON unit WHEN NEW.number_ = 333 "
                                        "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    loader::TFormQImport form;
    const QString message = import(form, Rfplc, QString(), QStringLiteral("111\n222\nx\n333\n444"));
    EXPECT_TRUE(message.contains(QStringLiteral("Строка 4"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("333"))) << message.toStdString();
    // Only the pre-existing account remains, so the rows for 111 and 222 were rolled back along
    // with the failed one.
    EXPECT_EQ(rows(QStringLiteral("SELECT account_id,house FROM account")), QStringList({"5|old"}));
    for (const char *table : {"unit", "account_electro", "plm_net"})
        EXPECT_EQ(count(QString::fromLatin1(table)), 0) << table;
}

TEST_P(LoaderTest, TypeMissingFromTheCatalogueWritesNothing)
{
    // The form loads the catalogue when it is built, so the combo still offers the type after the
    // row is deleted.
    loader::TFormQImport form;
    // The type leaves the catalogue while the window is open.
    ASSERT_TRUE(db->exec(QStringLiteral("DELETE FROM type_unit WHERE name = :n"), {{QStringLiteral("n"), Dlms}}));
    // The type is looked up again in the store at import time, and the import stops with a
    // not-found message.
    QString message = import(form, Dlms, QString(), QStringLiteral("12345"));
    EXPECT_TRUE(message.contains(QStringLiteral("не найден"))) << message.toStdString();

    // A catalogue without the default type selects nothing.
    loader::TFormQImport second;
    // A form built after the deletion finds no DLMS entry to preselect, so nothing is selected.
    EXPECT_EQ(second.ComboType->currentIndex(), -1);
    // The import helper is not used here because it would select a type. The fields are filled by
    // hand so the import runs with index -1.
    second.setQuiet(true);
    second.MemoNumber->setPlainText(QStringLiteral("12345"));
    QTest::mouseClick(second.BtnImport, Qt::LeftButton);
    // With no type selected the import is refused before anything is written, as the zero counts
    // below confirm.
    EXPECT_EQ(second.lastMessage(), QStringLiteral("Не выбран тип счетчика."));
    EXPECT_EQ(count(QStringLiteral("account")), 0);
    EXPECT_EQ(count(QStringLiteral("unit")), 0);
}

TEST_P(LoaderTest, EmptyTpIsStoredAsNoSubstation)
{
    loader::TFormQImport form;
    // A substation of blanks only counts as empty, and with no skipped lines the message has no
    // skipped-lines part.
    EXPECT_EQ(import(form, Dlms, QStringLiteral("  "), QStringLiteral("5")), QStringLiteral("Импорт завершен."));
    EXPECT_EQ(rows(QStringLiteral("SELECT account_id FROM account WHERE trans_station IS NULL")), QStringList({"1"}));
}

// Another program holds the store's lock: the window says it is waiting,
// and "Остановить" ends the wait with nothing written.
TEST_P(LoaderTest, WaitForAnotherProgramIsShownAndCanBeStopped)
{
    // The test's own connection opens a transaction and takes a key, which holds the store's lock
    // that the window has to wait for.
    ASSERT_TRUE(db->transaction());
    ASSERT_GT(db->NewKey(QStringLiteral("account"), QStringLiteral("account_id")), 0);
    loader::TFormQImport form;
    QString shown;
    QTimer stopper;
    // The timer fires while the import is still waiting, because the window keeps processing
    // events during the wait. It records the label text once, the first time the stop button is
    // visible, and then presses stop.
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (!form.BtnStop->isHidden() && shown.isEmpty()) {
            shown = form.LabelResult->text();
            QTest::mouseClick(form.BtnStop, Qt::LeftButton);
        }
    });
    stopper.start(50);
    const QString message = import(form, Rfplc, QStringLiteral("ТП-1"), QStringLiteral("11\n12"));
    stopper.stop();
    // Only the first text seen is checked, so it must already be the waiting message.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Хранилище занято другой программой, ожидание"))) << shown.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("Ожидание хранилища остановлено"))) << message.toStdString();
    EXPECT_TRUE(form.BtnStop->isHidden());
    // Releasing the lock makes the store writable again. The count that follows shows the stopped
    // import wrote nothing.
    ASSERT_TRUE(db->rollback());
    EXPECT_EQ(count(QStringLiteral("account")), 0);
    // The same window, after being stopped, can import again once the lock is free.
    EXPECT_EQ(import(form, Rfplc, QStringLiteral("ТП-1"), QStringLiteral("11\n12")), QStringLiteral("Импорт завершен."));
    EXPECT_EQ(count(QStringLiteral("account")), 2);
}

// Two workstations import at the same moment: the keys of the second are
// taken after the first has committed, so both succeed with every row.
TEST_P(LoaderTest, TwoImportsAtOnceBothSucceed)
{
    // 150 numbers per import, in separate ranges from 100000 and 200000, so the two imports never
    // collide on a number.
    constexpr int PerImport = 150;
    QStringList linesA, linesB;
    for (int i = 0; i < PerImport; ++i) {
        linesA << QString::number(100000 + i);
        linesB << QString::number(200000 + i);
    }
    const polvane::StoreLocation where = db->location();
    // Set by the second thread just before it starts importing. The first thread polls it from its
    // progress callback.
    QAtomicInt secondStarted = 0;
    struct Outcome
    {
        bool ok = false;
        QString error;
    };
    // Each call opens its own Store at the same location, so each thread works over its own
    // connection. Failures come back in the Outcome rather than being asserted off the main
    // thread.
    const auto runImport = [&](const QStringList &lines, bool first) {
        Outcome out;
        QString error;
        auto store = Store::open(where, &error);
        if (!store) {
            out.error = error;
            return out;
        }
        loader::ImportRequest request;
        request.typeName = Rfplc;
        request.tp = first ? QStringLiteral("ТП-A") : QStringLiteral("ТП-B");
        request.lines = lines;
        if (!first)
            secondStarted = 1;
        bool held = false;
        // The progress callback's arguments are ignored. It is used only as a hook inside the
        // running import.
        const auto result = loader::importNumbers(*store, request, [&](int, int) {
            // The first import stays open until the second has begun, so
            // both read their keys while the other is under way.
            if (first && !held) {
                held = true;
                QElapsedTimer t;
                t.start();
                // The wait is capped at 5 seconds so a second thread that never starts cannot hang
                // the test. The extra 300 ms gives the second import time to reach its key reads.
                while (!secondStarted && t.elapsed() < 5000)
                    QThread::msleep(10);
                QThread::msleep(300);
            }
        });
        out.ok = result.ok;
        out.error = result.error;
        return out;
    };
    auto a = std::async(std::launch::async, [&] { return runImport(linesA, true); });
    // The 100 ms delay lets the first import start before the second is launched.
    QThread::msleep(100);
    auto b = std::async(std::launch::async, [&] { return runImport(linesB, false); });
    const Outcome ra = a.get();
    const Outcome rb = b.get();
    EXPECT_TRUE(ra.ok) << ra.error.toStdString();
    EXPECT_TRUE(rb.ok) << rb.error.toStdString();
    EXPECT_EQ(count(QStringLiteral("account")), 2 * PerImport);
    EXPECT_EQ(count(QStringLiteral("unit")), 2 * PerImport);
    EXPECT_EQ(count(QStringLiteral("plm_net")), 2 * PerImport);
    // Each link joins an account whose house text equals its meter's number, so all 300 pairs are
    // checked as correct.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT COUNT(*) FROM account_electro, account, unit "
                                        "WHERE account_electro.account_id = account.account_id "
                                        "AND account_electro.unit_id = unit.unit_id "
                                        "AND account.house = CAST(unit.number_ AS VARCHAR(10))"))
                  .toInt(),
              2 * PerImport);
    // With 300 accounts and a maximum id of 300, the key sequence reached exactly 300 for both
    // imports together.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT MAX(account_id) FROM account")).toInt(), 2 * PerImport);
}

// Every test above runs once for each engine from storeEngines, and the name function labels each
// instance.
INSTANTIATE_TEST_SUITE_P(Engines, LoaderTest, polvane::test::storeEngines(), polvane::test::storeEngineName);

TEST(LoaderLines, NumbersAndAddresses)
{
    const auto lines = loader::numberLines({"12345", "", "abc", "0", "-1", "12a", " 42 ", "99999999999"});
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].line, 1);
    EXPECT_EQ(lines[1].line, 7);
    EXPECT_EQ(lines[1].text, QStringLiteral("42"));
}

} // namespace
