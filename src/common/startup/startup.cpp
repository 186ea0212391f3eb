/*
 * Runs the start-up steps of a main window: interface language, program title, splash screen,
 * message boxes, opening the current store, the structure check and window bounds kept in
 * settings. OpenStoreAtStart chains findStore, lock cleanup, openChosenStore and
 * Store::setCurrent, and reports only through the MessageFn callbacks it is given, so callers and
 * tests can replace the boxes. CheckUpgrade builds on CheckStructure and calls the migrator
 * callback before the message. RestoreWindowBounds turns settings into a rectangle and passes it
 * through FitWindowRect against the screen chosen by availableAreaFor; SaveWindowBounds writes the
 * same keys back.
 */
#include "common/startup/startup.h"

#include "common/store/storelease.h"

#include "common/store/storeschema.h"
#include "platform/folders.h"
#include "platform/settings.h"
#include "platform/shell.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLinearGradient>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QSplashScreen>
#include <QTranslator>
#include <QWidget>

namespace polvane {

namespace {
QString &titleStorage()
{
    // A function-local static is made on first use, so there is one title per process, empty until
    // SetApplicationTitle is called.
    static QString title;
    return title;
}
} // namespace

bool InstallRussianInterface()
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QLocale::setDefault(russian);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // "qt" is the catalogue that pulls in the modules' own ones ("qtbase",
    // "qtserialport", ...); "qtbase" alone where only that one is installed.
    bool found = false;
    // The loop stops at the first catalogue that loads; a translator that fails to load is deleted
    // when its unique_ptr leaves scope.
    for (const char *name : {"qt", "qtbase"}) {
        auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
        if (translator->load(russian, QLatin1String(name), QStringLiteral("_"), folder)) {
            // Ownership passes to the application, which is also the translator's parent and
            // deletes it.
            QCoreApplication::installTranslator(translator.release());
            found = true;
            break;
        }
    }
    return found;
}

void SetApplicationTitle(const QString &title)
{
    titleStorage() = title;
}

QString ApplicationTitle()
{
    // An unset or empty title falls back to the suite's name.
    return titleStorage().isEmpty() ? QStringLiteral("Polvane") : titleStorage();
}

std::unique_ptr<QSplashScreen> ShowSplash(const QString &programTitle)
{
    QPixmap picture(440, 220);
    {
        // The painter lives only inside this block, so painting has ended before the pixmap is
        // handed to the splash screen.
        QPainter p(&picture);
        QLinearGradient g(0, 0, 0, picture.height());
        g.setColorAt(0, QColor(32, 74, 135));
        g.setColorAt(1, QColor(14, 36, 70));
        p.fillRect(picture.rect(), g);
        p.setPen(Qt::white);
        QFont big(QStringLiteral("DejaVu Sans"), 28, QFont::Bold);
        p.setFont(big);
        p.drawText(QRect(0, 40, picture.width(), 60), Qt::AlignCenter, QStringLiteral("Polvane"));
        QFont small(QStringLiteral("DejaVu Sans"), 14);
        p.setFont(small);
        p.drawText(QRect(0, 110, picture.width(), 40), Qt::AlignCenter, programTitle);
        p.setPen(QColor(180, 200, 230));
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
        p.drawText(QRect(0, 180, picture.width(), 24), Qt::AlignCenter, QStringLiteral("Загрузка…"));
    }
    auto splash = std::make_unique<QSplashScreen>(picture, Qt::WindowStaysOnTopHint);
    splash->show();
    // Repainting and processing events at once makes the splash visible even if the caller then
    // works without returning to the event loop.
    splash->repaint();
    QCoreApplication::processEvents();
    return splash;
}

void ShowError(QWidget *parent, const QString &caption, const QString &text)
{
    QMessageBox::critical(parent, caption, text);
}

void ShowWarning(QWidget *parent, const QString &caption, const QString &text)
{
    QMessageBox::warning(parent, caption, text);
}

void ShowInformation(QWidget *parent, const QString &caption, const QString &text)
{
    QMessageBox::information(parent, caption, text);
}

QString StoreStart::statusText() const
{
    // A default store gives empty text, which the caller uses to hide the status line.
    return choice.fromSettings ? choice.location.display() : QString();
}

