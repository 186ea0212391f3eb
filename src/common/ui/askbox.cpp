/*
 * Asks the operator through a replaceable hook or a real modal box, and builds the close
 * confirmation on top of it, so tests can answer without any window appearing.
 */
#include "common/ui/askbox.h"

#include <QCloseEvent>

namespace polvane {

QMessageBox::StandardButton AskOperator(const AskFn &hook, QWidget *parent, QMessageBox::Icon icon,
                                        const QString &caption, const QString &text,
                                        QMessageBox::StandardButtons buttons)
{
    // A set hook answers instead of the box, and parent is then unused.
    if (hook)
        return hook(icon, caption, text, buttons);
    QMessageBox box(icon, caption, text, buttons, parent);
    return QMessageBox::StandardButton(box.exec());
}

void ConfirmCloseDuringRun(const AskFn &hook, QWidget *parent, const QString &text, QCloseEvent *event)
{
    const auto answer = AskOperator(hook, parent, QMessageBox::Critical,
                                    QStringLiteral("Завершение работы приложения"), text,
                                    QMessageBox::Ok | QMessageBox::Cancel);
    if (answer == QMessageBox::Ok)
        event->accept();
    else
        event->ignore();
}

} // namespace polvane
