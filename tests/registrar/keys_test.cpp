/*
 * Covers the meter key editor in three parts. The first is the pure conversion of typed or hex key
 * text into bytes, with its length limits. The second is the TFormCrypto list with its
 * TFormCryptoMode dialog. The third is the schema upgrade that turns older text keys into bytes.
 * KeysTest seeds two accounts on one station with three meters and opens TFormCrypto with hooks
 * that collect messages and pass each mode dialog to onDialog. The dialog is driven inside
 * onDialog while it is modal, and the crypto table and the list are checked after ActionSetExecute
 * returns.
 */
#include "common/lists/reportlist.h"
#include "common/store/storeschema.h"
#include "registrar/keys/cryptokeys.h"
#include "registrar/keys/formcrypto.h"
#include "store_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace registrar;
using namespace registrar::keys;
using polvane::test::DefaultStoreTest;

namespace {

TEST(KeyEntry, CharactersAndHexBecomeBytes)
{
    // Each case feeds one input through KeyFromHex or KeyFromText with a byte limit; ok means the
    // error text is empty, and only then are the bytes compared.
    struct Case
    {
        const char *name;
        bool hex;
        QString input;
        int limit;
        QByteArray bytes;
        bool ok;
    };
    const Case cases[] = {
        {"latin", false, QStringLiteral("abc"), 16, QByteArray("abc"), true},
        {"cyrillic one byte each", false, QStringLiteral("Ключ"), 16, QByteArray("\xCA\xEB\xFE\xF7"), true},
        {"euro sign of the code page", false, QStringLiteral("€"), 16, QByteArray("\x88"), true},
        {"character outside the code page", false, QStringLiteral("a漢"), 16, {}, false},
        {"sixteen characters", false, QString(16, QLatin1Char('k')), 16, QByteArray(16, 'k'), true},
        {"seventeen characters", false, QString(17, QLatin1Char('k')), 16, {}, false},
        {"hex with blanks", true, QStringLiteral("00 ff 61"), 16, QByteArray("\x00\xFF\x61", 3), true},
        {"hex without blanks", true, QStringLiteral("00FF61"), 16, QByteArray("\x00\xFF\x61", 3), true},
        {"bad hex", true, QStringLiteral("0G"), 16, {}, false},
        {"odd hex", true, QStringLiteral("616"), 16, {}, false},
        {"empty hex", true, QString(), 16, {}, true},
    };
    for (const Case &c : cases) {
        const KeyInput in = c.hex ? KeyFromHex(c.input, c.limit, QStringLiteral("Ключ"))
                                  : KeyFromText(c.input, c.limit, QStringLiteral("Ключ"));
        EXPECT_EQ(in.error.isEmpty(), c.ok) << c.name << " " << in.error.toStdString();
        if (c.ok) {
            EXPECT_EQ(in.bytes, c.bytes) << c.name;
        }
    }
    EXPECT_EQ(KeyAsText(QByteArray("\xCA\xEB\xFE\xF7")), QStringLiteral("Ключ"));
    // A key containing a zero byte has no text form.
    EXPECT_FALSE(KeyAsText(QByteArray("a\x00", 2)));
    // A masked key shows only its byte count.
    EXPECT_EQ(MaskedKey(QByteArray(32, 'x')), QStringLiteral("•••• 32 байт"));
    // Mode 3 allows 16 key bytes and mode 4 allows 32.
    EXPECT_EQ(KeyLimit(3), 16);
    EXPECT_EQ(KeyLimit(4), 32);
}

class KeysTest : public DefaultStoreTest
{
protected:
    void SetUp() override
    {
        DefaultStoreTest::SetUp();
        // Stops if the base fixture skipped this engine or failed, so no rows are inserted into a
        // missing store.
        if (IsSkipped() || HasFatalFailure())
            return;
        exec("INSERT INTO account(account_id,street,house,flat,trans_station) VALUES(1,'Ясеневая','4','2','ТП-9')");
        exec("INSERT INTO account(account_id,street,house,trans_station) VALUES(2,'Ясеневая','6','ТП-9')");
        exec("INSERT INTO unit(unit_id,number_,type_id,report_name) VALUES(21,5001,500,'Меркурий-А')");
        exec("INSERT INTO unit(unit_id,number_,type_id,report_name) VALUES(22,5002,501,'Меркурий-Б')");
        // Unit 23 has type 9 and no report name; the list in the first test has no rows for it.
        exec("INSERT INTO unit(unit_id,number_,type_id) VALUES(23,5003,9)");
        exec("INSERT INTO account_electro(account_id,unit_id) VALUES(1,21)");
        exec("INSERT INTO account_electro(account_id,unit_id) VALUES(2,22)");
        exec("INSERT INTO account_electro(account_id,unit_id) VALUES(2,23)");
    }