StoreStart OpenStoreAtStart(QWidget *parent, const MessageFn &message, const MessageFn &warn)
{
    StoreStart start;
    start.choice = findStore();
    // Only SQLite folders have lock files; they are cleared before the open so stale ones left by
    // an earlier run do not get in the way.
    if (start.choice.location.engine == StoreLocation::Engine::SQLite)
        ClearLocks(start.choice.location.folder);
    auto store = openChosenStore(start.choice, &start.error);
    if (!store) {
        // Clearing the current store means later code sees no store rather than an earlier one;
        // opened stays false and error holds the engine's text.
        Store::setCurrent(nullptr);
        if (message)
            message(parent, QStringLiteral("Ошибка"), start.error);
        return start;
    }
    start.opened = true;
    // openFolder records whether another workstation holds the writer lease; an empty result means
    // this workstation writes, and PostgreSQL never gets this warning.
    const QString writer = store->engine() == StoreLocation::Engine::SQLite
        ? StoreWriterLease::writerElsewhere(start.choice.location.folder)
        : QString();
    Store::setCurrent(std::move(store));
    if (!writer.isEmpty() && warn)
        warn(parent, QStringLiteral("Предупреждение"),
             QStringLiteral("БД в сетевой папке %1 сейчас изменяет другая рабочая станция (%2). "
                            "БД открыта только для чтения.")
                 .arg(QDir::toNativeSeparators(start.choice.location.folder), writer));
    // This runs even when warn is null, so the flag is still set without any box.
    start.readableByOthers = WarnIfStoreReadableByOthers(parent, start.choice.location, warn);
    return start;
}

bool StoreReadableByOthers(const QString &folder)
{
    // Both the folder and the store file must be readable by others for true; one closed to them
    // is enough for false.
    return ReadableByOthers(folder) && ReadableByOthers(Store::filePath(folder));
}

bool WarnIfStoreReadableByOthers(QWidget *parent, const StoreLocation &location, const MessageFn &warn)
{
    // A PostgreSQL store has no folder, so it is never reported and the result is false.
    if (location.engine != StoreLocation::Engine::SQLite || !StoreReadableByOthers(location.folder))
        return false;
    // The folder's permissions are the administrator's to change (a
    // group-shared folder is fine); the program only says so.
    if (warn)
        warn(parent, QStringLiteral("Предупреждение"),
             QStringLiteral("Хранилище %1 могут читать все пользователи компьютера, а в нём хранятся "
                            "пароли и ключи счетчиков. Закройте доступ к папке хранилища для "
                            "остальных пользователей.")
                 .arg(QDir::toNativeSeparators(location.folder)));
    return true;
}

void ClearStoreLocks()
{
    // With no current store or a PostgreSQL one nothing is deleted.
    if (Store *store = Store::current(); store && store->engine() == StoreLocation::Engine::SQLite)
        ClearLocks(store->folder());
}

QString StructureTooOldText()
{
    return QStringLiteral("Структура БД не соответветствует версии ПО Лемтира. Повторите установку дистсрибутива");
}

QString StructureUpgradeText()
{
    return QStringLiteral("БД нуждается в обновлении. Перезапустите приложение, когда БД обновится.");
}

StructureCheck CheckStructure(Store &store)
{
    StructureCheck check;
    // A database without the register tables is not a store Migrator can
    // bring up to date; anything else missing (a table, a field, an index,
    // an older version) is what Migrator adds.
    if (!storeschema::isStore(store)) {
        // A database without the register tables cannot be migrated, so startMigrator stays false
        // and the operator is told to reinstall.
        check.good = false;
        check.message = StructureTooOldText();
        return check;
    }
    // Any pending change, down to one index, marks the structure bad and asks for Migrator.
    if (!storeschema::pendingChanges(store, true).isEmpty()) {
        check.good = false;
        check.startMigrator = true;
        check.message = StructureUpgradeText();
    }
    return check;
}

bool StartMigrator(const StoreLocation &location)
{
    QStringList args;
    // A SQLite store is passed to Migrator by its folder, a PostgreSQL one by its connection text.
    if (location.engine == StoreLocation::Engine::SQLite)
        args << QStringLiteral("--store") << location.folder;
    else
        args << QStringLiteral("--pg") << location.connection;
    return StartSibling(QStringLiteral("polvane-migrator"), args);
}

bool CheckUpgrade(QWidget *parent, Store &store, const MessageFn &message, const MigratorFn &migrator)
{
    const StructureCheck check = CheckStructure(store);
    if (check.good)
        return true;
    // The migrator is started before the message, so with a modal box it does not wait for the
    // operator to close it.
    if (check.startMigrator && migrator)
        migrator(store.location());
    if (message)
        message(parent, ApplicationTitle(), check.message);
    // False whether or not the migrator started; the program ends in both cases.
    return false;
}

