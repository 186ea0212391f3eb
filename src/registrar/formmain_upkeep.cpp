// Registrar's balance groups, key register and the tools of "Управление БД".
#include "registrar/formmain.h"

#include "common/plan/planstore.h"
#include "common/plan/planview.h"
#include "common/startup/storepaths.h"
#include "common/store/store.h"
#include "platform/shell.h"
#include "registrar/balance/formbalance.h"
#include "registrar/forms/dialogs.h"
#include "registrar/join/formjoin.h"
#include "registrar/keys/formcrypto.h"
#include "registrar/maintenance/jobrunner.h"
#include "registrar/maintenance/upkeep.h"
#include "registrar/maintenance/upkeepforms.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace registrar {

using polvane::Store;

namespace {

// Text shown by the paste and archive-restore actions when the current store is not SQLite. Those
// two actions refuse to replace a server database from this window.
const QString ServerCopyRefusal =
    QStringLiteral("БД на сервере PostgreSQL загружается и восстанавливается администратором сервера. "
                   "Данные другой БД можно добавить объединением в пустую БД (идентификаторы сохранятся).");

} // namespace

// Connects each maintenance action to its handler, and plan-mark clicks to the point info dialog.
// It also hooks the shared state timer so that the archive action follows the archive folder.
void TFormMain::bindUpkeep()
{
    connect(ActionBalance, &QAction::triggered, this, &TFormMain::ActionBalanceExecute);
    connect(ActionCrypto, &QAction::triggered, this, &TFormMain::ActionCryptoExecute);
    connect(ActionClearDb, &QAction::triggered, this, &TFormMain::ActionClearDbExecute);
    connect(ActionDelOld, &QAction::triggered, this, &TFormMain::ActionDelOldExecute);
    connect(ActionCopy, &QAction::triggered, this, &TFormMain::ActionCopyExecute);
    connect(ActionPaste, &QAction::triggered, this, &TFormMain::ActionPasteExecute);
    connect(ActionFromArchive, &QAction::triggered, this, &TFormMain::ActionFromArchiveExecute);
    connect(ActionWorkDir, &QAction::triggered, this, &TFormMain::ActionWorkDirExecute);
    connect(ActionRenameStreet, &QAction::triggered, this, &TFormMain::ActionRenameStreetExecute);
    connect(ActionSystemInfo, &QAction::triggered, this, &TFormMain::ActionSystemInfoExecute);
    connect(ActionJoin, &QAction::triggered, this, &TFormMain::ActionJoinExecute);
    connect(PlanView, &polvane::plan::TPlanView::MarkClicked, this, &TFormMain::ShowPointInfo);
    // "Загрузить из архива" follows the archive folder with the state timer.
    connect(TimerState, &QTimer::timeout, this, [this] {
        // UpdateActions runs only when the archive's presence actually flips. The "archive"
        // property stores the last seen value, so most timer ticks do nothing.
        const bool has = upkeep::HasArchive();
        if (ActionFromArchive->property("archive").toBool() != has) {
            ActionFromArchive->setProperty("archive", has);
            UpdateActions();
        }
    });
}

// Returns silently with no open store. Otherwise the dialog gets the window's message and ask
// hooks and runs modally on the current store.
void TFormMain::ActionBalanceExecute()
{
    Store *store = Store::current();
    if (!store)
        return;
    TFormBalance::Hooks hooks;
    hooks.message = m_hooks.message;
    hooks.ask = m_hooks.ask;
    TFormBalance form(*store, hooks, this);
    execDialog(&form);
}

void TFormMain::ActionCryptoExecute()
{
    Store *store = Store::current();
    if (!store)
        return;
    // Unlike the balance dialog, the key form gets the exec hook instead of ask.
    TFormCrypto::Hooks hooks;
    hooks.message = m_hooks.message;
    hooks.exec = m_hooks.exec;
    TFormCrypto form(*store, hooks, this);
    execDialog(&form);
}

