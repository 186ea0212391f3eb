#pragma once

#include "common/lists/rowlist.h"
#include "common/store/store.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QWaitCondition>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

class QThread;

namespace polvane {

// What a report sees while it runs on the job's thread: its own store (a
// Store stays on the thread that opened it), the stop request, progress and
// the hand-over of finished rows.
class ReportControl
{
public:
    virtual ~ReportControl() = default;
    virtual Store &store() = 0;
    virtual bool stopped() const = 0;
    virtual void progress(int done, int total) = 0;
    // Hands rows to the window. The report goes on at once; it waits only
    // while the window is far behind.
    virtual void deliver(ListRows rows) = 0;
};

// A plain control for reports run in the caller's own thread (tests,
// benchmarks): rows are collected, never stopped.
class DirectReportControl : public ReportControl
{
public:
    explicit DirectReportControl(Store &store) : m_store(store) {}
    Store &store() override { return m_store; }
    bool stopped() const override { return false; }
    void progress(int, int) override {}
    void deliver(ListRows rows) override;
    // The rows delivered so far; the caller takes them over.
    ListRows takeRows();

private:
    Store &m_store;
    ListRows m_rows;
};

// One report at a time on a worker thread over its own connection to the
// store at the given location. stop() asks the work to end between rows and
// interrupts the statement in flight. Rows arrive in parts through rows(),
// then finished() tells how it ended.
class ReportJob : public QObject
{
    Q_OBJECT
public:
    // The work returns false with *error set when a statement failed.
    using Work = std::function<bool(ReportControl &control, QString *error)>;

    explicit ReportJob(QObject *parent = nullptr);
    ~ReportJob() override; // stops and waits for the thread

    // False when a report is already running.
    bool start(const StoreLocation &location, Work work);
    void stop();
    bool isRunning() const { return m_running; }
    // Waits until the running report has ended (tests, program end).
    void wait();

    // Rows in a part the reports hand over by deliver().
    static constexpr int PartRows = 1000;
    // The window takes the waiting parts for at most this long at a time, so
    // its timers and input run in between.
    static constexpr int TakeBudgetMs = 10;
    // Rows waiting for the window beyond which the report waits.
    static constexpr int MaxWaitingRows = 200 * PartRows;

signals:
    void progressed(int done, int total);
    // A part of the rows in order; the receiver may move them out.
    void rows(polvane::ListRows &part);
    // ok false: error holds the store's message; stopped: "Стоп" ended it.
    void finished(bool ok, bool stopped, const QString &error);

private:
    class Control;
    // Emits the waiting rows a part at a time for up to budgetMs (all of
    // them when negative); true when rows are left.
    bool takeWaiting(int budgetMs);
    void takeLater();
    void done(bool ok, bool stopped, const QString &error);

    QThread *m_thread = nullptr;
    bool m_running = false;
    std::atomic<bool> m_stop{false};
    QMutex m_storeLock;
    Store *m_store = nullptr; // the worker's store while it lives (under m_storeLock)
    // Rows handed over and not yet taken by the window (under m_queueLock).
    QMutex m_queueLock;
    QWaitCondition m_queueTaken;
    std::deque<ListRows> m_waiting;
    int m_waitingRows = 0;
    bool m_takePosted = false;
    bool m_unbounded = false; // wait(): the report no longer waits for the window
};

} // namespace polvane
