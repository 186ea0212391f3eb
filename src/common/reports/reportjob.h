#pragma once

#include "common/store/store.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QThread;
class QTreeWidgetItem;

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
    // Hands rows (owned by the receiver from now on) to the window; waits
    // until the window has taken the previous part, so the window's thread
    // never gets more than one part at a time.
    virtual void deliver(QList<QTreeWidgetItem *> rows) = 0;
};

// A plain control for reports run in the caller's own thread (tests,
// benchmarks): rows are collected, never stopped.
class DirectReportControl : public ReportControl
{
public:
    explicit DirectReportControl(Store &store) : m_store(store) {}
    ~DirectReportControl() override;
    Store &store() override { return m_store; }
    bool stopped() const override { return false; }
    void progress(int, int) override {}
    void deliver(QList<QTreeWidgetItem *> rows) override { m_rows += rows; }
    // The rows delivered so far; the caller takes them over.
    QList<QTreeWidgetItem *> takeRows();

private:
    Store &m_store;
    QList<QTreeWidgetItem *> m_rows;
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

    // Rows in a part handed over by deliver().
    static constexpr int PartRows = 1000;

signals:
    void progressed(int done, int total);
    void rows(const QList<QTreeWidgetItem *> &items);
    // ok false: error holds the store's message; stopped: "Стоп" ended it.
    void finished(bool ok, bool stopped, const QString &error);

private:
    class Control;
    void takeRows(const QList<QTreeWidgetItem *> &items);
    void done(bool ok, bool stopped, const QString &error);

    QThread *m_thread = nullptr;
    bool m_running = false;
    std::atomic<bool> m_stop{false};
    QMutex m_storeLock;
    Store *m_store = nullptr; // the worker's store while it lives (under m_storeLock)
    QSemaphore m_taken{0};
};

} // namespace polvane
