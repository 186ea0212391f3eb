#pragma once

#include "common/startup/help.h"
#include "common/startup/startup.h"
#include "common/startup/storepaths.h"
#include "polvane_version.h"

#include <QApplication>
#include <QFileInfo>
#include <QMainWindow>
#include <QSize>
#include <QSplashScreen>
#include <QString>

#include <functional>

class QLabel;
class QMenu;

namespace polvane {

// main() of a window program: the application, the store guard, the splash
// while the main window starts, the picture on request. Window is built by
// its default constructor and tells StartGood(); a failed start ends with 1.
template <class Window>
int RunProgram(int &argc, char **argv, const QString &title)
{
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(POLVANE_VERSION));
    // The desktop entry is named as the program file (polvane-reader, ...).
    QGuiApplication::setDesktopFileName(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
    InstallProgramIcon(QGuiApplication::desktopFileName());
    InstallRussianInterface();
    InstallHelpKey(&app);
    // Closes the store before Qt shuts its SQL drivers down.
    CurrentStoreGuard storeGuard;
    SetApplicationTitle(title);
    auto splash = ShowSplash(ApplicationTitle());
    Window window;
    if (!window.StartGood())
        return 1;
    window.show();
    splash->finish(&window);
    splash.reset();
    ScreenshotOnRequest(&window);
    return app.exec();
}

// A main window that starts the common way: "?" menu with "Справка" (F1),
// store opened at start with its status line, bounds kept in the program's
// settings group and fitted to the screen, and the structure check where the
// program writes. A program builds its window in its constructor, then calls
// StartUp() with the steps of its own start-up.
class ProgramMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    struct Options
    {
        QString programKey; // settings group: "Reader", "Registrar", "Reporter"
        QString title;
        QSize minimumSize;
        bool checkStructure = true; // false for programs that only read
        bool clearLocksAtExit = false;
        // How start-up talks to the operator; tests replace them.
        MessageFn message = ShowError;
        MessageFn warn = ShowWarning;
        MigratorFn migrator = StartMigrator;
    };

    ~ProgramMainWindow() override;

    // False when the start failed and the program must end.
    bool StartGood() const { return m_startGood; }
    bool StoreOpened() const { return m_storeOpened; }

    // The "?" menu (made on first use, after the program's own menus) and
    // its "Справка" (F1).
    QMenu *HelpMenu();
    QAction *ActionHelp = nullptr;
    // The bottom status line: the store, when it came from the settings.
    QLabel *StatusPath = nullptr;

protected:
    explicit ProgramMainWindow(const Options &options, QWidget *parent = nullptr);

    // The program's own steps around the shared start-up.
    struct StartSteps
    {
        std::function<void()> storeChosen; // always, once the store was opened or not
        std::function<void()> restore;     // the store is open: lists and workspace, before the check
        std::function<void()> started;     // the structure check passed
    };
    // Opens the store, shows its status line, restores the bounds, runs the
    // steps and the structure check. Call once, at the end of the constructor.
    void StartUp(const StartSteps &steps = {});

    const Options &options() const { return m_options; }
    // Says in the status line when a write of the current store waits for
    // another program; called again for a store opened anew.
    void WatchStoreWait();

private:
    // A write waiting for another program's lock on the store: said in the
    // status line (with a busy cursor) until the window's thread is free.
    void ShowStoreWait(int waitedMs);

    const Options m_options;
    bool m_waitShown = false;
    QMenu *m_helpMenu = nullptr;
    bool m_startGood = false;
    bool m_storeOpened = false;
};

} // namespace polvane
