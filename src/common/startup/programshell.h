#pragma once

#include "common/startup/startup.h"

#include <QApplication>
#include <QMainWindow>
#include <QSize>
#include <QSplashScreen>
#include <QString>

class QLabel;

namespace polvane {

// main() of a window program: the application, the store guard, the splash
// while the main window starts, the picture on request. Window is built by
// its default constructor and tells StartGood(); a failed start ends with 1.
template <class Window>
int RunProgram(int &argc, char **argv, const QString &title)
{
    QApplication app(argc, argv);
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
// settings group, and the structure check where the program writes.
class ProgramMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    struct Options
    {
        QString programKey; // settings group: "Registrar", "Reporter"
        QString title;
        QSize minimumSize;
        bool checkStructure = true; // false for programs that only read
        bool clearLocksAtExit = false;
        // How start-up talks to the operator and starts Migrator; tests replace them.
        MessageFn message = ShowError;
        MigratorFn migrator = StartMigrator;
    };

    ~ProgramMainWindow() override;

    // False when the start failed and the program must end.
    bool StartGood() const { return m_startGood; }

protected:
    explicit ProgramMainWindow(const Options &options, QWidget *parent = nullptr);

private:
    const Options m_options;
    QLabel *StatusPath = nullptr;
    bool m_startGood = false;
};

} // namespace polvane