void TFormMain::ActionClearDbExecute()
{
    Store *store = Store::current();
    if (!store)
        return;
    const QString caption = QStringLiteral("Удаление данных из ВелтOskel");
    // Both warnings must be answered Ok. Because of short-circuiting, cancelling the first one
    // skips the second and leaves the store untouched.
    if (ask(QMessageBox::Warning, caption, QStringLiteral("База данных ВелтOskel будет полностью очищена."),
            QMessageBox::Ok | QMessageBox::Cancel)
            != QMessageBox::Ok
        || ask(QMessageBox::Warning, caption, QStringLiteral("Все данные из ВелтOskel будет удалены."),
               QMessageBox::Ok | QMessageBox::Cancel)
            != QMessageBox::Ok)
        return;
    QString error;
    // A failed clear is reported, but the plan view below is still reset and the lists refreshed.
    // What is shown then matches whatever the store now holds.
    if (!upkeep::ClearStore(*store, &error))
        message(QStringLiteral("Ошибка"), error);
    // Empties the plan list, drops the combo selection (-1), blanks the picture and reloads, so no
    // plan from the cleared data stays on screen.
    PlanView->SetPlanNames({});
    PlanView->ComboPlan->setCurrentIndex(-1);
    PlanView->ReplacePicture(QImage(), 0);
    PlanView->LoadClasure();
    ActionRefreshExecute();
}

namespace {

// Upkeep dialogs take only the message and ask hooks of the main window.
UpkeepHooks upkeepHooks(const TFormMain::Hooks &h)
{
    UpkeepHooks hooks;
    hooks.message = h.message;
    hooks.ask = h.ask;
    return hooks;
}

} // namespace

void TFormMain::ActionDelOldExecute()
{
    if (Store *store = Store::current()) {
        TFormDelOld form(*store, upkeepHooks(m_hooks), this);
        execDialog(&form);
    }
}

void TFormMain::ActionRenameStreetExecute()
{
    if (Store *store = Store::current()) {
        TFormRenameStreet form(*store, upkeepHooks(m_hooks), this);
        execDialog(&form);
        // The filter combos are refilled after the dialog closes, whatever the dialog did. Street
        // names shown there then come from the store again.
        fillFilterCombos();
    }
}

void TFormMain::ActionSystemInfoExecute()
{
    if (Store *store = Store::current()) {
        TFormSystemInfo form(*store, upkeepHooks(m_hooks), this);
        execDialog(&form);
    }
}

void TFormMain::ActionWorkDirExecute()
{
    if (Store *store = Store::current()) {
        // The work-folder dialog gets only the store's location, not the store itself.
        TFormWorkDir form(store->location(), this);
        execDialog(&form);
    }
}

void TFormMain::ShowPointInfo(int markIndex)
{
    Store *store = Store::current();
    // Ignores clicks with no store or an index outside PlanView's abouts list. The accepted index
    // picks the account_id passed to the info dialog.
    if (!store || markIndex < 0 || markIndex >= PlanView->abouts().size())
        return;
    TFormInfo form(*store, PlanView->abouts().at(markIndex).account_id, this);
    execDialog(&form);
}

