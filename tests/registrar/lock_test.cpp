/*
 * Tests the restricted mode of the registrar main window. A lock is set from ActionLimited, kept
 * in row 2 of the store's system_info across restarts, and lifted by password. An older lock that
 * cannot be verified is replaced through the migrator's --relock. LockTest adds helpers to read
 * that row, to run the migrator binary with answers on its input, and to check each part of the
 * window that the lock hides or disables. Answers to prompts are fed through passwords, and the
 * prompts shown are read back from passwordPrompts.
 */
#include "common/lists/reportlist.h"
#include "common/startup/restrictedmode.h"
#include "common/startup/storepaths.h"
#include "registrar_fixture.h"
#include "test_support.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

using registrar::TFormMain;
using registrar::test::RegistrarWindowTest;
namespace restricted = polvane::restricted;

namespace {

class LockTest : public RegistrarWindowTest
{
protected:
    QString lockRow() { return db->scalar("SELECT system_value FROM system_info WHERE system_id = 2").toString(); }
    int lockRows() { return db->scalar("SELECT COUNT(*) FROM system_info WHERE system_id = 2").toInt(); }

    // Runs Migrator's --relock on this store with the given input lines.
    int relock(const QString &input)
    {
        // A SQLite store is named by its default folder, a PostgreSQL store by its connection
        // string.
        QStringList args{"--relock"};
        if (db->engine() == polvane::Store::Engine::SQLite)
            args << "--store" << polvane::defaultStoreFolder();
        else
            args << "--pg" << db->location().connection;
        QProcess p;
        p.start(polvane::test::binaryDir() + "/bin/polvane-migrator", args);
        EXPECT_TRUE(p.waitForStarted());
        // Answers go to the migrator's standard input, one per line; closing the write channel
        // ends the input.
        p.write(input.toUtf8());
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(60000));
        return p.exitCode();
    }

    // Locked means the side page, the plan panel, the menu bar and every action except
    // ActionDeLimit are hidden or disabled, and the banner and Button1 are shown. Unlocked checks
    // leave the other actions' enabled state unchecked.
    static void expectLocked(TFormMain &w, bool locked)
    {
        EXPECT_EQ(w.f_limited, locked);
        EXPECT_EQ(w.PageLeft->isHidden(), locked);
        EXPECT_EQ(w.PanelPlan->isHidden(), locked);
        EXPECT_EQ(w.menuBar()->isHidden(), locked);
        EXPECT_EQ(w.LabelLimited->isHidden(), !locked);
        EXPECT_EQ(w.Button1->isHidden(), !locked);
        EXPECT_EQ(w.Button1->text(), "Отменить режим");
        for (QAction *a : w.AllActions()) {
            if (a == w.ActionDeLimit) {
                EXPECT_EQ(a->isEnabled(), locked);
            } else if (locked) {
                EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
            }
        }
    }
};

TEST_P(LockTest, SetLiftAndKeepAcrossRestarts)
{
    fillStore();
    {
        auto w = open();
        // Two different answers: nothing is stored.
        passwords = QStringList{"секрет", "секрет!"};
        w->ActionLimited->trigger();
        EXPECT_EQ(passwordPrompts, QStringList({"Введите пароль разблокировки", "Повторите пароль разблокировки"}));
        EXPECT_EQ(lockRows(), 0);
        EXPECT_EQ(messages.size(), 1);
        // Cancel at the first prompt: nothing either.
        w->ActionLimited->trigger();
        EXPECT_EQ(lockRows(), 0);

        passwords = QStringList{"секрет", "секрет"};
        w->ActionLimited->trigger();
        ASSERT_EQ(lockRows(), 1);
        // The stored row holds a digest, never the password text.
        EXPECT_EQ(restricted::ParseLockText(lockRow()).kind, restricted::LockKind::Digest);
        EXPECT_FALSE(lockRow().contains("секрет"));
        expectLocked(*w, true);
        // Shortcuts of hidden actions fire nothing.
        w->ListAccount->setFocus();
        // With the window locked, F3 and Delete on the account list must open no dialog and ask no
        // question.
        QTest::keyClick(w.get(), Qt::Key_F3);
        QTest::keyClick(w.get(), Qt::Key_Delete);
        EXPECT_TRUE(dialogs.isEmpty());
        EXPECT_EQ(questions.size(), 0);
    }
    // The window above has been destroyed, so the new one must read the lock from the store.
    passwordPrompts.clear();
    auto w = open();
    expectLocked(*w, true);
    passwords = QStringList{"не тот"};
    w->Button1->click();
    EXPECT_EQ(passwordPrompts, QStringList({"Пароль разблокировки"}));
    expectLocked(*w, true);
    EXPECT_EQ(messages.size(), 1); // a wrong password says nothing
    passwords = QStringList{"секрет"};
    w->Button1->click();
    // The right password lifts the lock and deletes the row.
    expectLocked(*w, false);
    EXPECT_EQ(lockRows(), 0);
}

