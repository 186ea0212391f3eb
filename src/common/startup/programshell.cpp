/*
 * Shared start-up and shut-down for a program's main window. The constructor sets the title,
 * sizes, help page and a hidden status line. StartUp then builds the help menu, opens the store,
 * restores the bounds and runs the program's steps around the structure check, recording in
 * m_startGood whether the program may go on. While a store is open, a wait handler reports lock
 * waits in the status bar through ShowStoreWait. The destructor removes that handler, saves the
 * bounds only after a good start and clears store locks when the options ask for it.
 */
#include "common/startup/programshell.h"

#include "common/store/store.h"

#include <QApplication>
#include <QKeySequence>
#include <QTimer>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>

namespace polvane {

ProgramMainWindow::ProgramMainWindow(const Options &options, QWidget *parent)
    : QMainWindow(parent), m_options(options)
{
    setObjectName(QStringLiteral("FormMain"));
    // The help page is the lowercased settings key: "Reader" gives "reader".
    SetHelpPage(m_options.programKey.toLower());
    setWindowTitle(m_options.title);
    setMinimumSize(m_options.minimumSize);
    resize(1024, 700);
    setCentralWidget(new QWidget(this));
    StatusPath = new QLabel(this);
    StatusPath->setObjectName(QStringLiteral("StatusPath"));
    statusBar()->addWidget(StatusPath, 1);
    statusBar()->hide();
}

QMenu *ProgramMainWindow::HelpMenu()
{
    // Built once; later calls return the same menu, so the action and its F1 shortcut are not
    // added twice.
    if (m_helpMenu)
        return m_helpMenu;
    m_helpMenu = menuBar()->addMenu(QStringLiteral("?"));
    ActionHelp = m_helpMenu->addAction(QStringLiteral("Справка"));
    ActionHelp->setObjectName(QStringLiteral("ActionHelp"));
    ActionHelp->setShortcut(QKeySequence(Qt::Key_F1));
    // Opens the guide at this window's topic, with the operator messages taken from the options.
    connect(ActionHelp, &QAction::triggered, this, [this] { OpenHelp(this, m_options.message, HelpTopic(this)); });
    return m_helpMenu;
}

void ProgramMainWindow::StartUp(const StartSteps &steps)
{
    HelpMenu();
    const StoreStart store = OpenStoreAtStart(this, m_options.message, m_options.warn);
    StatusPath->setText(store.statusText());
    // The status line is shown only while it names a store from the settings.
    statusBar()->setVisible(!StatusPath->text().isEmpty());
    m_storeOpened = store.opened;
    if (m_storeOpened)
        WatchStoreWait();
    // Bounds are restored whether or not the store opened.
    RestoreWindowBounds(this, m_options.programKey);
    if (steps.storeChosen)
        steps.storeChosen();
    if (!m_storeOpened) {
        // The window opens with empty lists; nothing else is restored.
        m_startGood = true;
        return;
    }
    if (steps.restore)
        steps.restore();
    // With checkStructure false the check is skipped and the start is good; started runs only
    // after a good start.
    m_startGood = !m_options.checkStructure
        || CheckUpgrade(this, *Store::current(), m_options.message, m_options.migrator);
    if (m_startGood && steps.started)
        steps.started();
}

void ProgramMainWindow::WatchStoreWait()
{
    // With no current store there is nothing to watch, and m_storeOpened is left as it is.
    if (!Store::current())
        return;
    m_storeOpened = true;
    Store::current()->setWaitHandler([this](int waitedMs) {
        ShowStoreWait(waitedMs);
        return true;
    });
}

void ProgramMainWindow::ShowStoreWait(int waitedMs)
{
    statusBar()->show();
    // Whole seconds only: 2500 ms shows 2.
    statusBar()->showMessage(QStringLiteral("Хранилище занято другой программой, ожидание… %1 с").arg(waitedMs / 1000));
    // repaint() draws at once, because the write is waiting and the event loop does not run until
    // it is over.
    statusBar()->repaint();
    // The cursor is overridden once per wait; later calls only update the text, so every override
    // is matched by one restore.
    if (m_waitShown)
        return;
    m_waitShown = true;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // Runs once the wait is over and the window's thread is back.
    QTimer::singleShot(0, this, [this] {
        m_waitShown = false;
        QApplication::restoreOverrideCursor();
        statusBar()->clearMessage();
        statusBar()->setVisible(!StatusPath->text().isEmpty());
    });
}

ProgramMainWindow::~ProgramMainWindow()
{
    // The handler captures this window, so it is removed before the window is destroyed.
    if (m_storeOpened && Store::current())
        Store::current()->setWaitHandler({});
    // A failed start leaves the saved bounds untouched.
    if (m_startGood)
        SaveWindowBounds(this, m_options.programKey);
    if (m_options.clearLocksAtExit)
        ClearStoreLocks();
}

} // namespace polvane
