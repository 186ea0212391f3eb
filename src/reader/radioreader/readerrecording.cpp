#include "reader/radioreader/readerrecording.h"

#include "common/store/storecursor.h"
#include "common/vocab/address.h"
#include "common/vocab/numbers.h"
#include "platform/folders.h"
#include "reader/recording/recorder.h"

#include <QMetaObject>

#include <initializer_list>
#include <memory>
#include <utility>

namespace reader {

namespace {

// A packet's meter (unit and its account) with the account's address, in
// one statement; the address is empty when the account row is missing.
const char *const SelectMeter = "SELECT account_electro.account_id,account_electro.unit_id,\n"
                                "  account.account_id,account.street,account.house,account.flat\n"
                                "FROM account_electro JOIN unit ON account_electro.unit_id = unit.unit_id\n"
                                "LEFT JOIN account ON account.account_id = account_electro.account_id\n"
                                "WHERE unit.number_ = :number AND unit.type_id = :type_id";

// The first row of a statement run on the store's kept cursor of its text
// (prepared once a connection, not once a packet), whole-number values bound
// in the order of their names; the rest is read to its end so the statement
// holds nothing open. False when the store failed. With `begin` the store's
// transaction begins with the statement (one round trip on a server);
// *begun says whether it did.
template <typename Read>
bool firstRow(polvane::Store &store, const QString &sql, std::initializer_list<qint64> values, bool *found, Read read,
              bool begin = false, bool *begun = nullptr)
{
    polvane::StoreCursor &c = store.cachedCursor(sql);
    *found = false;
    if (!c.prepared() && !c.prepare(sql))
        return false;
    int i = 0;
    for (const qint64 v : values)
        c.bind(i++, v);
    if (begin) {
        const bool ran = store.transactionWith(c);
        *begun = store.inTransaction();
        if (!ran)
            return false;
    } else if (!c.exec()) {
        return false;
    }
    while (c.next()) {
        if (!*found)
            read(c);
        *found = true;
    }
    return c.ok();
}

// Keeps what the recording shows, for the owner's thread.
class KeptResults : public ResultSink
{
public:
    explicit KeptResults(std::vector<ReaderRecording::Call> &out) : m_out(out) {}
    void AddMetering(const QString &account, const QString &meter, int code, const QString &text) override
    {
        ReaderRecording::Call s;
        s.kind = ReaderRecording::Call::Metering;
        s.task.s_account = account;
        s.task.s_number = meter;
        s.code = code;
        s.text = text;
        m_out.push_back(std::move(s));
    }
    void AddTask(const polvane::TTask &task) override { m_out.push_back({ReaderRecording::Call::Task, task, 0, {}}); }
    void RecordingFailed(const polvane::TTask &task) override
    {
        m_out.push_back({ReaderRecording::Call::Failed, task, 0, {}});
    }

private:
    std::vector<ReaderRecording::Call> &m_out;
};

// A meter whose rows were not written, for that reason: it stays to be
// polled, the memo says why.
void failedWith(ReaderRecording::Done &done, const polvane::TTask &task, const QString &reason)
{
    polvane::TTask failed = task;
    failed.error = true;
    failed.error_string = reason;
    done.outcome = {false, reason};
    done.calls.clear();
    done.calls.push_back({ReaderRecording::Call::Failed, failed, 0, {}});
}

} // namespace

PacketCells TimesOf(const polvane::reader::BroadcastPacket &p, const QDateTime &now)
{
    PacketCells out;
    if (p.isCounter())
        return out;
    out.works = p.workSeconds();
    // The meter's clock, worked out once for the deviation and the billing
    // moment.
    if (p.clockValid())
        out.packetTime = p.meterTime(now);
    out.deviation = polvane::reader::DeviationMinutes(out.packetTime, now);
    return out;
}

PacketCells CellsOf(const polvane::reader::BroadcastPacket &p, const QDateTime &now)
{
    PacketCells out = TimesOf(p, now);
    QVector<QPair<int, QString>> &cells = out.cells;
    cells.reserve(15);
    const auto put = [&cells](int column, const QString &text) { cells.append({column, text}); };
    put(1, now.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
    if (p.isCounter()) {
        put(3, QString::number(p.reading4000 / 4000));
        // The shift and the signal under their own captions.
        put(13, polvane::reader::ShiftText(p.shift));
        put(14, polvane::reader::LevelText(p.level));
        return out;
    }
    put(2, QString::number(p.state));
    for (int k = 0; k < 3; ++k) {
        put(3 + 2 * k, QString::number(p.current(k)));
        put(4 + 2 * k, QString::number(p.billing[size_t(k)]));
    }
    put(9, QString::number(p.checksum));
    put(10, polvane::DurationTextReader(out.works));
    put(11, polvane::reader::DeviationText(out.deviation));
    put(12, QString::number(p.correction));
    put(13, polvane::reader::ShiftText(p.shift));
    put(14, polvane::reader::LevelText(p.level));
    return out;
}

TFormMeteringReader::ReaderRow ReaderRowOfPacket(const polvane::reader::BroadcastPacket &p, const PacketCells &cells,
                                                 const QString &address, const QString &meter, int unit_id,
                                                 int account_id, const TFormMeteringReader::Billing &billing)
{
    using Row = TFormMeteringReader::ReaderRow;
    Row row;
    const QTime t = billing.shownAt.time();
    row.moment = QDateTime(billing.shownAt.date(), QTime(t.hour(), t.minute(), t.second()));
    row.task.account_id = account_id;
    row.task.unit_id = unit_id;
    row.task.s_account = address;
    row.task.s_number = meter;
    const QVariant none(QMetaType::fromType<int>());
    row.works = row.err = row.correction = row.status = row.summa = none;
    if (p.isCounter()) {
        // Only the reading in whole units.
        row.current[0] = double(p.reading4000 / 4000);
        return row;
    }
    // The billing moment goes by the hour of the meter's clock.
    if (!(p.state & 0x40) && cells.packetTime)
        row.billingMoment = Recorder::BillingMoment(*cells.packetTime, billing.day, billing.hour);
    for (int k = 0; k < 3; ++k) {
        row.current[k] = double(p.current(k));
        row.atBilling[k] = double(p.billing[size_t(k)]);
    }
    row.works = qMin<qint64>(cells.works, 2147483647);
    if (cells.deviation)
        row.err = *cells.deviation;
    row.correction = qint64(p.correction);
    row.status = qint64(p.state);
    row.summa = qint64(p.checksum);
    return row;
}

bool ShownRows::claim(const QString &key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_keys.contains(key))
        return false;
    m_keys.insert(key);
    return true;
}

void ShownRows::release(const QString &key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keys.remove(key);
}

void ShownRows::reset(QSet<QString> keys)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keys.swap(keys);
}

