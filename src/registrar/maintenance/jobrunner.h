#pragma once

#include "common/ui/askbox.h"
#include "registrar/maintenance/upkeep.h"

#include <QString>

#include <functional>

class QWidget;

namespace registrar {

// Runs a long job of the store's upkeep on a worker thread while a modal
// progress window with "Отмена" keeps the window's thread free. The job
// opens its own store connection when it needs one. Returns the job's
// result; *error holds its message. Over a main window the progress window
// leaves it free to be closed: closing asks (ask) and, when the operator
// agrees, stops the job after its current part and closes the window once
// the job has ended.
using UpkeepJob = std::function<bool(upkeep::JobControl &control, QString *error)>;
bool RunUpkeepJob(QWidget *parent, const QString &caption, const UpkeepJob &job, QString *error,
                  const polvane::AskFn &ask = {});

// A job over the store: the worker opens its own connection to location.
using StoreJob = std::function<bool(polvane::Store &store, upkeep::JobControl &control, QString *error)>;
bool RunStoreJob(QWidget *parent, const QString &caption, const polvane::StoreLocation &location, const StoreJob &job,
                 QString *error);
// How a window runs its store jobs; tests run them at once on their store.
using StoreJobHook = std::function<bool(const QString &caption, const StoreJob &job, QString *error)>;

} // namespace registrar
