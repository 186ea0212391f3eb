/*
 * Exercises the upkeep side of the registrar main window against each store engine: the tool
 * actions after start-up, the two-step clearing of the store, and what closing the main window or
 * a tool window does while a long job runs. Each test builds its window through the shared
 * fixture's open(). The fixture's lists record questions, messages and dialog titles, and its
 * answer field gives the reply to each question. The closing tests drive the windows with
 * single-shot timers. Those timers fire inside the job call's own event loop, because the call
 * blocks the test until the work ends.
 */
#include "common/lists/reportlist.h"
#include "common/plan/planview.h"
#include "registrar/join/formjoin.h"
#include "registrar/keys/formcrypto.h"
#include "registrar/maintenance/jobrunner.h"
#include "registrar/maintenance/upkeep.h"
#include "registrar/maintenance/upkeepforms.h"
#include "registrar_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QStatusBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

using registrar::test::RegistrarWindowTest;

namespace {

// Adds nothing to the shared fixture; it gives these tests their own parameterised suite,
// instantiated separately from the window tests.
class UpkeepWindowTest : public RegistrarWindowTest
{
};

// Long work that ends only when stopped (or after a minute).
bool UntilStopped(registrar::upkeep::JobControl &control, QString *error)
{
    // The one-minute cap keeps a test from hanging if nothing ever stops the control; the loop
    // polls every 10 ms.
    QElapsedTimer t;
    t.start();
    while (!control.stopped() && t.elapsed() < 60000)
        QThread::msleep(10);
    *error = registrar::upkeep::StoppedText();
    // Returns false when stopped, so a job ended by a close or a cancel reports failure; it
    // returns true only after a full unstopped minute.
    return !control.stopped();
}

TEST_P(UpkeepWindowTest, StartUpCopyEnablesRestoreAndTheToolsOpen)
{
    fillStore();
    auto w = open();
    for (QAction *a : {w->ActionBalance, w->ActionCrypto, w->ActionClearDb, w->ActionDelOld, w->ActionCopy, w->ActionPaste,
                       w->ActionJoin, w->ActionWorkDir, w->ActionRenameStreet, w->ActionSystemInfo, w->ActionArchive})
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
    // Only the SQLite engine is checked for the start-up copy, so the archive and restore checks
    // run for it alone.
    if (db->engine() == polvane::Store::Engine::SQLite) {
        // The copy made after the window showed; the state timer notices it.
        QElapsedTimer t;
        t.start();
        // Waits up to a minute for the automatic copy, pumping events in 50 ms slices so the
        // window's timers can run.
        while (w->AutoArchiveRunning() && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_TRUE(registrar::upkeep::HasArchive());
        t.restart();
        // The restore action is enabled by the state timer rather than by the copy itself, hence a
        // second wait of up to 30 s.
        while (!w->ActionFromArchive->isEnabled() && t.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_TRUE(w->ActionFromArchive->isEnabled());
        EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();

        // Another program (this test's connection) has the store open: the
        // restore is refused, the window goes on with its own store.
        exec("UPDATE account SET street = 'Новая' WHERE account_id = 1");
        // The row count before the refused restore, to show the list was not reloaded.
        const int rows = w->ListAccount->topLevelItemCount();
        w->ActionFromArchive->trigger();
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages.first().contains("используется другой программой")) << messages.first().toStdString();
        EXPECT_EQ(db->scalar("SELECT street FROM account WHERE account_id = 1").toString(), "Новая");
        ASSERT_TRUE(polvane::Store::current());
        EXPECT_EQ(polvane::Store::current()->scalar("SELECT street FROM account WHERE account_id = 1").toString(), "Новая");
        EXPECT_EQ(w->ListAccount->topLevelItemCount(), rows);
        messages.clear();

        // The store opened anew still says when a write waits for another
        // program's lock.
        ASSERT_TRUE(db->transaction());
        // A 1 ms statement timeout makes the window's connection give up on the lock held by this
        // test's open transaction instead of waiting.
        polvane::Store::current()->setStatementTimeout(1);
        EXPECT_FALSE(polvane::Store::current()->transaction());
        EXPECT_TRUE(w->statusBar()->currentMessage().contains("Хранилище занято другой программой"))
            << w->statusBar()->currentMessage().toStdString();
        // Releases the lock so the rest of the test and the teardown can write.
        ASSERT_TRUE(db->rollback());
    }
    // The windows open over the store.
    w->ActionCrypto->trigger();
    w->ActionBalance->trigger();
    w->ActionJoin->trigger();
    // Titles are recorded in the order shown; each trigger opens exactly one window.
    EXPECT_EQ(dialogs, QStringList({"Криптография", "Счетчики баланса", "Объединение двух баз"}));
}

TEST_P(UpkeepWindowTest, ClearingAsksTwiceThenEmptiesTheList)
{
    fillStore();
    auto w = open();
    ASSERT_GT(w->ListAccount->topLevelItemCount(), 0);
    w->PlanView->ComboPlan->setCurrentIndex(0);
    emit w->PlanView->ComboPlan->activated(0);
    ASSERT_TRUE(w->PlanView->HasPlan());
    // With Cancel the first of the two questions stops the clearing, so only one question is
    // recorded and the rows stay.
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
    // No picture of a plan that is gone.
    EXPECT_FALSE(w->PlanView->HasPlan());
    EXPECT_TRUE(w->PlanView->abouts().isEmpty());
}

// Closing Registrar while long work runs asks; agreeing stops the work after
// its current part and closes the window once it has ended.
TEST_P(UpkeepWindowTest, ClosingDuringLongWorkAsksAndStopsIt)
{
    auto w = open();
    w->show();
    ASSERT_TRUE(w->isVisible());
    // The job runs until its control is stopped, so each pass lasts only as long as the close
    // question and the cancel take.
    const auto job = UntilStopped;
    const auto ask = [this](QMessageBox::Icon, const QString &caption, const QString &text, QMessageBox::StandardButtons) {
        questions << caption + ": " + text;
        return answer;
    };
    const QString text = "Завершение работы приложения: Выполнение заданий будет остановлено. Продолжить?";
    // Refusal runs first so the window is still open for the agreed pass, which hides it.
    for (const auto reply : {QMessageBox::Cancel, QMessageBox::Ok}) {
        questions.clear();
        answer = reply;
        // The job call below blocks, so the close is scheduled to fire 100 ms into the job from
        // the job's event loop.
        QTimer::singleShot(100, w.get(), [&] { w->close(); });
        // Refused, the work goes on until stopped from its own window.
        if (reply == QMessageBox::Cancel)
            QTimer::singleShot(400, w.get(), [&] {
                EXPECT_TRUE(w->isVisible());
                for (QProgressDialog *p : w->findChildren<QProgressDialog *>())
                    emit p->canceled();
            });
        QString error;
        // Both passes end by a stop, so the run reports failure with the stopped text either way.
        EXPECT_FALSE(registrar::RunUpkeepJob(w.get(), "Работа", job, &error, ask));
        EXPECT_EQ(error, registrar::upkeep::StoppedText());
        EXPECT_EQ(questions, QStringList({text}));
        EXPECT_TRUE(w->centralWidget()->isEnabled());
        QCoreApplication::processEvents();
        // Processing events lets the deferred close take effect; the window stays visible only
        // when the close was refused.
        EXPECT_EQ(w->isVisible(), reply == QMessageBox::Cancel);
    }
}

// Closing Registrar, or the tool window, while a tool window runs its job
// asks as for the main window's jobs; agreeing stops the job after its
// current part (a merge leaves the store as it was) and closes what was
// closed, the tool window first, once the job has ended.
TEST_P(UpkeepWindowTest, ClosingDuringAToolWindowsJobAsksAndStopsIt)
{
    auto w = open();
    const QString text = "Завершение работы приложения: Выполнение заданий будет остановлено. Продолжить?";
    // Atomic because the merge thread reads it while the GUI thread sets it in the ask hook.
    std::atomic<bool> asked{false};
    const polvane::AskFn ask = [&](QMessageBox::Icon, const QString &caption, const QString &question,
                                   QMessageBox::StandardButtons) {
        questions << caption + ": " + question;
        asked = true;
        return answer;
    };
    // The source of the merges: one point.
    QTemporaryDir sourceDir;
    QString error;
    {
        // The block ends the source store's lifetime before any merge reads its directory.
        auto source = polvane::Store::createAt(sourceDir.path(), &error);
        ASSERT_TRUE(source) << error.toStdString();
        ASSERT_TRUE(source->exec("INSERT INTO account(account_id,street) VALUES(1,'Ольховая')"));
    }
    // Baselines: each merge is checked against this count, and rows above lastId are deleted after
    // a successful merge so every case starts from the same store.
    const int points = db->scalar("SELECT COUNT(*) FROM account").toInt();
    const int lastId = db->scalar("SELECT COALESCE(MAX(account_id), 0) FROM account").toInt();
    struct Case
    {
        const char *name;
        bool merge;     // "Объединение двух баз", else "Удаление устаревних данных"
        bool closeMain; // else the tool window
        QMessageBox::StandardButton reply;
    };
    const Case cases[] = {
        {"deletion, main window, agreed", false, true, QMessageBox::Ok},
        {"deletion, main window, refused", false, true, QMessageBox::Cancel},
        {"deletion, tool window, agreed", false, false, QMessageBox::Ok},
        {"merge, main window, agreed", true, true, QMessageBox::Ok},
        {"merge, tool window, agreed", true, false, QMessageBox::Ok},
        {"merge, main window, refused", true, true, QMessageBox::Cancel},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        questions.clear();
        asked = false;
        answer = c.reply;
        w->show();
        ASSERT_TRUE(w->isVisible());
        std::unique_ptr<QDialog> tool;
        bool ok = false;
        if (c.merge) {
            registrar::TFormJoin::Hooks hooks;
            hooks.ask = ask;
            hooks.message = [this](QWidget *, const QString &caption, const QString &line) { messages << caption + ": " + line; };
            // The merge waits for the answer, so an agreed stop meets its first part.
            hooks.run = [&](const QString &, const registrar::StoreJob &job, QString *jobError) {
                bool merged = false;
                // The job runs on its own thread with its own connection to the store. A local
                // event loop keeps the GUI thread serving the timers and the close question
                // meanwhile.
                QThread *thread = QThread::create([&] {
                    QElapsedTimer t;
                    t.start();
                    while (!asked && t.elapsed() < 60000)
                        QThread::msleep(10);
                    auto store = polvane::Store::open(db->location(), jobError);
                    registrar::upkeep::JobControl control;
                    merged = store && job(*store, control, jobError);
                });
                QEventLoop loop;
                QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
                thread->start();
                loop.exec();
                // The loop quits on finished; waiting as well ensures the thread has fully
                // returned before it is deleted.
                thread->wait();
                delete thread;
                return merged;
            };
            auto *join = new registrar::TFormJoin(*db, hooks, w.get());
            tool.reset(join);
            join->setWindowModality(Qt::ApplicationModal);
            join->show();
            // The case picks which window is closed, 100 ms after the tool shows, while Merge
            // below is still running.
            QTimer::singleShot(100, join, [&] { (c.closeMain ? static_cast<QWidget *>(w.get()) : join)->close(); });
            ok = join->Merge(sourceDir.path());
            // A completed merge adds the single source point; a stopped one leaves the count as it
            // was.
            EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM account").toInt(), points + (ok ? 1 : 0));
            EXPECT_TRUE(join->Log->toPlainText().contains(ok ? "Задание выполнено" : "БД не изменена."))
                << join->Log->toPlainText().toStdString();
        } else {
            registrar::UpkeepHooks hooks;
            hooks.ask = ask;
            tool = std::make_unique<registrar::TFormDelOld>(*db, hooks, w.get());
            tool->setWindowModality(Qt::ApplicationModal);
            tool->show();
            QTimer::singleShot(100, tool.get(), [&] { (c.closeMain ? static_cast<QWidget *>(w.get()) : tool.get())->close(); });
            // Refused, the work goes on until stopped from its progress window.
            if (c.reply == QMessageBox::Cancel)
                QTimer::singleShot(400, tool.get(), [&] {
                    for (QProgressDialog *p : tool->findChildren<QProgressDialog *>())
                        emit p->canceled();
                });
            // The deletion tool runs the same endless job as the main-window test, so it can only
            // end by a stop.
            ok = registrar::RunUpkeepJob(tool.get(), "Удаление", UntilStopped, &error, ask);
            EXPECT_EQ(error, registrar::upkeep::StoppedText());
            // The tool's button is enabled again once the job has ended.
            EXPECT_TRUE(tool->findChild<QPushButton *>() && tool->findChild<QPushButton *>()->isEnabled());
        }
        // Only a refused merge completes: the deletion job ends only when stopped and an agreed
        // merge is stopped, so ok is true in the last case alone.
        EXPECT_EQ(ok, c.merge && c.reply == QMessageBox::Cancel);
        EXPECT_EQ(questions, QStringList({text}));
        QCoreApplication::processEvents();
        const bool agreed = c.reply == QMessageBox::Ok;
        // The tool window closes only on agreement, whichever window was closed; the main window
        // closes only when it was the one closed and the user agreed.
        EXPECT_EQ(tool->isVisible(), !agreed);
        EXPECT_EQ(w->isVisible(), !(agreed && c.closeMain));
        tool.reset();
        if (ok) {
            // Removes the merged point so the next case's count baseline still holds.
            ASSERT_TRUE(db->exec("DELETE FROM account WHERE account_id > :n", {{"n", lastId}}));
        }
    }
}

// Each test runs once per engine from storeEngines(), named by storeEngineName.
INSTANTIATE_TEST_SUITE_P(Engines, UpkeepWindowTest, polvane::test::storeEngines(), polvane::test::storeEngineName);

} // namespace