ReaderRecording::ReaderRecording(const polvane::StoreLocation &location, int statementTimeoutSeconds,
                                 ShownRows &shown, Finished finished)
    : m_location(location), m_timeout(statementTimeoutSeconds), m_shown(shown), m_finished(std::move(finished)),
      m_localFolder(location.engine == polvane::Store::Engine::SQLite && !polvane::IsNetworkPath(location.folder))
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

void ReaderRecording::post(std::vector<Heard> &packets, bool thenDrain)
{
    if (packets.empty())
        return;
    m_pending += int(packets.size());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Nothing is posted to the owner's event queue meanwhile.
        if (thenDrain)
            m_draining = true;
        if (m_jobs.empty()) {
            m_jobs.swap(packets);
        } else {
            for (Heard &h : packets)
                m_jobs.push_back(std::move(h));
        }
    }
    packets.clear();
    m_wake.notify_one();
}

bool ReaderRecording::mayRecordHere(const polvane::Store *here, bool callerWaits)
{
    const bool server = m_location.engine != polvane::Store::Engine::SQLite;
    if (!(m_localFolder || (server && callerWaits)) || !here || here->inTransaction())
        return false;
    const polvane::StoreLocation &at = here->location();
    if (at.engine != m_location.engine || at.folder != m_location.folder || at.connection != m_location.connection)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_jobs.empty() && !m_busy;
}

