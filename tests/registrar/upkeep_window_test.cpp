#include "common/lists/reportlist.h"
#include "registrar/join/formjoin.h"
#include "registrar/keys/formcrypto.h"
#include "registrar/maintenance/upkeep.h"
#include "registrar_fixture.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

using registrar::test::RegistrarWindowTest;

namespace {

class UpkeepWindowTest : public RegistrarWindowTest
{
};

TEST_P(UpkeepWindowTest, StartUpCopyEnablesRestoreAndTheToolsOpen)
{
    fillStore();
    auto w = open();
    for (QAction *a : {w->ActionBalance, w->ActionCrypto, w->ActionClearDb, w->ActionDelOld, w->ActionCopy, w->ActionPaste,
                       w->ActionJoin, w->ActionWorkDir, w->ActionRenameStreet, w->ActionSystemInfo, w->ActionArchive})
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
    if (db->engine() == polvane::Store::Engine::SQLite) {
        // The copy made after the window showed; the state timer notices it.
        QElapsedTimer t;
        t.start();
        while (w->AutoArchiveRunning() && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_TRUE(registrar::upkeep::HasArchive());
        t.restart();
        while (!w->ActionFromArchive->isEnabled() && t.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_TRUE(w->ActionFromArchive->isEnabled());
        EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();

        // Another program (this test's connection) has the store open: the
        // restore is refused, the window goes on with its own store.
        exec("UPDATE account SET street = 'Новая' WHERE account_id = 1");
        const int rows = w->ListAccount->topLevelItemCount();
        w->ActionFromArchive->trigger();
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages.first().contains("используется другой программой")) << messages.first().toStdString();
        EXPECT_EQ(db->scalar("SELECT street FROM account WHERE account_id = 1").toString(), "Новая");
        ASSERT_TRUE(polvane::Store::current());
        EXPECT_EQ(polvane::Store::current()->scalar("SELECT street FROM account WHERE account_id = 1").toString(), "Новая");
        EXPECT_EQ(w->ListAccount->topLevelItemCount(), rows);
        messages.clear();
    }
    // The windows open over the store.
    w->ActionCrypto->trigger();
    w->ActionBalance->trigger();
    w->ActionJoin->trigger();
    EXPECT_EQ(dialogs, QStringList({"Криптография", "Счетчики баланса", "Объединение двух баз"}));
}

TEST_P(UpkeepWindowTest, ClearingAsksTwiceThenEmptiesTheList)
{
    fillStore();
    auto w = open();
    ASSERT_GT(w->ListAccount->topLevelItemCount(), 0);
    answer = QMessageBox::Cancel;
    w->ActionClearDb->trigger();
    EXPECT_EQ(questions.size(), 1);
    EXPECT_GT(db->scalar("SELECT COUNT(*) FROM account").toInt(), 0);
    answer = QMessageBox::Ok;
    questions.clear();
    w->ActionClearDb->trigger();
    EXPECT_EQ(questions, QStringList({"Удаление данных из ВелтOskel: База данных ВелтOskel будет полностью очищена.",
                                      "Удаление данных из ВелтOskel: Все данные из ВелтOskel будет удалены."}));
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM account").toInt(), 0);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM map").toInt(), 0);
    EXPECT_EQ(w->ListAccount->topLevelItemCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, UpkeepWindowTest, polvane::test::storeEngines(), polvane::test::storeEngineName);

} // namespace
