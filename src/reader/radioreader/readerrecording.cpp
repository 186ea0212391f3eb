#include "reader/radioreader/readerrecording.h"

#include "reader/recording/recorder.h"

#include <QMetaObject>

#include <memory>
#include <utility>

namespace reader {

namespace {

// Keeps what the recording shows, for the owner's thread.
class KeptResults : public ResultSink
{
public:
    explicit KeptResults(std::vector<ReaderRecording::Shown> &out) : m_out(out) {}
    void AddMetering(const QString &account, const QString &meter, int code, const QString &text) override
    {
        ReaderRecording::Shown s;
        s.kind = ReaderRecording::Shown::Metering;
        s.task.s_account = account;
        s.task.s_number = meter;
        s.code = code;
        s.text = text;
        m_out.push_back(std::move(s));
    }
    void AddTask(const polvane::TTask &task) override { m_out.push_back({ReaderRecording::Shown::Task, task, 0, {}}); }
    void RecordingFailed(const polvane::TTask &task) override
    {
        m_out.push_back({ReaderRecording::Shown::Failed, task, 0, {}});
    }

private:
    std::vector<ReaderRecording::Shown> &m_out;
};

} // namespace

ReaderRecording::ReaderRecording(const polvane::StoreLocation &location, int statementTimeoutSeconds,
                                 Finished finished)
    : m_location(location), m_timeout(statementTimeoutSeconds), m_finished(std::move(finished))
{
    m_take.setSingleShot(true);
    m_take.setInterval(TakeEveryMs);
    QObject::connect(&m_take, &QTimer::timeout, &m_context, [this] { take(); });
    m_thread = std::thread([this] { work(); });
}

ReaderRecording::~ReaderRecording()
{
    m_stopping = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void ReaderRecording::post(const QString &key, TFormMeteringReader::ReaderRow row)
{
    ++m_pending;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back({key, std::move(row)});
    }
    m_wake.notify_one();
}

void ReaderRecording::drain()
{
    if (m_pending == 0)
        return;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_draining = true;
        m_idle.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
        m_draining = false;
    }
    m_take.stop();
    take();
}

void ReaderRecording::take()
{
    std::vector<Done> results;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        results.swap(m_results);
    }
    if (results.empty())
        return;
    m_pending -= int(results.size());
    if (m_finished)
        m_finished(results);
}

void ReaderRecording::work()
{
    // The connection is opened with the first row, on this thread.
    std::unique_ptr<polvane::Store> store;
    std::unique_ptr<Recorder> recorder;
    QString openError;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        if (m_jobs.empty())
            break; // stopped with nothing left to record
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        lock.unlock();

        if (!store) {
            // Tried again with each row until it opens.
            openError.clear();
            store = polvane::Store::open(m_location, &openError);
            if (store) {
                store->setStatementTimeout(m_timeout);
                // The program closing does not wait out another one's lock.
                store->setWaitHandler([this](int) { return !m_stopping; });
                recorder = std::make_unique<Recorder>(*store);
            } else if (openError.isEmpty()) {
                openError = QStringLiteral("Нет соединения с базой данных");
            }
        }
        Done done;
        done.key = job.key;
        if (recorder) {
            KeptResults sink(done.shown);
            done.outcome = TFormMeteringReader::RecordReaderRow(*recorder, job.row, &sink);
        } else {
            // Nothing is written: the meter stays to be polled, the memo says why.
            polvane::TTask failed = job.row.task;
            failed.error = true;
            failed.error_string = QString::fromUtf8(WriteErrorPrefix) + openError;
            done.outcome = {false, failed.error_string};
            done.shown.push_back({Shown::Failed, failed, 0, {}});
        }

        lock.lock();
        if (m_stopping && !done.outcome.recorded)
            m_jobs.clear(); // the store is held elsewhere: the rest would wait as well
        const bool first = m_results.empty();
        m_results.push_back(std::move(done));
        m_busy = false;
        if (m_jobs.empty())
            m_idle.notify_all();
        if (first && !m_draining)
            QMetaObject::invokeMethod(
                &m_context,
                [this] {
                    if (!m_take.isActive())
                        m_take.start();
                },
                Qt::QueuedConnection);
    }
}

} // namespace reader