    std::unique_ptr<TFormCrypto> open()
    {
        TFormCrypto::Hooks hooks;
        // Message boxes and dialog runs are captured instead of shown; without onDialog, exec
        // returns 0, the value of QDialog::Rejected.
        hooks.message = [this](QWidget *, const QString &c, const QString &t) { messages << c + ": " + t; };
        hooks.exec = [this](QDialog *d) { return onDialog ? onDialog(static_cast<TFormCryptoMode *>(d)) : 0; };
        return std::make_unique<TFormCrypto>(*db, hooks);
    }

    // Joins the seven columns of each list row with " | ", empty cells included, which is why the
    // expected strings end in blank cells.
    static QStringList rows(const TFormCrypto &f)
    {
        QStringList out;
        for (int i = 0; i < f.ListCrypto->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *it = f.ListCrypto->topLevelItem(i);
            QStringList cells;
            for (int c = 0; c < 7; ++c)
                cells << it->text(c);
            out << cells.join(" | ");
        }
        return out;
    }

    // Each key is "meter level", for example "5001 HLS": a row is selected when column 2 starts
    // with 5001 and column 3 equals HLS. The previous selection is cleared first.
    static void select(TFormCrypto &f, const QStringList &meterAndLevel)
    {
        f.ListCrypto->clearSelection();
        for (const QString &key : meterAndLevel) {
            for (int i = 0; i < f.ListCrypto->topLevelItemCount(); ++i) {
                QTreeWidgetItem *it = f.ListCrypto->topLevelItem(i);
                if (it->text(2).startsWith(key.section(' ', 0, 0)) && it->text(3) == key.section(' ', 1, 1))
                    it->setSelected(true);
            }
        }
    }

