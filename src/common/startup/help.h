#pragma once

#include "common/startup/startup.h"

#include <QString>
#include <QUrl>

#include <functional>

class QApplication;
class QWidget;

namespace polvane {

// "Справка" (F1) opens the user guide at the page of the program and, inside
// it, at the window in front: <help>/<page>.html#<window's object name>. The
// guide's entry page "Polvane.html" stands in for a program without a page.

// The program's page of the guide ("reader", "registrar", ...); set once at
// start.
void SetHelpPage(const QString &page);
QString HelpPage();

// Where F1 leads for a window: the program's page (or the entry page when
// the program has none) with the window's object name as its anchor.
QUrl HelpUrl(const QString &topic = {});
// The topic of a window: its class name without a namespace ("TFormGps");
// for a plain Qt dialog its object name.
QString HelpTopic(const QWidget *window);

// Opens the guide with the desktop's viewer (none with POLVANE_NO_OPEN=1); a
// missing guide or viewer is told in a message box.
bool OpenHelp(QWidget *parent, const MessageFn &message = ShowError, const QString &topic = {});

// Tests see what would be opened instead of starting a viewer.
using HelpOpener = std::function<bool(const QUrl &)>;
void SetHelpOpener(HelpOpener opener);

// F1 in any window of the program (dialogs and device windows too, where the
// main window's shortcut does not reach) opens the guide at that window.
void InstallHelpKey(QApplication *app);

} // namespace polvane
