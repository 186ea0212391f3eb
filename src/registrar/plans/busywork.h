#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace registrar::plans {

// Runs work on a worker thread while the window keeps handling its events;
// after a short while a busy box with the label shows ("Отмена" when
// cancellable). False when the operator cancelled: the work then finishes
// on its own and its result is dropped. The work must own its data.
bool RunBusy(QWidget *parent, const QString &label, bool cancellable, std::function<void()> work);

} // namespace registrar::plans