    QStringList messages;
    std::function<int(TFormCryptoMode *)> onDialog;
};

TEST_P(KeysTest, MetersWithoutKeysShowBothLevelsUnciphered)
{
    auto f = open();
    // Each listed meter gets one LLS row and one HLS row even though no crypto rows are stored.
    EXPECT_EQ(rows(*f), QStringList({"Ясеневая 4-2 | ТП-9 | 5001 Меркурий-А | LLS | нет шифрования |  | ",
                                     "Ясеневая 4-2 | ТП-9 | 5001 Меркурий-А | HLS | нет шифрования |  | ",
                                     "Ясеневая 6 | ТП-9 | 5002 Меркурий-Б | LLS | нет шифрования |  | ",
                                     "Ясеневая 6 | ТП-9 | 5002 Меркурий-Б | HLS | нет шифрования |  | "}));
    // BtnSet stays disabled while nothing is selected.
    EXPECT_FALSE(f->BtnSet->isEnabled());
}

TEST_P(KeysTest, SettingChangesOnlyTheFirstRowsLevelAndKeysStayMasked)
{
    auto f = open();
    // Two rows with different levels are selected. The dialog shows the first row's level, HLS,
    // and only unit 21 at that level is stored.
    select(*f, {"5001 HLS", "5002 LLS"});
    ASSERT_TRUE(f->BtnSet->isEnabled());
    const QByteArray ek = QByteArray::fromHex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
    bool masked = false;
    onDialog = [&](TFormCryptoMode *d) {
        EXPECT_EQ(d->LabelLevel->text(), "HLS");
        // Records the state before CheckShow is ticked: the text key is in password mode and the
        // hex field is read-only.
        masked = d->EditEKey->echoMode() == QLineEdit::Password && d->HexEKey->isReadOnly();
        d->ComboMode->setCurrentIndex(6);
        d->CheckShow->setChecked(true);
        d->HexEKey->setText(ek.toHex(' '));
        // setText does not emit textEdited, so the test emits it itself to run the dialog's
        // handlers for typed text.
        emit d->HexEKey->textEdited(d->HexEKey->text());
        d->EditAKey->setText(QStringLiteral("Ключ"));
        emit d->EditAKey->textEdited(d->EditAKey->text());
        // The dialog mirrors the typed text key as hex: four bytes for four Cyrillic letters.
        EXPECT_EQ(d->HexAKey->text(), "CA EB FE F7");
        EXPECT_TRUE(d->BtnOk->isEnabled()) << d->Problem().toStdString();
        return int(QDialog::Accepted);
    };
    f->ActionSetExecute();
    EXPECT_TRUE(masked);
    const auto stored = db->select("SELECT unit_id, level_access, mode_crypto, e_key, a_key FROM crypto");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1);
    EXPECT_EQ(stored->at(0).value(0).toInt(), 21);
    // level_access 2 is the HLS level shown in the dialog, and mode 6 matches the combo index
    // chosen above.
    EXPECT_EQ(stored->at(0).value(1).toInt(), 2);
    EXPECT_EQ(stored->at(0).value(2).toInt(), 6);
    EXPECT_EQ(stored->at(0).value(3).toByteArray(), ek);
    EXPECT_EQ(stored->at(0).value(4).toByteArray(), QByteArray("\xCA\xEB\xFE\xF7"));
    // The list shows the byte count only until "Показать".
    EXPECT_TRUE(rows(*f).contains("Ясеневая 4-2 | ТП-9 | 5001 Меркурий-А | HLS | KUZN шифрование+аутентификация | "
                                  "•••• 32 байт | •••• 4 байт"));
    f->CheckShow->setChecked(true);
    EXPECT_TRUE(rows(*f).contains("Ясеневая 4-2 | ТП-9 | 5001 Меркурий-А | HLS | KUZN шифрование+аутентификация | "
                                  "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F | Ключ"));
    // Reload unticks CheckShow, so the keys are masked again.
    f->Reload();
    EXPECT_FALSE(f->CheckShow->isChecked());

    // "нет шифрования" clears both levels of the selected rows.
    exec("INSERT INTO crypto(unit_id,level_access,mode_crypto) VALUES(22,1,1)");
    // Both the row just inserted for unit 22 at level 1 and unit 21's key stored above must be
    // deleted, leaving the table empty.
    f->Reload();
    select(*f, {"5001 HLS", "5002 LLS"});
    onDialog = [](TFormCryptoMode *d) {
        d->ComboMode->setCurrentIndex(0);
        return int(QDialog::Accepted);
    };
    f->ActionSetExecute();
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM crypto").toInt(), 0);
}

