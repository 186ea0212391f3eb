/*
 * Finds and opens the user guide at the program's page and the window in front. SetHelpPage stores
 * a process-wide page name, which HelpUrl uses to pick <page>.html next to the entry file; the
 * topic becomes an anchor only on that page. OpenHelp checks that the entry file exists, then
 * passes the URL to a test opener, skips opening under POLVANE_NO_OPEN, or hands it to the
 * desktop. Failures go to the message function. HelpKeyFilter, installed on the application, turns
 * a plain F1 into OpenHelp for the window of the widget that received it.
 */
#include "common/startup/help.h"

#include "common/startup/storepaths.h"
#include "platform/shell.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace polvane {

namespace {

QString &helpPageName()
{
    // A function-local static is built on first use, so setting the page before any other static
    // exists is fine.
    static QString page;
    return page;
}

HelpOpener &helpOpener()
{
    static HelpOpener opener;
    return opener;
}

// Catches F1 wherever the main window's shortcut does not take it.
class HelpKeyFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_F1 || key->modifiers() != Qt::NoModifier || key->isAutoRepeat())
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        // An application filter sees the event for each object it is sent to. Acting only for the
        // focus widget or a top-level window keeps other receivers from opening the guide.
        if (!widget || (widget != QApplication::focusWidget() && widget != widget->window()))
            return false;
        QWidget *window = widget->window();
        OpenHelp(window, ShowError, HelpTopic(window));
        // Returning true ends further handling of this press.
        return true;
    }
};

} // namespace

void SetHelpPage(const QString &page)
{
    helpPageName() = page;
}

QString HelpPage()
{
    return helpPageName();
}

QUrl HelpUrl(const QString &topic)
{
    const QString entry = helpFile();
    QString file = entry;
    if (!helpPageName().isEmpty()) {
        // The program's page is looked up in the entry file's folder; if it is missing, the entry
        // page is used.
        const QString page = QFileInfo(entry).dir().filePath(helpPageName() + QStringLiteral(".html"));
        if (QFileInfo::exists(page))
            file = page;
    }
    QUrl url = QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath());
    // The anchor is added only when the program's page was found, so the entry page never gets
    // one.
    if (!topic.isEmpty() && file != entry)
        url.setFragment(topic);
    return url;
}

QString HelpTopic(const QWidget *window)
{
    if (!window)
        return {};
    // The suite's own windows are found by their class ("TFormGps"); a plain
    // Qt dialog by its object name.
    QString name = QString::fromLatin1(window->metaObject()->className());
    // Strips a namespace: "polvane::TFormGps" becomes "TFormGps". With no ':', lastIndexOf gives
    // -1, plus one is 0, and the whole name is kept.
    name = name.mid(name.lastIndexOf(QLatin1Char(':')) + 1);
    // A class named with a leading 'Q' and a set object name returns that object name; otherwise
    // the class name is used.
    if (name.startsWith(QLatin1Char('Q')) && !window->objectName().isEmpty())
        return window->objectName();
    return name;
}

bool OpenHelp(QWidget *parent, const MessageFn &message, const QString &topic)
{
    const QString file = helpFile();
    // Only the entry file is checked here; a missing program page falls back in HelpUrl.
    if (!QFileInfo::exists(file)) {
        if (message)
            message(parent, QStringLiteral("Справка"),
                    QStringLiteral("Файл справки не найден: %1").arg(QDir::toNativeSeparators(file)));
        return false;
    }
    const QUrl url = HelpUrl(topic);
    // POLVANE_NO_OPEN=1 (tests, scripted runs): no viewer is started.
    const bool opened = helpOpener()                                       ? helpOpener()(url)
                        : qEnvironmentVariableIntValue("POLVANE_NO_OPEN") != 0 ? true
                                                                               : OpenUrlWithDesktop(url);
    if (!opened) {
        if (message)
            message(parent, QStringLiteral("Справка"),
                    QStringLiteral("Не удалось открыть файл справки: %1").arg(QDir::toNativeSeparators(file)));
        return false;
    }
    return true;
}

void SetHelpOpener(HelpOpener opener)
{
    helpOpener() = std::move(opener);
}

void InstallHelpKey(QApplication *app)
{
    // The filter is parented to the application, which deletes it.
    app->installEventFilter(new HelpKeyFilter(app));
}

} // namespace polvane
