#include "common/startup/startup.h"

#include "common/store/storeschema.h"
#include "platform/folders.h"
#include "platform/settings.h"
#include "platform/shell.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QSplashScreen>
#include <QWidget>

namespace polvane {

namespace {
QString &titleStorage()
{
    static QString title;
    return title;
}
} // namespace

void SetApplicationTitle(const QString &title)
{
    titleStorage() = title;
}

QString ApplicationTitle()
{
    return titleStorage().isEmpty() ? QStringLiteral("Polvane") : titleStorage();
}

std::unique_ptr<QSplashScreen> ShowSplash(const QString &programTitle)
{
    QPixmap picture(440, 220);
    {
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
    splash->repaint();
    QCoreApplication::processEvents();
    return splash;
}

void ShowError(QWidget *parent, const QString &caption, const QString &text)
{
    QMessageBox::critical(parent, caption, text);
}

QString StoreStart::statusText() const
{
    return choice.fromSettings ? choice.location.display() : QString();
}

StoreStart OpenStoreAtStart(QWidget *parent, const MessageFn &message)
{
    StoreStart start;
    start.choice = findStore();
    if (start.choice.location.engine == StoreLocation::Engine::SQLite)
        ClearLocks(start.choice.location.folder);
    auto store = Store::open(start.choice.location, &start.error);
    if (!store) {
        Store::setCurrent(nullptr);
        if (message)
            message(parent, QStringLiteral("Ошибка"), start.error);
        return start;
    }
    start.opened = true;
    Store::setCurrent(std::move(store));
    return start;
}

void ClearStoreLocks()
{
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
    // Any table of the schema missing (state_dlms is the newest of them)
    // means a store this program cannot work on.
    bool tablesPresent = storeschema::hasStateDlms(store);
    for (const storeschema::TableColumns &t : storeschema::tables(store.engine()))
        tablesPresent = tablesPresent && store.hasTable(t.table);
    if (!tablesPresent) {
        check.good = false;
        check.message = StructureTooOldText();
    }
    if (!storeschema::hasPasswH(store)) {
        check.good = false;
        check.startMigrator = true;
        check.message = StructureUpgradeText();
    }
    return check;
}

bool StartMigrator(const StoreLocation &location)
{
    QStringList args;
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
    if (check.startMigrator && migrator)
        migrator(store.location());
    if (message)
        message(parent, ApplicationTitle(), check.message);
    return false;
}

namespace {

bool readInt(const QSettings &settings, const QString &key, int *out)
{
    if (!settings.contains(key))
        return false;
    bool ok = false;
    const int v = settings.value(key).toInt(&ok);
    if (ok)
        *out = v;
    return ok;
}

bool readBool(const QSettings &settings, const QString &key, bool *out)
{
    if (!settings.contains(key))
        return false;
    const QVariant v = settings.value(key);
    bool ok = false;
    const int n = v.toInt(&ok);
    if (ok) {
        *out = n != 0;
        return true;
    }
    const QString s = v.toString().trimmed().toLower();
    if (s == QLatin1String("true") || s == QLatin1String("false")) {
        *out = s == QLatin1String("true");
        return true;
    }
    return false;
}

} // namespace

void RestoreWindowBounds(QWidget *window, QSettings &settings)
{
    QRect r = window->geometry();
    int v = 0;
    if (readInt(settings, QStringLiteral("Width"), &v) && v > 0)
        r.setWidth(qMax(v, window->minimumWidth()));
    if (readInt(settings, QStringLiteral("Height"), &v) && v > 0)
        r.setHeight(qMax(v, window->minimumHeight()));
    QPoint topLeft = r.topLeft();
    if (readInt(settings, QStringLiteral("Left"), &v))
        topLeft.setX(v);
    if (readInt(settings, QStringLiteral("Top"), &v))
        topLeft.setY(v);
    // A position left from a screen that is gone would hide the window.
    const QRect moved(topLeft, r.size());
    bool visible = false;
    for (const QScreen *screen : QGuiApplication::screens())
        visible = visible || screen->availableGeometry().intersects(moved);
    if (visible || QGuiApplication::screens().isEmpty())
        r = moved;
    window->setGeometry(r);
    bool maximized = false;
    if (readBool(settings, QStringLiteral("Maximized"), &maximized) && maximized)
        window->setWindowState(window->windowState() | Qt::WindowMaximized);
}

void SaveWindowBounds(const QWidget *window, QSettings &settings)
{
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
    openSettings(programKey)->setValue(QStringLiteral("ModemGrad"), name);
}

QString GetRegPause(const QString &programKey)
{
    return openSettings(programKey)->value(QStringLiteral("ModemGrad")).toString();
}

} // namespace polvane

#include <QTimer>

namespace polvane {

void ScreenshotOnRequest(QWidget *window)
{
    const QString path = qEnvironmentVariable("POLVANE_SCREENSHOT");
    if (path.isEmpty())
        return;
    QTimer::singleShot(400, window, [window, path] {
        window->grab().save(path);
        QCoreApplication::quit();
    });
}

} // namespace polvane

#include "platform/shell.h"

#include <QDir>
#include <QFileInfo>

namespace polvane {

bool OpenHelp(QWidget *parent, const MessageFn &message)
{
    const QString file = helpFile();
    if (!QFileInfo::exists(file)) {
        if (message)
            message(parent, QStringLiteral("Справка"),
                    QStringLiteral("Файл справки не найден: %1").arg(QDir::toNativeSeparators(file)));
        return false;
    }
    if (!OpenWithDesktop(file)) {
        if (message)
            message(parent, QStringLiteral("Справка"),
                    QStringLiteral("Не удалось открыть файл справки: %1").arg(QDir::toNativeSeparators(file)));
        return false;
    }
    return true;
}

} // namespace polvane