void TFormMain::ActionCopyExecute()
{
    Store *store = Store::current();
    if (!store)
        return;
    const QString caption = QStringLiteral("Копировать БД в папку");
    // Any engine other than SQLite is handled as a server store and is dumped with pg_dump instead
    // of a folder copy.
    const bool server = store->engine() != Store::Engine::SQLite;
    // Gives up before asking for a folder if pg_dump cannot be found, so the user does not pick a
    // destination in vain.
    if (server && polvane::FindServerProgram(QStringLiteral("pg_dump")).isEmpty()) {
        message(caption, upkeep::NoDumpProgramText());
        return;
    }
    const QString dest = QFileDialog::getExistingDirectory(this, caption, polvane::productFolder());
    if (dest.isEmpty())
        return;
    const QString live = store->folder();
    // CopyRefusal returns non-empty text when this pair of live folder and destination is not
    // allowed. That text is shown as is.
    const QString refusal = upkeep::CopyRefusal(live, dest);
    if (!refusal.isEmpty()) {
        message(caption, refusal);
        return;
    }
    // The overwrite question is asked only when something would be replaced. For a server this is
    // the dump file in dest; for SQLite it is a store folder, as HoldsStore reports. Otherwise the
    // copy starts without asking.
    const QString old = server ? QDir(dest).filePath(upkeep::ServerDumpFileName()) : QString();
    if ((server ? QFileInfo::exists(old) : upkeep::HoldsStore(dest))
        && ask(QMessageBox::Question, QStringLiteral("Копирование"),
               QStringLiteral("БД в папке \"%1\" будет заменена. Продолжить?").arg(QDir::toNativeSeparators(dest)),
               QMessageBox::Ok | QMessageBox::Cancel)
            != QMessageBox::Ok)
        return;
    const QString connection = store->location().connection;
    QString error;
    // The job lambda captures plain copies of folder names and the connection string, not the
    // Store pointer. Its failure text comes back through error.
    if (!RunUpkeepJob(this, caption,
                      [live, dest, server, connection](upkeep::JobControl &control, QString *jobError) {
                          return server ? upkeep::DumpServerStore(connection, dest, &control, jobError)
                                        : upkeep::CopyStore(live, dest, &control, jobError);
                      },
                      &error, m_hooks.ask))
        message(caption, error);
}

// Replaces the live SQLite store with the contents of sourceFolder in two phases. First
// PrepareIncoming builds the incoming copy while the store stays open. Then our connection is
// closed, SwapIncoming exchanges the folders, and the store is reopened from the same location
// whether or not the swap worked. Returns whether the swap succeeded.
bool TFormMain::replaceStore(const QString &sourceFolder, const QString &caption)
{
    Store *store = Store::current();
    if (!store)
        return false;
    const QString live = store->folder();
    QString incoming;
    QString error;
    if (!RunUpkeepJob(this, caption,
                      [&](upkeep::JobControl &control, QString *jobError) {
                          return upkeep::PrepareIncoming(sourceFolder, live, &control, &incoming, jobError);
                      },
                      &error, m_hooks.ask)) {
        message(caption, error);
        return false;
    }
    // Our own connection goes first; then nobody else may hold the store.
    const polvane::StoreChoice choice{store->location(), false};
    // Releasing the current store before SwapIncoming is what lets the swap touch the live folder,
    // as the comment above requires.
    Store::setCurrent(nullptr);
    const bool swapped = upkeep::SwapIncoming(incoming, live, &error);
    QString openError;
    // The reopen happens even after a failed swap, so the window goes on with the old data rather
    // than without a store.
    auto reopened = polvane::openChosenStore(choice, &openError);
    Store::setCurrent(std::move(reopened));
    WatchStoreWait();
    // A swap error takes precedence; the reopen error is shown only when the swap worked but no
    // store could be opened.
    if (!swapped)
        message(caption, error);
    else if (!Store::current())
        message(QStringLiteral("Ошибка"), openError);
    QString planError;
    // Plan names and the views are reloaded on both outcomes, since the store object is a new one
    // either way.
    PlanView->SetPlanNames(m_planSource->ReadPlanNames(&planError));
    ActionRefreshExecute();
    return swapped;
}

void TFormMain::ActionPasteExecute()
{
    Store *store = Store::current();
    if (!store)
        return;
    const QString caption = QStringLiteral("Загрузить БД из папки");
    // Loading from a folder is refused for server stores before any question is asked.
    if (store->engine() != Store::Engine::SQLite) {
        message(caption, ServerCopyRefusal);
        return;
    }
    if (ask(QMessageBox::Question, QStringLiteral("Копирование"),
            QStringLiteral("Данные, содержащиеся в БД, будут уничтожены и заменены на новые. Продолжить?"),
            QMessageBox::Ok | QMessageBox::Cancel)
        != QMessageBox::Ok)
        return;
    const QString source = QFileDialog::getExistingDirectory(this, caption, polvane::productFolder());
    // An empty result means the folder dialog was cancelled; nothing is replaced then.
    if (!source.isEmpty())
        replaceStore(source, caption);
}

