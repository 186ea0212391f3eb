// libFuzzer target: arbitrary finished task lists (433 MHz and 868 MHz)
// recorded into a scratch store. Every value a peer can send is taken from
// the input: non-finite numbers, absurd clocks, days, hours and versions.

#include "common/store/store.h"
#include "reader/recording/recorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

using polvane::TTask;

namespace {

// Input hands out typed values in sequence. Past the end it yields zeros, so a short input still
// fills whole tasks.
class Input
{
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_pos >= m_size; }
    template <typename T>
    T take()
    {
        T v{};
        // n is the number of bytes still available, up to sizeof(T), and the rest of v stays zero.
        // With 3 bytes left, an int32 gets those 3 and one zero byte. The inner min keeps the
        // subtraction from wrapping once m_pos has passed m_size.
        const size_t n = std::min(sizeof(T), m_size - std::min(m_pos, m_size));
        if (n)
            std::memcpy(&v, m_data + m_pos, n);
        // The position always moves by the full size, so empty() turns true once the end is
        // crossed, even partway through a value.
        m_pos += sizeof(T);
        return v;
    }
    // An odd value gives a time from a fixed start plus (ms >> 1) % (3 * 365 * 86400) seconds. A
    // negative value leaves a negative remainder, so the time can fall before the start. An even
    // value is used as raw epoch milliseconds.
    QDateTime moment()
    {
        const qint64 ms = take<qint64>();
        // Now and then a plausible clock, else whatever the bytes say.
        return (ms & 1) ? QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs((ms >> 1) % (3LL * 365 * 86400))
                        : QDateTime::fromMSecsSinceEpoch(ms);
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// The sink adds up the lengths of every string it is handed, so each one is touched. The total is
// never read.
class NullSink : public reader::ResultSink
{
public:
    void AddMetering(const QString &a, const QString &m, int, const QString &text) override
    {
        m_chars += a.size() + m.size() + text.size();
    }
    void AddTask(const TTask &t) override { m_chars += t.s_number.size(); }
    void RecordingFailed(const TTask &t) override { m_chars += t.error_string.size(); }

private:
    qint64 m_chars = 0;
};

// The store stays open until the process ends: closing it from a static
// destructor would outlive the database driver's own statics.
polvane::Store *scratchStore()
{
    static QTemporaryDir dir;
    static polvane::Store *store = nullptr;
    if (!store) {
        QString error;
        // release() hands the store to the static pointer, and it is never deleted. On failure
        // qFatal ends the process.
        store = polvane::Store::createAt(QDir(dir.path()).filePath("store"), &error).release();
        if (!store)
            qFatal("scratch store: %s", qPrintable(error));
    }
    return store;
}

// Fields are read in the order written, so each input byte feeds one fixed field.
TTask taskFrom(Input &in)
{
    TTask t;
    t.type_task = in.take<uint8_t>() % 30;
    // In the flags byte, bit 0 is the error flag, bits 1–2 give the account 1..4 and bits 3–4 give
    // the unit 1..4. For example, 0x0B gives error, account 1 + 5 % 4 = 2 and unit 1 + 1 % 4 = 2.
    const uint8_t flags = in.take<uint8_t>();
    t.error = flags & 1;
    t.ready = true;
    t.possibility = in.take<int32_t>();
    t.account_id = 1 + (flags >> 1) % 4;
    t.unit_id = 1 + (flags >> 3) % 4;
    t.s_account = QStringLiteral("Лесная 'Дубки' %1").arg(t.account_id);
    t.s_number = QStringLiteral("%1 Велт").arg(100000 + t.unit_id);
    // Up to 15 values may be set, any double including NaN and infinity. A repeated index
    // overwrites. Under C++17 the right side of = is evaluated first, so the eight value bytes
    // come before their index byte.
    const int values = in.take<uint8_t>() % 16;
    for (int i = 0; i < values; ++i)
        t.values[in.take<uint8_t>() % 20] = in.take<double>();
    t.status = in.take<int32_t>();
    t.c_day = in.take<int32_t>();
    t.c_hour = in.take<int32_t>();
    t.d_t = in.moment();
    for (auto &d : t.ddm)
        d = in.take<int32_t>();
    for (auto &d : t.last_ddm)
        d = in.moment();
    t.work = in.take<uint32_t>();
    t.check_sum = in.take<int32_t>();
    t.radio = in.take<uint8_t>();
    t.power = in.take<int32_t>();
    t.pult = in.take<int32_t>();
    t.limit = in.take<int32_t>();
    t.group = in.take<uint8_t>();
    t.address = in.take<uint8_t>();
    t.period_profile = in.take<uint8_t>();
    t.version = in.take<int32_t>();
    t.shift_time = in.take<int32_t>();
    t.breaker_state = in.take<int32_t>();
    t.calendar_time = in.moment();
    t.activation_time = in.moment();
    for (auto &tamper : t.tampers) {
        tamper.f_read = in.take<uint8_t>() & 1;
        tamper.n = in.take<uint32_t>();
        tamper.s_total = in.take<uint32_t>();
        tamper.s_last = in.take<uint32_t>();
        tamper.date_time = in.moment();
    }
    return t;
}

} // namespace

// The application object exists before the store is created, and the store is made once before any
// input.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    scratchStore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    // Bit 0 of the mode byte picks the 868 MHz path over Record433. Bit 1 also opens a run
    // afterwards.
    const uint8_t mode = in.take<uint8_t>();
    std::vector<TTask> tasks;
    // At most 12 tasks are built. Once the input runs out no further task is started.
    while (!in.empty() && tasks.size() < 12)
        tasks.push_back(taskFrom(in));
    polvane::Store &store = *scratchStore();
    reader::Recorder recorder(store, [] { return QDateTime(QDate(2026, 12, 13), QTime(10, 0)); });
    NullSink sink;
    if (mode & 1) {
        // On the 868 MHz path, tasks with the error flag are skipped, and Finish is called once
        // after all the others.
        reader::MeterRecord record(recorder, &sink);
        for (TTask &t : tasks)
            if (!t.error)
                reader::Record868Task(record, t);
        record.Finish();
    } else {
        reader::Record433(recorder, tasks, &sink);
    }
    if (mode & 2)
        recorder.OpenRun();
    // Keep the scratch store small.
    static int runs = 0;
    // On every 500th run all seven tables are emptied. Rows from other runs stay in the store
    // until then.
    if (++runs % 500 == 0)
        for (const char *table : {"metering", "unit_power", "state_dlms", "additional_info", "task", "tamper", "last_kr"})
            store.exec(QStringLiteral("DELETE FROM ") + QLatin1String(table));
    return 0;
}
