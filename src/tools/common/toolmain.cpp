/*
 * Runs a companion program from start to exit. It sets the application's names, desktop entry,
 * icon, Russian interface and help key, then makes and shows the one window and runs the event
 * loop. After the loop the current store is cleared, before the window and then the application
 * object are destroyed at return.
 */
#include "tools/common/toolmain.h"
#include "polvane_version.h"

#include "common/startup/help.h"
#include "common/startup/startup.h"
#include "common/startup/storepaths.h"
#include "common/store/store.h"

#include <QApplication>

namespace polvane::tools {

int runToolWindow(int &argc, char **argv, const QString &name,
                  const std::function<std::unique_ptr<QWidget>()> &makeWindow)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(name);
    QApplication::setApplicationVersion(QStringLiteral(POLVANE_VERSION));
    // The desktop entry that names the program (its icon and title in the menu).
    QGuiApplication::setDesktopFileName(QStringLiteral("polvane-") + name);
    InstallProgramIcon(QGuiApplication::desktopFileName());
    InstallRussianInterface();
    SetHelpPage(name);
    InstallHelpKey(&app);
    const std::unique_ptr<QWidget> window = makeWindow();
    window->show();
    ScreenshotOnRequest(window.get());
    const int code = app.exec();
    Store::setCurrent(nullptr);
    return code;
}

} // namespace polvane::tools
