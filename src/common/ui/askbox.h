#pragma once

#include <QMessageBox>

#include <functional>

class QCloseEvent;

namespace polvane {

// A question or warning box; returns the button pressed. Tests replace it.
using AskFn = std::function<QMessageBox::StandardButton(QMessageBox::Icon, const QString &caption,
                                                        const QString &text, QMessageBox::StandardButtons)>;

// The hook when there is one, else a box over parent.
QMessageBox::StandardButton AskOperator(const AskFn &hook, QWidget *parent, QMessageBox::Icon icon,
                                        const QString &caption, const QString &text,
                                        QMessageBox::StandardButtons buttons);

// Closing while a run is active: "Завершение работы приложения" with the
// run's text, error icon, OK/Cancel; the close event is ignored unless OK.
void ConfirmCloseDuringRun(const AskFn &hook, QWidget *parent, const QString &text, QCloseEvent *event);

} // namespace polvane
