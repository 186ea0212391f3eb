#include "common/reports/reportjob.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTreeWidgetItem>

namespace polvane {

DirectReportControl::~DirectReportControl()
{
    qDeleteAll(m_rows);
}

QList<QTreeWidgetItem *> DirectReportControl::takeRows()
{
    QList<QTreeWidgetItem *> rows;
    rows.swap(m_rows);
    return rows;
}

class ReportJob::Control : public ReportControl
{
public:
    Control(ReportJob &job, Store &store) : m_job(job), m_store(store) {}
    Store &store() override { return m_store; }
    bool stopped() const override { return m_job.m_stop.load(); }
    void progress(int done, int total) override
    {
        QMetaObject::invokeMethod(&m_job, [job = &m_job, done, total] { emit job->progressed(done, total); },
                                  Qt::QueuedConnection);
    }
    void deliver(QList<QTreeWidgetItem *> rows) override
    {
        if (rows.isEmpty())
            return;
        if (stopped()) {
            qDeleteAll(rows);
            return;
        }
        QMetaObject::invokeMethod(&m_job, [job = &m_job, rows] { job->takeRows(rows); }, Qt::QueuedConnection);
        // Back-pressure: one part in the window's queue at a time.
        while (!m_job.m_taken.tryAcquire(1, 50)) {
            if (stopped())
                return;
        }
    }

private:
    ReportJob &m_job;
    Store &m_store;
};

ReportJob::ReportJob(QObject *parent) : QObject(parent) {}

ReportJob::~ReportJob()
{
    stop();
    wait();
}

bool ReportJob::start(const StoreLocation &location, Work work)
{
    if (m_running)
        return false;
    m_running = true;
    m_stop = false;
    m_taken.acquire(m_taken.available());
    m_thread = QThread::create([this, location, work = std::move(work)] {
        QString error;
        auto store = Store::open(location, &error);
        bool ok = false;
        if (store) {
            {
                QMutexLocker lock(&m_storeLock);
                m_store = store.get();
            }
            Control control(*this, *store);
            ok = work(control, &error);
            {
                QMutexLocker lock(&m_storeLock);
                m_store = nullptr;
            }
            store.reset();
        }
        const bool stopped = m_stop.load();
        QMetaObject::invokeMethod(this, [this, ok, stopped, error] { done(ok, stopped, error); },
                                  Qt::QueuedConnection);
    });
    m_thread->start();
    return true;
}

void ReportJob::stop()
{
    if (!m_running)
        return;
    m_stop = true;
    QMutexLocker lock(&m_storeLock);
    if (m_store)
        m_store->interrupt();
}

void ReportJob::wait()
{
    if (m_thread) {
        // Parts still queued for the window are taken so the worker is never
        // left waiting for them.
        while (!m_thread->wait(20))
            m_taken.release();
    }
    // Run the queued hand-overs and the end notice.
    while (m_running && m_thread)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void ReportJob::takeRows(const QList<QTreeWidgetItem *> &items)
{
    if (m_stop.load()) {
        qDeleteAll(items);
    } else {
        emit rows(items);
    }
    m_taken.release();
}

void ReportJob::done(bool ok, bool stopped, const QString &error)
{
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
    m_running = false;
    emit finished(ok && !stopped, stopped, error);
}

} // namespace polvane