void TFormMain::ActionFromArchiveExecute()
{
    Store *store = Store::current();
    if (!store)
        return;
    const QString caption = QStringLiteral("Восстановление БД из архива");
    if (store->engine() != Store::Engine::SQLite) {
        message(caption, ServerCopyRefusal);
        return;
    }
    if (ask(QMessageBox::Warning, caption,
            QStringLiteral("Текущие данные из ВелтOskel будет удалены. Будут восстановлены данные из архивной копии."),
            QMessageBox::Ok | QMessageBox::Cancel)
        != QMessageBox::Ok)
        return;
    // The automatic archive thread writes into ArchiveFolder(), the same folder replaceStore would
    // read. A restore is therefore refused while that copy is still running.
    if (AutoArchiveRunning()) {
        message(caption, QStringLiteral("Архивная копия ещё создаётся; повторите позже."));
        return;
    }
    replaceStore(upkeep::ArchiveFolder(), caption);
}

// After the join dialog, plan names and the views are reloaded whatever the dialog did.
void TFormMain::ActionJoinExecute()
{
    Store *store = Store::current();
    if (!store)
        return;
    TFormJoin::Hooks hooks;
    hooks.message = m_hooks.message;
    hooks.ask = m_hooks.ask;
    TFormJoin form(*store, hooks, this);
    execDialog(&form);
    QString planError;
    PlanView->SetPlanNames(m_planSource->ReadPlanNames(&planError));
    ActionRefreshExecute();
}

// ---------------------------------------------------------------- archive at start

bool TFormMain::AutoArchiveRunning() const
{
    // False when no archive thread was ever created.
    return m_archiveThread && m_archiveThread->isRunning();
}

// Copies the live store into the archive folder on a low-priority background thread. It does
// nothing with no store, with a copy already running, or for a server store without pg_dump.
// Unlike the copy action, the last case stays silent.
void TFormMain::StartAutoArchive()
{
    Store *store = Store::current();
    if (!store || AutoArchiveRunning())
        return;
    // A server store is dumped by the server's own program when there is one.
    const bool server = store->engine() != Store::Engine::SQLite;
    if (server && polvane::FindServerProgram(QStringLiteral("pg_dump")).isEmpty())
        return;
    const QString connection = store->location().connection;
    const QString live = store->folder();
    const QString archive = upkeep::ArchiveFolder();
    // The stop flag is shared between the thread and the window, and stopUpkeep sets it.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_archiveStop = stop;
    QPointer<TFormMain> self(this);
    m_archiveThread = QThread::create([live, archive, stop, self, server, connection] {
        upkeep::JobControl control;
        // The flag is copied into control.stop only when the copy reports progress, so a stop
        // takes effect at the next progress report.
        control.progress = [&control, stop](qint64, qint64, const QString &) { control.stop = stop->load(); };
        QString error;
        // The copy replaces the old archive only after its check.
        const bool made = server ? upkeep::DumpServerStore(connection, archive, &control, &error, true)
                                 : upkeep::CopyStore(live, archive, &control, &error, true);
        // A failure is reported only if it was not caused by a requested stop. The message is
        // queued onto qApp so that it runs on the GUI thread.
        if (!made && !stop->load())
            QMetaObject::invokeMethod(
                qApp,
                [self, error] {
                    // The QPointer check skips the message if the window was destroyed before the
                    // queued call ran.
                    if (self)
                        self->message(QStringLiteral("Предупреждение"),
                                      QStringLiteral("Архивная копия БД не создана: ") + error);
                },
                Qt::QueuedConnection);
    });
    // Parenting ties the thread object's lifetime to the window; stopUpkeep must finish it before
    // that.
    m_archiveThread->setParent(this);
    m_archiveThread->start(QThread::LowPriority);
}

void TFormMain::stopUpkeep()
{
    // Asks the archive copy to stop, then blocks until its thread has ended. No thread or flag
    // means nothing to wait for.
    if (m_archiveStop)
        *m_archiveStop = true;
    if (m_archiveThread)
        m_archiveThread->wait();
}

} // namespace registrar