TEST_P(KeysTest, BadKeyTextDisablesOkWithTheReason)
{
    auto f = open();
    select(*f, {"5001 LLS"});
    onDialog = [](TFormCryptoMode *d) {
        // Index 4 takes up to 32 bytes, so twenty Latin letters pass; switching to index 1 checks
        // the same text against 16 bytes.
        d->ComboMode->setCurrentIndex(4);
        d->EditEKey->setText(QString(20, QLatin1Char('z')));
        emit d->EditEKey->textEdited(d->EditEKey->text());
        EXPECT_TRUE(d->BtnOk->isEnabled()); // 32 bytes allowed for Kuznyechik
        d->ComboMode->setCurrentIndex(1);
        EXPECT_FALSE(d->BtnOk->isEnabled());
        EXPECT_EQ(d->LabelProblem->text(), "Ключ шифрования длиннее 16 байт");
        d->ComboMode->setCurrentIndex(5);
        // A character with no single-byte form disables OK, and the problem text names that
        // character.
        d->EditEKey->setText(QStringLiteral("漢"));
        emit d->EditEKey->textEdited(d->EditEKey->text());
        EXPECT_FALSE(d->BtnOk->isEnabled());
        EXPECT_TRUE(d->LabelProblem->text().contains("漢"));
        return int(QDialog::Accepted); // accepted with a problem: nothing stored
    };
    f->ActionSetExecute();
    // Accepting while a problem is shown stores nothing.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM crypto").toInt(), 0);
}

TEST_P(KeysTest, MigratorTurnsTextKeysIntoBytes)
{
    // Recreates crypto with the older VARCHAR key columns and marks the store as schema version 3,
    // so the upgrade finds pending changes.
    exec("DROP TABLE crypto");
    exec("CREATE TABLE crypto (unit_id INTEGER NOT NULL, level_access INTEGER NOT NULL, mode_crypto INTEGER, "
         "e_key VARCHAR(16), a_key VARCHAR(16), PRIMARY KEY (unit_id, level_access))");
    exec("INSERT INTO crypto VALUES (21, 1, 3, 'Ключ', 'abc')");
    // These characters have no single-byte form, so this row's keys cannot be converted; the
    // upgrade reports it in changes instead of failing.
    exec("INSERT INTO crypto VALUES (22, 2, 2, '漢字', 'abc')");
    exec("INSERT INTO crypto VALUES (22, 1, 1, NULL, NULL)");
    if (db->engine() == polvane::Store::Engine::SQLite) {
        exec("PRAGMA user_version = 3");
    } else {
        exec("DELETE FROM store_version");
        exec("INSERT INTO store_version (version) VALUES (3)");
    }
    EXPECT_FALSE(polvane::storeschema::pendingChanges(*db, true).isEmpty());
    QStringList changes;
    QString error;
    ASSERT_TRUE(polvane::storeschema::upgrade(*db, &changes, &error)) << error.toStdString();
    EXPECT_TRUE(changes.join('\n').contains("ключи счетчика 22 (уровень 2) не преобразованы")) << changes.join('\n').toStdString();
    const auto rows = db->select("SELECT unit_id, level_access, mode_crypto, e_key, a_key FROM crypto "
                                 "ORDER BY unit_id, level_access");
    ASSERT_TRUE(rows);
    // The rows come in key order: (21,1), (22,1), (22,2).
    ASSERT_EQ(rows->size(), 3);
    EXPECT_EQ(rows->at(0).value(3).toByteArray(), QByteArray("\xCA\xEB\xFE\xF7"));
    EXPECT_EQ(rows->at(0).value(4).toByteArray(), QByteArray("abc"));
    // The unconvertible row keeps its mode, and its key is left empty.
    EXPECT_EQ(rows->at(2).value(2).toInt(), 2);
    EXPECT_TRUE(rows->at(2).value(3).toByteArray().isEmpty());
    // After the upgrade, nothing remains pending.
    EXPECT_TRUE(polvane::storeschema::pendingChanges(*db, true).isEmpty());
    // A second key per meter and level is still refused.
    EXPECT_FALSE(db->exec("INSERT INTO crypto (unit_id, level_access) VALUES (21, 1)"));
}

INSTANTIATE_TEST_SUITE_P(Engines, KeysTest, polvane::test::storeEngines(), polvane::test::storeEngineName);

} // namespace
