#include "common/startup/programshell.h"

#include "common/store/store.h"

#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>

namespace polvane {

ProgramMainWindow::ProgramMainWindow(const Options &options, QWidget *parent)
    : QMainWindow(parent), m_options(options)
{
    setObjectName(QStringLiteral("FormMain"));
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
    if (m_helpMenu)
        return m_helpMenu;
    m_helpMenu = menuBar()->addMenu(QStringLiteral("?"));
    ActionHelp = m_helpMenu->addAction(QStringLiteral("Справка"));
    ActionHelp->setObjectName(QStringLiteral("ActionHelp"));
    ActionHelp->setShortcut(QKeySequence(Qt::Key_F1));
    connect(ActionHelp, &QAction::triggered, this, [this] { OpenHelp(this, m_options.message); });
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
    m_startGood = !m_options.checkStructure
        || CheckUpgrade(this, *Store::current(), m_options.message, m_options.migrator);
    if (m_startGood && steps.started)
        steps.started();
}

ProgramMainWindow::~ProgramMainWindow()
{
    if (m_startGood)
        SaveWindowBounds(this, m_options.programKey);
    if (m_options.clearLocksAtExit)
        ClearStoreLocks();
}

} // namespace polvane
