/*
 * Runs one report's work on a worker thread with a store connection of its own, and passes the
 * rows it delivers to the job's thread through a queue guarded by m_queueLock. The worker sees the
 * job through Control: deliver() appends a part, posts at most one takeLater() at a time, and
 * blocks while MaxWaitingRows rows are waiting. takeWaiting() runs on the job's thread, empties
 * the queue within a time budget and wakes the worker. When the work returns, the thread posts
 * done(), which joins the thread, emits the remaining rows and only then emits finished(). stop()
 * sets the flag, wakes a blocked deliver() and interrupts the statement that is running.
 */
#include "common/reports/reportjob.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>

namespace polvane {

void DirectReportControl::deliver(ListRows rows)
{
    // Rows are moved to the end, so repeated deliveries build up in the order they were delivered.
    m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

ListRows DirectReportControl::takeRows()
{
    ListRows rows;
    // The swap leaves m_rows empty, so a later call returns only the rows delivered after this
    // one.
    rows.swap(m_rows);
    return rows;
}

class ReportJob::Control : public ReportControl
{
public:
    Control(ReportJob &job, Store &store) : m_job(job), m_store(store) {}
    Store &store() override { return m_store; }
    // Reads the job's atomic flag, so a stop() made on the job's thread is seen here without a
    // lock.
    bool stopped() const override { return m_job.m_stop.load(); }
    void progress(int done, int total) override
    {
        // Queued to the job's thread, so progressed() is emitted there and not on the worker.
        QMetaObject::invokeMethod(&m_job, [job = &m_job, done, total] { emit job->progressed(done, total); },
                                  Qt::QueuedConnection);
    }
    void deliver(ListRows rows) override
    {
        // Once a stop has been asked for, delivered rows are dropped instead of queued.
        if (rows.empty() || stopped())
            return;
        QMutexLocker lock(&m_job.m_queueLock);
        m_job.m_waitingRows += int(rows.size());
        m_job.m_waiting.push_back(std::move(rows));
        // One notice at a time: the window takes all that waits when it runs,
        // so the report never waits for each part to be taken.
        if (!m_job.m_takePosted) {
            m_job.m_takePosted = true;
            QMetaObject::invokeMethod(&m_job, &ReportJob::takeLater, Qt::QueuedConnection);
        }
        // With PartRows 1000, the 200th waiting part brings the count to 200000 and the worker
        // blocks until takeWaiting() removes a part. stop() and wait() wake it early, and the 50
        // ms timeout makes it check the conditions again.
        while (m_job.m_waitingRows >= MaxWaitingRows && !stopped() && !m_job.m_unbounded)
            m_job.m_queueTaken.wait(&m_job.m_queueLock, 50);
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
    // Only one report runs per job at a time.
    if (m_running)
        return false;
    m_running = true;
    m_stop = false;
    {
        // Reset under the lock because the worker reads these flags; they may still hold values
        // from the last run.
        QMutexLocker lock(&m_queueLock);
        m_unbounded = false;
        m_takePosted = false;
    }
    m_thread = QThread::create([this, location, work = std::move(work)] {
        QString error;
        auto store = Store::open(location, &error);
        bool ok = false;
        if (store) {
            {
                // m_store is published so stop() can interrupt the running statement. It is
                // cleared before the store is destroyed, so stop() never reaches a closed store.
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
        // Read after the work returns, so a stop during the last statement still counts.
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
    // The flag is set before the wake, so a woken deliver() sees it and returns.
    m_stop = true;
    {
        QMutexLocker lock(&m_queueLock);
        m_queueTaken.wakeAll();
    }
    QMutexLocker lock(&m_storeLock);
    if (m_store)
        m_store->interrupt();
}

void ReportJob::wait()
{
    if (m_thread) {
        // The report no longer waits for the window to take its rows.
        {
            QMutexLocker lock(&m_queueLock);
            // m_thread->wait() blocks the job's thread, which then takes no rows. Without this
            // flag, a worker blocked on a full queue would never end.
            m_unbounded = true;
            m_queueTaken.wakeAll();
        }
        m_thread->wait();
    }
    // Run the queued hand-overs and the end notice.
    while (m_running)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool ReportJob::takeWaiting(int budgetMs)
{
    QElapsedTimer spent;
    spent.start();
    for (;;) {
        ListRows part;
        bool more = false;
        {
            QMutexLocker lock(&m_queueLock);
            if (!m_waiting.empty()) {
                // One part is taken under the lock and emitted outside it, so a slow receiver does
                // not hold up the worker.
                part = std::move(m_waiting.front());
                m_waiting.pop_front();
                m_waitingRows -= int(part.size());
            }
            more = !m_waiting.empty();
            // Cleared only when the queue is empty, so the next deliver() posts a new takeLater().
            // While parts remain, the caller posts the next round itself.
            if (!more)
                m_takePosted = false;
            // Wakes a worker blocked in deliver() on a full queue.
            m_queueTaken.wakeAll();
        }
        // After a stop, parts are still removed from the queue but are not emitted.
        if (!m_stop.load() && !part.empty())
            emit rows(part);
        if (!more)
            return false;
        // The budget is checked after each part, so every call emits at least one part. A negative
        // budget empties the queue.
        if (budgetMs >= 0 && spent.elapsed() >= budgetMs)
            return true;
    }
}

void ReportJob::takeLater()
{
    // The rest after the window's timers and input had their turn.
    if (takeWaiting(TakeBudgetMs))
        QMetaObject::invokeMethod(this, &ReportJob::takeLater, Qt::QueuedConnection);
}

void ReportJob::done(bool ok, bool stopped, const QString &error)
{
    if (m_thread) {
        // The thread has already posted this call as its last step, so this join returns once the
        // thread has ended.
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
    // Rows still waiting are the report's last ones: all taken before the end
    // notice, a budget at a time.
    if (takeWaiting(TakeBudgetMs)) {
        QMetaObject::invokeMethod(this, [this, ok, stopped, error] { done(ok, stopped, error); }, Qt::QueuedConnection);
        return;
    }
    m_running = false;
    // A stopped run is reported as not ok even when the work returned true.
    emit finished(ok && !stopped, stopped, error);
}

} // namespace polvane
