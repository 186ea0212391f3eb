#include "registrar/maintenance/jobrunner.h"

#include "common/startup/storepaths.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>

namespace registrar {

bool RunUpkeepJob(QWidget *parent, const QString &caption, const UpkeepJob &job, QString *error)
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
    dialog.setWindowModality(Qt::WindowModal);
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
    loop.exec();
    thread->wait();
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