bool ReaderRecording::recordHere(std::vector<Heard> &packets, polvane::Store &here, bool thenDrain)
{
    // A store file's transaction begins at once, or the packets go to the
    // thread, which may wait for another program's lock; on a server it
    // begins with the first lookup.
    const bool server = here.location().engine != polvane::Store::Engine::SQLite;
    if (packets.empty() || !mayRecordHere(&here, thenDrain) || (!server && !here.transactionNow()))
        return false;
    if (!m_hereRecorder || &m_hereRecorder->store() != &here)
        m_hereRecorder = std::make_unique<Recorder>(here);
    m_pending += int(packets.size());
    if (thenDrain) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_draining = true;
    }
    handle(packets, &here, m_hereRecorder.get(), !server, true);
    packets.clear();
    return true;
}

void ReaderRecording::drain()
{
    if (m_pending == 0)
        return;
    // What comes back meanwhile is taken at once: a packet's row is shown
    // while its writes are on their way to the store.
    for (;;) {
        bool idle = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_draining = true;
            m_idle.wait(lock, [this] { return !m_results.empty() || (m_jobs.empty() && !m_busy); });
            idle = m_jobs.empty() && !m_busy;
            if (idle)
                m_draining = false;
        }
        if (idle)
            break;
        take();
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
    for (const Done &d : results)
        if (d.last())
            --m_pending;
    if (m_finished)
        m_finished(results);
}

void ReaderRecording::publish(std::vector<Done> &done)
{
    if (done.empty())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool first = m_results.empty();
    if (first)
        m_results.swap(done);
    else
        for (Done &d : done)
            m_results.push_back(std::move(d));
    done.clear();
    // An owner waiting in drain() takes them itself.
    if (m_draining)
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

void ReaderRecording::showNow(std::vector<Done> &shown)
{
    bool unknown = false;
    for (const Done &d : shown)
        unknown = unknown || (d.kind == Done::Shown && !d.found);
    publish(shown);
    // An unknown meter's row may end the run: it waits for the drain.
    if (!unknown)
        take();
}

polvane::Store *ReaderRecording::store()
{
    if (!m_store) {
        m_openError.clear();
        m_store = polvane::Store::open(m_location, &m_openError);
        if (m_store) {
            m_store->setStatementTimeout(m_timeout);
            // The program closing does not wait out another one's lock.
            m_store->setWaitHandler([this](int) { return !m_stopping; });
            m_recorder = std::make_unique<Recorder>(*m_store);
        } else if (m_openError.isEmpty()) {
            m_openError = QStringLiteral("Нет соединения с базой данных");
        }
    }
    return m_store.get();
}

void ReaderRecording::work()
{
    // The connection is made before the first packet comes, so that packet
    // does not wait for it (a failed open is tried again with each batch).
    if (!m_stopping)
        store();
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        if (m_jobs.empty())
            break; // stopped with nothing left to record
        std::vector<Heard> batch;
        batch.swap(m_jobs);
        m_busy = true;
        lock.unlock();

        handle(batch, store(), m_recorder.get(), false, false);

        lock.lock();
        m_busy = false;
        if (m_jobs.empty()) {
            // Woken without the lock held, so a waiting owner does not wake
            // only to wait again for this thread to let go of it.
            lock.unlock();
            m_idle.notify_all();
            lock.lock();
        }
    }
    lock.unlock();
    // The connection is closed on the thread that opened it.
    m_recorder.reset();
    m_store.reset();
}

