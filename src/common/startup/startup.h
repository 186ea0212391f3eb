#pragma once

#include "common/startup/storepaths.h"

#include <QMargins>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QSettings;
class QSplashScreen;
class QWidget;

namespace polvane {

// The suite speaks Russian whatever the system's locale: Russian date and
// number formats for every QLocale() of the process, and Qt's own texts
// (dialog buttons, file dialogs, context menus) from Qt's Russian
// translations, when the system has them. Call once, after the application
// object exists. Returns whether Qt's translations were found.
bool InstallRussianInterface();

// The program's title ("Сбор данных" for Reader); captions of its error boxes.
void SetApplicationTitle(const QString &title);
QString ApplicationTitle();

// The borderless splash centred on the screen, painted at once. The caller
// keeps it until the windows exist, then calls finish(mainWindow).
std::unique_ptr<QSplashScreen> ShowSplash(const QString &programTitle);

// How start-up talks to the operator; tests replace it.
using MessageFn = std::function<void(QWidget *parent, const QString &caption, const QString &text)>;
// An error box with the error icon; a warning box with the warning icon;
// a notice with the information icon.
void ShowError(QWidget *parent, const QString &caption, const QString &text);
void ShowWarning(QWidget *parent, const QString &caption, const QString &text);
void ShowInformation(QWidget *parent, const QString &caption, const QString &text);

// Store part of a main window's creation: find the store (DbConnection,
// DbPath, default folder), delete stale "*.lck" files of a store folder,
// open it and make it Store::current(). On failure the engine's message is
// shown (caption "Ошибка") and the window goes on with empty lists. A store
// folder that users other than the owner and group may read is told with
// warn, once per start.
struct StoreStart
{
    StoreChoice choice;
    bool opened = false;
    bool readableByOthers = false;
    QString error;
    // Text of the bottom status line: the store when it came from the
    // settings, else empty (the line is then hidden).
    QString statusText() const;
};
StoreStart OpenStoreAtStart(QWidget *parent, const MessageFn &message = ShowError,
                            const MessageFn &warn = ShowWarning);
// Whether users other than the owner and group may read the store of a folder.
bool StoreReadableByOthers(const QString &folder);
// Says so with warn when they may; true then.
bool WarnIfStoreReadableByOthers(QWidget *parent, const StoreLocation &location, const MessageFn &warn);
// Deletes the lock files of the current store folder again (Reader at exit).
void ClearStoreLocks();

// The store structure check of Reader and Registrar.
struct StructureCheck
{
    bool good = true;
    bool startMigrator = false;
    QString message;
};
StructureCheck CheckStructure(Store &store);
// Message texts of the check.
QString StructureTooOldText();
QString StructureUpgradeText();

// Starts Migrator (beside this program, no shell) for the given store.
using MigratorFn = std::function<bool(const StoreLocation &location)>;
bool StartMigrator(const StoreLocation &location);

// CheckUpgrade: runs the check, starts Migrator when the store needs it and
// shows the message (error icon, application title as caption). Returns
// false when the program must end; the caller stops its timers and quits.
bool CheckUpgrade(QWidget *parent, Store &store, const MessageFn &message = ShowError,
                  const MigratorFn &migrator = StartMigrator);

// Where a main window goes: within the screen's available area, less room
// for the frame and title bar; larger windows are shrunk (never below their
// minimum). Without a kept position the window is centred; a kept one is
// moved inside the area.
inline constexpr QMargins FrameAllowance{4, 30, 4, 4};
QRect FitWindowRect(const QRect &wanted, bool positioned, const QRect &available, const QSize &minimum);

// Window bounds in a program's settings group: "Maximized" and, for a
// normal window, "Width", "Height", "Left", "Top". Restore applies each
// value that exists and fits the result into the screen (a first start is
// centred); save writes the bounds only when not maximised.
void RestoreWindowBounds(QWidget *window, QSettings &settings);
void SaveWindowBounds(const QWidget *window, QSettings &settings);
// The same with the program's own group ("Reader", "Registrar", ...).
void RestoreWindowBounds(QWidget *window, const QString &programKey);
void SaveWindowBounds(const QWidget *window, const QString &programKey);

// The pause record "ModemGrad" of a program's group (Reader's collection
// run, Registrar's configuration run): name of the plan or substation of a
// paused run; empty when none.
void FixRegPause(const QString &name, const QString &programKey = QStringLiteral("Reader"));
QString GetRegPause(const QString &programKey = QStringLiteral("Reader"));

} // namespace polvane

namespace polvane {

// With the environment variable POLVANE_SCREENSHOT set to a file name, the
// shown window is saved there as a picture shortly after start and the
// program quits (screenshots for the documentation and smoke checks).
void ScreenshotOnRequest(QWidget *window);

} // namespace polvane


namespace polvane {

// Closes the program's store when main() ends, after the windows and before
// the application object (declare it between the two).
class CurrentStoreGuard
{
public:
    CurrentStoreGuard() = default;
    ~CurrentStoreGuard() { Store::setCurrent(nullptr); }
    CurrentStoreGuard(const CurrentStoreGuard &) = delete;
    CurrentStoreGuard &operator=(const CurrentStoreGuard &) = delete;
};

} // namespace polvane
