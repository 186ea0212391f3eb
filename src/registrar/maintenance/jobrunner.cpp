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

#include <memory>

namespace registrar {

namespace {

// While a job runs over a main window: its contents are disabled (the
// progress window is not modal, so the window can still be closed) and a
// close asks whether to stop the job; the window closes when the job ends.
class CloseGuard : public QObject
{
public:
    CloseGuard(QWidget *window, upkeep::JobControl &control, QProgressDialog &dialog, const polvane::AskFn &ask)
        : m_window(window), m_control(control), m_dialog(dialog), m_ask(ask)
    {
        for (QObject *child : window->children()) {
            auto *w = qobject_cast<QWidget *>(child);
            if (w && !w->isWindow() && w->isEnabled()) {
                w->setEnabled(false);
                m_disabled << w;
            }
        }
        window->installEventFilter(this);
    }
    ~CloseGuard() override
    {
        if (m_window)
            m_window->removeEventFilter(this);
        for (const QPointer<QWidget> &w : std::as_const(m_disabled)) {
            if (w)
                w->setEnabled(true);
        }
        if (m_closeAfter && m_window) {
            QPointer<QWidget> window = m_window;
            QTimer::singleShot(0, window, [window] {
                if (window)
                    window->close();
            });
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window || event->type() != QEvent::Close)
            return false;
        event->ignore();
        if (m_closeAfter)
            return true;
        const auto answer = polvane::AskOperator(m_ask, m_window, QMessageBox::Critical,
                                                 QStringLiteral("Завершение работы приложения"),
                                                 QStringLiteral("Выполнение заданий будет остановлено. Продолжить?"),
                                                 QMessageBox::Ok | QMessageBox::Cancel);
        if (answer == QMessageBox::Ok) {
            m_closeAfter = true;
            m_control.stop = true;
            m_dialog.setLabelText(QStringLiteral("Остановка после текущей части..."));
        }
        return true;
    }

private:
    QPointer<QWidget> m_window;
    upkeep::JobControl &m_control;
    QProgressDialog &m_dialog;
    polvane::AskFn m_ask;
    QVector<QPointer<QWidget>> m_disabled;
    bool m_closeAfter = false;
};

} // namespace

bool RunUpkeepJob(QWidget *parent, const QString &caption, const UpkeepJob &job, QString *error,
                  const polvane::AskFn &ask)
{
    upkeep::JobControl control;
    QMutex mutex;
    qint64 done = 0, total = 0;
    QString phase;
    control.progress = [&](qint64 d, qint64 t, const QString &p) {
        QMutexLocker lock(&mutex);
        done = d;
        total = t;
        if (!p.isEmpty())
            phase = p;
    };
    bool result = false;
    QString jobError;
    QThread *thread = QThread::create([&] { result = job(control, &jobError); });

    QProgressDialog dialog(caption, QStringLiteral("Отмена"), 0, 1000, parent);
    dialog.setWindowTitle(caption);
    QWidget *window = parent ? parent->window() : nullptr;
    const bool overMain = qobject_cast<QMainWindow *>(window) != nullptr;
    dialog.setWindowModality(overMain ? Qt::NonModal : Qt::WindowModal);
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
        if (!phase.isEmpty() && !control.stopped())
            dialog.setLabelText(caption + QStringLiteral(": ") + phase);
    });
    QEventLoop loop;
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    poll.start();
    thread->start();
    {
        std::unique_ptr<CloseGuard> guard;
        if (overMain)
            guard = std::make_unique<CloseGuard>(window, control, dialog, ask);
        loop.exec();
        thread->wait();
    }
    delete thread;
    poll.stop();
    if (error)
        *error = jobError;
    return result;
}

bool RunStoreJob(QWidget *parent, const QString &caption, const polvane::StoreLocation &location, const StoreJob &job,
                 QString *error)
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
            store->setStatementTimeout(polvane::storeTimeoutSeconds());
            return job(*store, control, jobError);
        },
        error);
}

} // namespace registrar
