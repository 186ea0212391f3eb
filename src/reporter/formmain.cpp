#include "reporter/formmain.h"

#include "common/startup/startup.h"
#include "common/store/store.h"

#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>

namespace reporter {

namespace {
const QString programKey = QStringLiteral("Reporter");
}

TFormMain::TFormMain(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("FormMain"));
    setWindowTitle(QStringLiteral("Отчеты"));
    setMinimumSize(800, 500);
    resize(1024, 700);
    setCentralWidget(new QWidget(this));
    StatusPath = new QLabel(this);
    StatusPath->setObjectName(QStringLiteral("StatusPath"));
    statusBar()->addWidget(StatusPath, 1);

    QMenu *menuHelp = menuBar()->addMenu(QStringLiteral("?"));
    QAction *actionHelp = menuHelp->addAction(QStringLiteral("Справка"));
    actionHelp->setShortcut(QKeySequence(Qt::Key_F1));
    connect(actionHelp, &QAction::triggered, this, [this] { polvane::OpenHelp(this); });

    const polvane::StoreStart store = polvane::OpenStoreAtStart(this);
    StatusPath->setText(store.statusText());
    // The status line is shown only while it names a store from the settings.
    statusBar()->setVisible(!StatusPath->text().isEmpty());
    m_storeOpened = store.opened;
    if (!m_storeOpened) {
        m_startGood = true;
        return;
    }
    polvane::RestoreWindowBounds(this, programKey);
    // Reporter only reads: it runs no structure check.
    m_startGood = true;
}

TFormMain::~TFormMain()
{
    if (m_startGood)
        polvane::SaveWindowBounds(this, programKey);
}

} // namespace reporter
