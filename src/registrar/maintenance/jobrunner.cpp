/*
 * Runs long upkeep jobs on a worker thread while the window's thread keeps a progress dialog
 * responsive. RunUpkeepJob shares progress counters with the worker under a mutex, polls them
 * every 100 ms and waits in a local event loop until the thread finishes. Meanwhile a
 * JobCloseGuard turns a close of the job's window, or of the main window beneath it, into a stop
 * request and replays the close once the job is over. RunStoreJob wraps a job so that the worker
 * opens its own store connection.
 */
#include "registrar/maintenance/jobrunner.h"

#include "common/startup/storepaths.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMainWindow>
#include <QMutex>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QPointer>
#include <QTimer>


namespace registrar {

namespace {

// The main window a tool window was opened over; none for a main window.
QWidget *mainWindowUnder(QWidget *window)
{
    // Gives null for a main window itself or for a window without a parent, so the guard then
    // watches one window only.
    if (!window || qobject_cast<QMainWindow *>(window) || !window->parentWidget())
        return nullptr;
    QWidget *under = window->parentWidget()->window();
    return qobject_cast<QMainWindow *>(under) ? under : nullptr;
}

} // namespace

JobCloseGuard::JobCloseGuard(QWidget *window, std::function<void()> stop, const polvane::AskFn &ask, bool disableContents)
    : m_stop(std::move(stop)), m_ask(ask)
{
    if (!window)
        return;
    m_windows << window;
    if (QWidget *main = mainWindowUnder(window))
        m_windows << main;
    if (disableContents) {
        // Only enabled direct child widgets are disabled and recorded, so the destructor
        // re-enables exactly these and leaves already disabled ones as they were.
        for (QObject *child : window->children()) {
            auto *w = qobject_cast<QWidget *>(child);
            if (w && !w->isWindow() && w->isEnabled()) {
                w->setEnabled(false);
                m_disabled << w;
            }
        }
    }
    for (const QPointer<QWidget> &w : std::as_const(m_windows))
        w->installEventFilter(this);
}

JobCloseGuard::~JobCloseGuard()
{
    for (const QPointer<QWidget> &w : std::as_const(m_windows)) {
        if (w)
            w->removeEventFilter(this);
    }
    for (const QPointer<QWidget> &w : std::as_const(m_disabled)) {
        if (w)
            w->setEnabled(true);
    }
    // The tool window first, then the main window under it.
    for (const QPointer<QWidget> &window : std::as_const(m_windows)) {
        // Only windows whose close was agreed, or attempted after agreement, are closed, each by a
        // queued call that first checks the window still exists.
        if (!window || !m_closeAfter.contains(window.data()))
            continue;
        QTimer::singleShot(0, window, [window] {
            if (window)
                window->close();
        });
    }
}

bool JobCloseGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Close)
        return false;
    auto *window = qobject_cast<QWidget *>(watched);
    if (!window || !m_windows.contains(window))
        return false;
    // Every Close on a watched window is refused while the guard lives, and the window closes
    // later from the destructor instead.
    event->ignore();
    // Once the operator has agreed, further close attempts are only recorded and nothing is asked
    // again.
    if (!m_closeAfter.isEmpty()) {
        if (!m_closeAfter.contains(window))
            m_closeAfter << window;
        return true;
    }
    const auto answer = polvane::AskOperator(m_ask, window, QMessageBox::Critical,
                                             QStringLiteral("Завершение работы приложения"),
                                             QStringLiteral("Выполнение заданий будет остановлено. Продолжить?"),
                                             QMessageBox::Ok | QMessageBox::Cancel);
    if (answer == QMessageBox::Ok) {
        m_closeAfter << window;
        // Closing the main window closes the tool window over it too.
        if (window != m_windows.first())
            m_closeAfter << m_windows.first().data();
        if (m_stop)
            m_stop();
    }
    return true;
}

bool RunUpkeepJob(QWidget *parent, const QString &caption, const UpkeepJob &job, QString *error,
                  const polvane::AskFn &ask)
{
    upkeep::JobControl control;
    QMutex mutex;
    qint64 done = 0, total = 0;
    QString phase;
    // Called from the worker thread. An empty phase keeps the previous phase, so a job can report
    // counts alone.
    control.progress = [&](qint64 d, qint64 t, const QString &p) {
        QMutexLocker lock(&mutex);
        done = d;
        total = t;
        if (!p.isEmpty())
            phase = p;
    };
    bool result = false;
    QString jobError;
    // The lambda refers to this function's locals, which is why the thread is waited for before
    // they go out of scope.
    QThread *thread = QThread::create([&] { result = job(control, &jobError); });

    QProgressDialog dialog(caption, QStringLiteral("Отмена"), 0, 1000, parent);
    dialog.setWindowTitle(caption);
    // Over a window the progress window is not modal, so the window (and
    // the main window under a tool window) can still be closed.
    QWidget *window = parent ? parent->window() : nullptr;
    dialog.setWindowModality(window ? Qt::NonModal : Qt::WindowModal);
    dialog.setMinimumDuration(300);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    QObject::connect(&dialog, &QProgressDialog::canceled, &dialog, [&] {
        control.stop = true;
        dialog.setLabelText(QStringLiteral("Остановка после текущей части..."));
    });
    // The window's thread only polls the counters: never blocked by the job.
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
        QMutexLocker lock(&mutex);
        if (total > 0)
            dialog.setValue(int(qMin<qint64>(1000, done * 1000 / total)));
        // After a stop request, the stopping label set by cancel or by the guard is kept rather
        // than overwritten by the phase text.
        if (!phase.isEmpty() && !control.stopped())
            dialog.setLabelText(caption + QStringLiteral(": ") + phase);
    });
    QEventLoop loop;
    // finished quits the loop below, and the guard exists only for that wait, so closes stay held
    // until the worker has ended.
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    poll.start();
    thread->start();
    {
        const JobCloseGuard guard(
            window,
            [&] {
                control.stop = true;
                dialog.setLabelText(QStringLiteral("Остановка после текущей части..."));
            },
            ask, true);
        loop.exec();
        // The loop returned on finished, and wait() makes sure the thread is fully done before it
        // is deleted.
        thread->wait();
    }
    delete thread;
    poll.stop();
    if (error)
        *error = jobError;
    return result;
}

bool RunStoreJob(QWidget *parent, const QString &caption, const polvane::StoreLocation &location, const StoreJob &job,
                 QString *error, const polvane::AskFn &ask)
{
    return RunUpkeepJob(
        parent, caption,
        [&](upkeep::JobControl &control, QString *jobError) {
            QString openError;
            auto store = polvane::Store::open(location, &openError);
            if (!store) {
                if (jobError)
                    *jobError = openError;
                return false;
            }
            // The worker's own connection gets the configured statement timeout before the job
            // uses it.
            store->setStatementTimeout(polvane::storeTimeoutSeconds());
            return job(*store, control, jobError);
        },
        error, ask);
}

} // namespace registrar