QRect FitWindowRect(const QRect &wanted, bool positioned, const QRect &available, const QSize &minimum)
{
    // With no valid screen area, such as when there is no screen, the window keeps the wanted
    // rectangle.
    if (!available.isValid())
        return wanted;
    // Room for the frame and the title bar, which geometry() leaves out.
    const QRect area = available.adjusted(FrameAllowance.left(), FrameAllowance.top(), -FrameAllowance.right(),
                                          -FrameAllowance.bottom());
    // Example: wanted 1600x1000, available (0,0) 1280x800, so the area is (4,30) 1272x766 and the
    // size becomes 1272x766. A minimum larger than the area still wins and overflows it.
    QSize size = wanted.size().boundedTo(area.size()).expandedTo(minimum);
    QRect r(QPoint(), size);
    if (!positioned) {
        // A first start is centred on the area, whatever position the wanted rectangle had.
        r.moveCenter(area.center());
    } else {
        // Example with that area (right edge 1275, bottom edge 795): a 400x300 window at
        // (1200,700) is moved to left 876 and top 496.
        r.moveTopLeft(wanted.topLeft());
        // Into the area, the left and top edges winning when it is too small.
        if (r.right() > area.right())
            r.moveRight(area.right());
        if (r.bottom() > area.bottom())
            r.moveBottom(area.bottom());
        // Left and top are checked after right and bottom, so a window larger than the area keeps
        // its left and top edges visible.
        if (r.left() < area.left())
            r.moveLeft(area.left());
        if (r.top() < area.top())
            r.moveTop(area.top());
    }
    return r;
}

namespace {

// The available area of the screen the rectangle is mostly on, else of the
// primary screen.
QRect availableAreaFor(const QRect &r, bool positioned)
{
    // Only a kept position picks a screen, by the rectangle's centre; when no screen contains the
    // centre, the primary screen is used.
    if (positioned) {
        for (const QScreen *screen : QGuiApplication::screens()) {
            if (screen->geometry().contains(r.center()))
                return screen->availableGeometry();
        }
    }
    const QScreen *primary = QGuiApplication::primaryScreen();
    // With no primary screen the invalid rectangle makes FitWindowRect keep the wanted bounds.
    return primary ? primary->availableGeometry() : QRect();
}

} // namespace

void RestoreWindowBounds(QWidget *window, QSettings &settings)
{
    QRect r = window->geometry();
    // Zero and negative sizes are treated as absent, so the current geometry's size stays.
    const auto positive = [](std::optional<int> v) { return v && *v > 0 ? v : std::nullopt; };
    if (const auto w = positive(ReadIntSetting(settings, QStringLiteral("Width"))))
        r.setWidth(qMax(*w, window->minimumWidth()));
    if (const auto h = positive(ReadIntSetting(settings, QStringLiteral("Height"))))
        r.setHeight(qMax(*h, window->minimumHeight()));
    const auto left = ReadIntSetting(settings, QStringLiteral("Left"));
    const auto top = ReadIntSetting(settings, QStringLiteral("Top"));
    // A first start (no position kept) centres the window; a kept one is
    // moved and shrunk into the screen, which may be smaller than before.
    const bool positioned = left && top;
    // A position needs both Left and Top; one alone is ignored and the window is centred.
    if (positioned)
        r.moveTopLeft(QPoint(*left, *top));
    window->setGeometry(FitWindowRect(r, positioned, availableAreaFor(r, positioned), window->minimumSize()));
    // Maximising comes after the geometry is set, so un-maximising returns to the fitted normal
    // bounds.
    if (ReadBoolSetting(settings, QStringLiteral("Maximized")).value_or(false))
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
}

void SaveWindowBounds(const QWidget *window, QSettings &settings)
{
    // When maximised only the flag is written, so the last normal bounds saved earlier stay for
    // the next restore.
    if (window->isMaximized()) {
        settings.setValue(QStringLiteral("Maximized"), 1);
        return;
    }
    const QRect r = window->geometry();
    settings.setValue(QStringLiteral("Width"), r.width());
    settings.setValue(QStringLiteral("Height"), r.height());
    settings.setValue(QStringLiteral("Left"), r.x());
    settings.setValue(QStringLiteral("Top"), r.y());
    settings.setValue(QStringLiteral("Maximized"), 0);
}

void RestoreWindowBounds(QWidget *window, const QString &programKey)
{
    // The settings object lives only for this call.
    const auto settings = openSettings(programKey);
    RestoreWindowBounds(window, *settings);
}

void SaveWindowBounds(const QWidget *window, const QString &programKey)
{
    const auto settings = openSettings(programKey);
    SaveWindowBounds(window, *settings);
}

void FixRegPause(const QString &name, const QString &programKey)
{
    // Writing an empty name clears the pause, as GetRegPause then returns empty.
    openSettings(programKey)->setValue(QStringLiteral("ModemGrad"), name);
}

QString GetRegPause(const QString &programKey)
{
    // A missing key gives an empty string, meaning no paused run.
    return openSettings(programKey)->value(QStringLiteral("ModemGrad")).toString();
}

} // namespace polvane

#include <QTimer>

namespace polvane {

void ScreenshotOnRequest(QWidget *window)
{
    const QString path = qEnvironmentVariable("POLVANE_SCREENSHOT");
    // Unset or empty, the program runs normally.
    if (path.isEmpty())
        return;
    // The 400 ms delay lets the window be shown and laid out before it is grabbed; with the window
    // as context, the timer is dropped if the window is destroyed first. The program quits whether
    // or not the save worked.
    QTimer::singleShot(400, window, [window, path] {
        window->grab().save(path);
        QCoreApplication::quit();
    });
}

} // namespace polvane