void ReaderRecording::handle(std::vector<Heard> &batch, polvane::Store *db, Recorder *recorder, bool open,
                             bool onOwnersThread)
{
    static const QString meterSql = QString::fromLatin1(SelectMeter);
    std::vector<Done> shown;
    shown.reserve(batch.size());
    if (!db) {
        // Nothing is looked up or written: the meters stay to be polled.
        for (const Heard &h : batch) {
            Done d;
            d.kind = Done::Recorded;
            d.meter = h.meter;
            polvane::TTask task;
            task.s_number = h.meter;
            failedWith(d, task, QString::fromUtf8(WriteErrorPrefix) + m_openError);
            shown.push_back(std::move(d));
        }
        publish(shown);
        return;
    }

    // The known meters' rows, with the keys of their result rows.
    struct Write
    {
        QString meter;
        QString key;
        TFormMeteringReader::ReaderRow row;
    };
    std::vector<Write> writes;
    // On a server the batch's transaction begins with its first lookup, in
    // one round trip; a lone meter then ends it as its own (no savepoint).
    // A store file is looked up first: its transaction may wait for a lock.
    bool begunHere = false;
    bool beginWithLookup = !open && db->location().engine != polvane::Store::Engine::SQLite;
    for (const Heard &h : batch) {
        Done d;
        d.meter = h.meter;
        const polvane::reader::BroadcastPacket &p = h.packet;
        int account_id = 0;
        int unit_id = 0;
        bool found = false;
        const bool looked = firstRow(
            *db, meterSql, {qint64(p.number), p.type}, &found,
            [&](const polvane::StoreCursor &c) {
                account_id = c.toInt(0);
                unit_id = c.toInt(1);
                if (!c.isNull(2))
                    d.address = polvane::AddressText(c.toString(3), c.toString(4), c.toString(5));
            },
            beginWithLookup, &begunHere);
        if (beginWithLookup) {
            beginWithLookup = false;
            if (begunHere && !looked) {
                // Not looked up: the rest go as without it.
                db->rollback();
                begunHere = false;
            }
            open = begunHere;
        }
        if (!found && !h.fixAll) {
            shown.push_back(std::move(d)); // ignored
            continue;
        }
        const QString key = d.address + QLatin1Char('\n') + h.meter;
        if (!m_shown.claim(key)) {
            shown.push_back(std::move(d)); // ignored
            continue;
        }
        // The texts of the row are the window's: only the clock here.
        const PacketCells cells = h.times ? *h.times : TimesOf(p, h.now);
        d.kind = Done::Shown;
        d.found = found;
        if (found) {
            TFormMeteringReader::Billing billing;
            billing.day = h.billingDay;
            billing.hour = h.billingHour;
            if (cells.packetTime)
                billing.packetTime = *cells.packetTime;
            billing.shownAt = h.now;
            writes.push_back(
                {h.meter, key, ReaderRowOfPacket(p, cells, d.address, h.meter, unit_id, account_id, billing)});
        }
        shown.push_back(std::move(d));
    }
    // The rows show while their writes wait for the store. On the owner's
    // thread a lone meter's row is shown while the server works on its
    // writes and commit, not before they are sent.
    const bool ownCommit = writes.size() == 1 && (!open || begunHere);
    if (ownCommit && onOwnersThread && db->location().engine != polvane::Store::Engine::SQLite)
        db->whileWaiting([this, &shown] { showNow(shown); });
    else
        publish(shown);
    if (writes.empty()) {
        if (open)
            db->commit();
        return;
    }

    std::vector<Done> recorded(writes.size());
    for (size_t i = 0; i < writes.size(); ++i) {
        recorded[i].kind = Done::Recorded;
        recorded[i].meter = writes[i].meter;
    }
    const auto record = [&](size_t i, MeterRecord::Within within) {
        KeptResults sink(recorded[i].calls);
        recorded[i].outcome = TFormMeteringReader::RecordReaderRow(*recorder, writes[i].row, &sink, within);
    };
    if (ownCommit) {
        record(0, begunHere ? MeterRecord::Within::BegunForIt : MeterRecord::Within::OwnTransaction);
        db->runWhileWaiting(); // the row, if its commit did not come to be sent
    } else if (!open && !db->transaction()) {
        const QString reason = QString::fromUtf8(WriteErrorPrefix) + db->lastError();
        for (size_t i = 0; i < writes.size(); ++i)
            failedWith(recorded[i], writes[i].row.task, reason);
    } else {
        for (size_t i = 0; i < writes.size(); ++i)
            record(i, MeterRecord::Within::CallersTransaction);
        // A meter is recorded only once the batch is committed.
        if (!db->commit()) {
            const QString reason = QString::fromUtf8(WriteErrorPrefix) + db->lastError();
            for (size_t i = 0; i < writes.size(); ++i)
                if (recorded[i].outcome.recorded)
                    failedWith(recorded[i], writes[i].row.task, reason);
        }
    }
    bool refused = false;
    for (size_t i = 0; i < writes.size(); ++i)
        if (!recorded[i].outcome.recorded) {
            // Its next packet is taken.
            m_shown.release(writes[i].key);
            refused = true;
        }
    if (refused && m_stopping) {
        // The store is held elsewhere: the rest would wait as well.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.clear();
    }
    publish(recorded);
}

} // namespace reader
