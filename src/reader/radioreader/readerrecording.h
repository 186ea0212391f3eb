#pragma once

#include "common/store/store.h"
#include "reader/radioreader/packet.h"
#include "reader/results/formmetering.h"

#include <QObject>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace reader {

// What the result window shows of a packet: cells by column ("Счетчик" is
// 0), the meter's running time (-1 when the packet has none) and the
// packet's own clock when it makes a moment.
struct PacketCells
{
    QVector<QPair<int, QString>> cells;
    qint64 works = -1;
    std::optional<QDateTime> packetTime;
    std::optional<qint64> deviation; // minutes from now to packetTime
};
PacketCells CellsOf(const polvane::reader::BroadcastPacket &p, const QDateTime &now);
// The same without the texts: the running time and the packet's clock, as
// recording needs them.
PacketCells TimesOf(const polvane::reader::BroadcastPacket &p, const QDateTime &now);
// The row a known meter's packet records: the values the result row's cells
// show (as TFormMeteringReader::ReaderRowFrom reads them back), taken
// straight from the packet. `cells` is TimesOf(p, billing.shownAt) (or
// CellsOf).
TFormMeteringReader::ReaderRow ReaderRowOfPacket(const polvane::reader::BroadcastPacket &p, const PacketCells &cells,
                                                 const QString &address, const QString &meter, int unit_id,
                                                 int account_id, const TFormMeteringReader::Billing &billing);

// The rows of the result window, by address + "\n" + meter: a row is
// shown once, whichever thread decides it. Shared by the window and the
// recording thread.
class ShownRows
{
public:
    // True when the row was not shown yet; it counts as shown from now on.
    bool claim(const QString &key);
    // The row may be shown again (its meter's recording failed).
    void release(const QString &key);
    void reset(QSet<QString> keys = {});

private:
    std::mutex m_mutex;
    QSet<QString> m_keys;
};

// The recording of the hand-held reader's packets. A store in a local
// folder whose write lock is free at once is written by the window itself,
// on its own connection: a packet's few rows take less than handing them to
// another thread and back. So is a packet on a server whose caller waits
// for its recording anyway. Everything else goes to a thread of the
// recording's own, over its own connection: a store held by another program
// (the wait must not hold up the window, and closing gives it up), a server,
// a network folder, and every batch while the thread still has work (so
// the packets stay in order). There each packet's meter and address are
// looked up and its rows written while the window goes on with the next
// packets (and makes the texts of their result rows meanwhile).
// Packets come in batches; what a batch shows comes as soon as it is looked
// up, then its meters are written in one transaction, a savepoint a meter (a
// meter the store refuses undoes only its own rows). What became of each
// packet comes back on the owner's thread in the order they were handed
// over, once the rows are committed.
class ReaderRecording
{
public:
    // A packet handed over by the window.
    struct Heard
    {
        QString meter; // the meter's text (number and type name)
        polvane::reader::BroadcastPacket packet;
        QDateTime now; // when it was taken
        bool fixAll = false;
        int billingDay = 0;
        int billingHour = 0;
        // The packet's clock as the texts of its row worked it out, when
        // they were made first; otherwise it is worked out again.
        std::optional<PacketCells> times;
    };
    // One result window call made while recording, replayed on the owner's
    // thread.
    struct Call
    {
        enum Kind { Metering, Task, Failed } kind = Metering;
        polvane::TTask task;
        int code = 0;
        QString text;
    };
    struct Done
    {
        enum Kind {
            Ignored,  // not shown: unknown meter without fix-all, or its row shown already
            Shown,    // its row is to be shown; a known meter's recording follows
            Recorded, // a known meter's rows committed or refused
        } kind = Ignored;
        QString meter;
        QString address;
        bool found = false; // Shown: the meter is in the store
        TaskOutcome outcome;
        std::vector<Call> calls;
        // Whether this ends what became of the packet.
        bool last() const { return kind != Shown || !found; }
    };
    // The results waiting, in the order the packets were handed over.
    using Finished = std::function<void(std::vector<Done> &done)>;
    // Results are taken at most this often while packets keep coming, so
    // the window shows a burst's progress without laying itself out per
    // meter.
    static constexpr int TakeEveryMs = 20;

    // finished runs on the thread that makes the object; shown outlives it.
    ReaderRecording(const polvane::StoreLocation &location, int statementTimeoutSeconds, ShownRows &shown,
                    Finished finished);
    // Records what was handed over, then ends the thread; results not yet
    // taken are dropped (the rows are in the store). A wait for another
    // program's lock is given up: those packets and the ones after them are
    // not recorded, their meters stay unread in the store.
    ~ReaderRecording();
    ReaderRecording(const ReaderRecording &) = delete;
    ReaderRecording &operator=(const ReaderRecording &) = delete;

    const polvane::StoreLocation &location() const { return m_location; }
    // Hands packets over (one wake-up for all of them); with `thenDrain` the
    // caller drains right after, so the results wait for it.
    void post(std::vector<Heard> &packets, bool thenDrain = false);
    // Whether recordHere() may write over `here` (the owner's connection to
    // the same store), the thread without work: a store in a local folder;
    // a server when the caller waits for the recording anyway (one packet
    // at a time), as handing it over and back would only add to the wait.
    bool mayRecordHere(const polvane::Store *here, bool callerWaits);
    // Looks the packets up and writes them over `here` on the owner's
    // thread, a store file only when its write lock is free at once; their
    // results wait to be taken as the thread's do (a known meter's row on a
    // server is taken while its writes are on their way). False, with the
    // packets left as they were, when they are to be posted instead.
    bool recordHere(std::vector<Heard> &packets, polvane::Store &here, bool thenDrain = false);
    // Packets handed over whose results have not been taken yet.
    int pending() const { return m_pending; }
    // Waits until every packet handed over is recorded, taking the results
    // as they come.
    void drain();

private:
    void work();
    // One batch: looked up and shown, then written, over `db` (null when it
    // did not open) with its recorder; `open` when the caller began its
    // transaction, which the batch then commits.
    void handle(std::vector<Heard> &batch, polvane::Store *db, Recorder *recorder, bool open, bool onOwnersThread);
    void publish(std::vector<Done> &done);
    // On the owner's thread: publishes and takes them at once.
    void showNow(std::vector<Done> &shown);
    // Takes the results waiting (the owner's thread).
    void take();
    // The worker's connection, opened as the thread starts and tried again
    // with each batch until it opens; null when it did not.
    polvane::Store *store();

    const polvane::StoreLocation m_location;
    const int m_timeout;
    ShownRows &m_shown;
    Finished m_finished;
    QObject m_context; // results are posted to it; it lives on the owner's thread
    QTimer m_take;
    int m_pending = 0;
    const bool m_localFolder; // a SQLite store outside network folders
    std::unique_ptr<Recorder> m_hereRecorder; // over the owner's connection

    // The worker's own.
    std::unique_ptr<polvane::Store> m_store;
    std::unique_ptr<Recorder> m_recorder;
    QString m_openError;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::vector<Heard> m_jobs;
    std::vector<Done> m_results;
    bool m_busy = false;
    bool m_draining = false; // the owner waits in drain() and takes the results itself
    bool m_stop = false;
    std::atomic<bool> m_stopping{false}; // read by the store's wait handler
    std::thread m_thread;
};

} // namespace reader