TEST_P(LockTest, EmptyPasswordIsABlankAndTheLatestLockCounts)
{
    auto first = open();
    auto second = open(); // started before the lock: unlocked
    passwords = QStringList{"", ""};
    first->ActionLimited->trigger();
    const QString emptyLock = lockRow();
    ASSERT_FALSE(emptyLock.isEmpty());
    passwords = QStringList{"", ""};
    second->ActionLimited->trigger();
    // Locking again replaces the row; two locks from the same empty password still produce
    // different text.
    EXPECT_NE(lockRow(), emptyLock); // equal passwords, different rows
    expectLocked(*second, true);

    // The row as stored now decides: both windows lift it with a blank.
    passwords = QStringList{" "};
    // A single space is accepted against the row that was set with an empty password.
    first->ActionDeLimit->trigger();
    expectLocked(*first, false);
    passwords = QStringList{""};
    second->ActionDeLimit->trigger(); // already lifted elsewhere
    // second finds no lock row left and shows itself unlocked.
    expectLocked(*second, false);
}

TEST_P(LockTest, OldDigestStaysLockedUntilMigratorRelocks)
{
    // A bare 16-character value is treated as an older lock: the window starts locked, and no
    // password typed in the window lifts it.
    exec("INSERT INTO system_info(system_id,system_name,system_value) VALUES(2,'Режим','0123456789ABCDEF')");
    {
        auto w = open();
        expectLocked(*w, true);
        passwords = QStringList{"anything"};
        w->ActionDeLimit->trigger();
        expectLocked(*w, true);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages.first().contains("--relock"));
    }
    EXPECT_NE(relock("раз\nдва\n"), 0); // the two answers differ
    EXPECT_EQ(lockRow(), "0123456789ABCDEF");
    ASSERT_EQ(relock("новый\nновый\n"), 0);
    EXPECT_EQ(restricted::ParseLockText(lockRow()).kind, restricted::LockKind::Digest);
    EXPECT_TRUE(restricted::VerifyLock(lockRow(), "новый"));
    auto w = open();
    expectLocked(*w, true); // relocking never unlocks
    passwords = QStringList{"новый"};
    w->ActionDeLimit->trigger();
    expectLocked(*w, false);
    // Without a lock there is nothing to relock, and none is added.
    EXPECT_NE(relock("x\nx\n"), 0);
    EXPECT_EQ(lockRows(), 0);
}

TEST_P(LockTest, GarbageInTheLockRowIsAnUnverifiableLock)
{
    // A malformed lock text still locks the window, and an empty password does not lift it.
    exec("INSERT INTO system_info(system_id,system_name,system_value) VALUES(2,'Режим','pbkdf2-sha256$1$$')");
    auto w = open();
    expectLocked(*w, true);
    passwords = QStringList{""};
    w->ActionDeLimit->trigger();
    expectLocked(*w, true);
}

INSTANTIATE_TEST_SUITE_P(Engines, LockTest, polvane::test::storeEngines(), polvane::test::storeEngineName);

} // namespace
