#pragma once

#include "common/ui/askbox.h"
#include "registrar/maintenance/upkeep.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include <functional>

class QWidget;

namespace registrar {

// While a job runs in a window: closing that window, or the main window a
// tool window was opened over, asks (ask) whether to stop the job; when the
// operator agrees, stop is called and those windows close once the guard
// ends (after the job). disableContents: the window's contents are disabled
// meanwhile.
class JobCloseGuard : public QObject
{
public:
    JobCloseGuard(QWidget *window, std::function<void()> stop, const polvane::AskFn &ask, bool disableContents);
    ~JobCloseGuard() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QVector<QPointer<QWidget>> m_windows; // the window, then the main window under it
    QVector<QPointer<QWidget>> m_disabled;
    QVector<QWidget *> m_closeAfter;
    std::function<void()> m_stop;
    polvane::AskFn m_ask;
};

// Runs a long job of the store's upkeep on a worker thread while a progress
// window with "Отмена" keeps the window's thread free. The job opens its own
// store connection when it needs one. Returns the job's result; *error holds
// its message. The progress window leaves parent's window (and a main window
// under it) free to be closed: closing asks (ask) and, when the operator
// agrees, stops the job after its current part and closes the window once
// the job has ended (JobCloseGuard).
using UpkeepJob = std::function<bool(upkeep::JobControl &control, QString *error)>;
bool RunUpkeepJob(QWidget *parent, const QString &caption, const UpkeepJob &job, QString *error,
                  const polvane::AskFn &ask = {});

// A job over the store: the worker opens its own connection to location.
using StoreJob = std::function<bool(polvane::Store &store, upkeep::JobControl &control, QString *error)>;
bool RunStoreJob(QWidget *parent, const QString &caption, const polvane::StoreLocation &location, const StoreJob &job,
                 QString *error, const polvane::AskFn &ask = {});
// How a window runs its store jobs; tests run them at once on their store.
using StoreJobHook = std::function<bool(const QString &caption, const StoreJob &job, QString *error)>;

} // namespace registrar
