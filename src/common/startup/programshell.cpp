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

    QMenu *menuHelp = menuBar()->addMenu(QStringLiteral("?"));
    QAction *actionHelp = menuHelp->addAction(QStringLiteral("Справка"));
    actionHelp->setShortcut(QKeySequence(Qt::Key_F1));
    connect(actionHelp, &QAction::triggered, this, [this] { OpenHelp(this); });

    const StoreStart store = OpenStoreAtStart(this, m_options.message);
    StatusPath->setText(store.statusText());
    // The status line is shown only while it names a store from the settings.
    statusBar()->setVisible(!StatusPath->text().isEmpty());
    if (!store.opened) {
        m_startGood = true;
        return;
    }
    RestoreWindowBounds(this, m_options.programKey);
    m_startGood = !m_options.checkStructure || CheckUpgrade(this, *Store::current(), m_options.message, m_options.migrator);
}

ProgramMainWindow::~ProgramMainWindow()
{
    if (m_startGood)
        SaveWindowBounds(this, m_options.programKey);
    if (m_options.clearLocksAtExit)
        ClearStoreLocks();
}

} // namespace polvane
