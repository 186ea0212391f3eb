#pragma once

#include "common/store/store.h"
#include "reader/results/formmetering.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace reader {

// The hand-held reader's recordings on a thread of their own, over its own
// connection to the store: a packet's rows are written there while the
// window goes on with the next packets, one transaction a meter as before.
// Rows are recorded in the order they were handed over; what became of each
// comes back on the owner's thread in that order, with what the result
// window is to show (cells, memo lines, the store's message).
class ReaderRecording
{
public:
    // One result window call made while recording, replayed on the owner's
    // thread.
    struct Shown
    {
        enum Kind { Metering, Task, Failed } kind = Metering;
        polvane::TTask task;
        int code = 0;
        QString text;
    };
    struct Done
    {
        QString key;       // the caller's name for the row
        TaskOutcome outcome;
        std::vector<Shown> shown;
    };
    // The results waiting, in the order the rows were handed over.
    using Finished = std::function<void(std::vector<Done> &done)>;
    // Results are taken at most this often while rows keep coming, so the
    // window shows a burst's progress without laying itself out per meter.
    static constexpr int TakeEveryMs = 20;

    // finished runs on the thread that makes the object.
    ReaderRecording(const polvane::StoreLocation &location, int statementTimeoutSeconds, Finished finished);
    // Records what was handed over, then ends the thread; results not yet
    // taken are dropped (the rows are in the store). A wait for another
    // program's lock is given up: that row and the rows after it are not
    // recorded, their meters stay unread in the store.
    ~ReaderRecording();
    ReaderRecording(const ReaderRecording &) = delete;
    ReaderRecording &operator=(const ReaderRecording &) = delete;

    const polvane::StoreLocation &location() const { return m_location; }
    void post(const QString &key, TFormMeteringReader::ReaderRow row);
    // Rows handed over whose results have not been taken yet.
    int pending() const { return m_pending; }
    // Waits until every row handed over is recorded and takes the results.
    void drain();

private:
    struct Job
    {
        QString key;
        TFormMeteringReader::ReaderRow row;
    };
    void work();
    // Takes the results waiting (the owner's thread).
    void take();

    const polvane::StoreLocation m_location;
    const int m_timeout;
    Finished m_finished;
    QObject m_context; // results are posted to it; it lives on the owner's thread
    QTimer m_take;
    int m_pending = 0;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    std::vector<Done> m_results;
    bool m_busy = false;
    bool m_draining = false; // the owner waits in drain() and takes the results itself
    bool m_stop = false;
    std::atomic<bool> m_stopping{false}; // read by the store's wait handler
    std::thread m_thread;
};

} // namespace reader
