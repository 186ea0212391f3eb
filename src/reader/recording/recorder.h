#pragma once

#include "common/records/records.h"
#include "common/store/store.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

namespace polvane {
class Store;
}

// Recording of what a run brought back: rows of the store and cells of the
// run's result window. A recorder and its store stay on one thread (the
// window's; the hand-held reader's rows on a thread of their own, the cells
// shown back on the window's), one finished meter at a time: one
// transaction per meter, or a savepoint per meter in the caller's
// transaction; a task the store refuses leaves the meter's other tasks
// recorded.
namespace reader {

// Where the recorded values show: the result window of the run.
class ResultSink
{
public:
    virtual ~ResultSink() = default;
    virtual void AddMetering(const QString &account, const QString &meter, int code, const QString &text) = 0;
    virtual void AddTask(const polvane::TTask &task) = 0;
    // A task the store refused (its error_string says why).
    virtual void RecordingFailed(const polvane::TTask &task) { Q_UNUSED(task); }
};

// The service fields of additional_info a run writes. Their names are fixed
// here; no other name reaches a statement.
enum class ServiceField {
    err, c_day, c_hour, status, last_seance, last_seance_b, last_seance_c,
    ddm, ddm_b, ddm_c, works, summa, power, Count
};
QString ServiceFieldName(ServiceField field);
std::optional<ServiceField> ServiceFieldByName(const QString &name);
using ServiceValues = QMap<ServiceField, qint64>;

// What became of one task.
struct TaskOutcome
{
    bool recorded = false;
    QString reason; // why it failed
};

// Texts of recorded values.
QString FixedText(double value, int decimals = 2); // workstation separator, no grouping
QString ShortestText(double value);
QString MomentText(const QDateTime &moment);      // "dd.MM.yyyy hh:mm:ss"
// Whole minutes between two moments, whatever their order, within int range.
qint64 MinutesBetween(const QDateTime &a, const QDateTime &b);

constexpr const char *BadAnswerText = "Ошибка: Неверные данные ответа";
constexpr const char *WriteErrorPrefix = "Ошибка записи: ";

// The statements of the recording over one store, every value bound and the
// clock injected. Writers return false when the store refused for any reason
// but a repeated unique key (a reading stored twice is no error).
class Recorder
{
public:
    using Clock = std::function<QDateTime()>;
    explicit Recorder(polvane::Store &store, Clock clock = {});

    polvane::Store &store() const { return m_store; }
    QDateTime now() const;
    QString lastError() const { return m_lastError; }

    // Closes the service rows of the previous run (a run's start).
    bool OpenRun();

    bool FixMetering(int account_id, int unit_id, int tariff, const QDateTime &moment, double value);
    // One reading of a meter for FixMeterings.
    struct Reading
    {
        int tariff = 0;
        QDateTime moment;
        double value = 0;
    };
    // A meter's readings in as few statements as they fit: the same rows as
    // FixMetering a reading, the store asked once (a server round trip a
    // statement, not a row).
    bool FixMeterings(int account_id, int unit_id, const std::vector<Reading> &readings);
    bool FixReactive(int account_id, int unit_id, int phase, int type, const QDateTime &moment, double value);
    bool FixVersion(int unit_id, int version);
    // The radio meters' state row (status empty, breaker = breaker_state div 2).
    bool FixStateRfplc(const polvane::TTask &task);
    // The 868 MHz meters' state row.
    bool FixStateDlms(const polvane::TTask &task);
    bool FixTamper(const polvane::TTamper &tamper, int type_id, int unit_id, int account_id,
                   const QDateTime &moment);
    bool InsertTask(const polvane::TTask &task);
    // A missed reading of a radio meter: its newest stored reading goes to
    // last_KR. False only when the store failed.
    bool CopyLastReading(const polvane::TTask &task);
    // One meter's service values: its open row of this run updated, or a new
    // row with them when it has none. Unknown names are refused.
    bool WriteService(int unit_id, const ServiceValues &values);
    bool FixAdditionalInfo(const QString &name, qint64 value, int unit_id);
    // The hand-held reader's row of additional_info, written whole.
    bool InsertReaderService(int unit_id, const QDateTime &moment, const QVariant &works,
                             const QVariant &correction, const QVariant &status, const QVariant &summa,
                             const QVariant &err);

    // A recorded reading clears the meter's last_KR of its date: once
    // within a meter's record, and only when FlushCleared() runs the
    // clean-up of the days gathered (before a copy into last_KR and before
    // the meter is committed).
    bool FlushCleared();
    // The same for a meter alone in its transaction, sent with the writes
    // kept so far (KeepWrites) and the commit: one round trip on a server.
    // *ended says whether the commit was made: not when nothing was sent.
    // False when a statement failed: nothing is committed and the
    // transaction is open, to be undone.
    enum class Ended { No, Committed, CommitFailed };
    bool FlushClearedAndCommit(Ended *ended);
    // While on, the writes run by their values (readings, the reader's
    // service row, the clean-up) are kept, not run, and report success:
    // FlushClearedAndCommit sends them, SendKept runs them one by one.
    // Turning it off drops what is kept. Only for writes whose results
    // nothing reads.
    void KeepWrites(bool on);
    bool SendKept();
    void ForgetCleared() { m_cleared.clear(); }

    // "Велт " + three characters + "." + two more; empty for a shorter text.
    static QString GetVeltType(const QString &text);
    static QString GetVersion(int version);
    // The newest moment at or before `from` (calendar date and hour) whose
    // day of month is c_day and hour c_hour, at most 366 days back.
    static std::optional<QDateTime> BillingMoment(const QDateTime &from, int c_day, int c_hour);

private:
    struct StateRow;
    bool writeState(const StateRow &row);
    bool insert(const QString &sql, const QVariantMap &params);
    // Runs a statement through the store's kept cursor of its text: each of
    // the recording's statements is prepared once and run with new values.
    bool run(const QString &sql, const QVariantMap &params, int *rowsAffected = nullptr);
    // The same with the values in the order of the statement's parameters.
    bool runValues(const QString &sql, std::initializer_list<QVariant> values);
    bool runValues(const QString &sql, const QVariant *values, size_t count);
    // A reading of that day recorded: the meter's last_KR of the day goes
    // with the clean-up.
    void noteCleared(int account_id, int unit_id, const QDate &date);

    polvane::Store &m_store;
    Clock m_clock;
    QString m_lastError;
    struct Kept
    {
        polvane::StoreCursor *cursor;
        std::vector<QVariant> values;
    };
    bool m_keeping = false;
    std::vector<Kept> m_kept;
    struct Cleared
    {
        int account_id = 0;
        int unit_id = 0;
        qint64 day = 0;
        bool done = false;
    };
    std::vector<Cleared> m_cleared;
};

// The record of one finished meter: a transaction, cells and service values
// held until the meter's rows are committed. The writes go straight to the
// store and are kept; when a task fails after it wrote, the meter is undone
// and written again from what was kept, a savepoint per task, so a task the
// store refuses leaves the meter's other tasks recorded.
class MeterRecord
{
public:
    // Where the meter's writes go: a transaction of its own, or a savepoint
    // in a transaction the caller opened and commits (several meters
    // written together; a failed meter undoes only its own writes).
    // BegunForIt: the caller began a transaction for this meter alone (its
    // lookup ran in it); the record ends it as its own: committed, or
    // rolled back whole.
    enum class Within { OwnTransaction, CallersTransaction, BegunForIt };
    MeterRecord(Recorder &recorder, ResultSink *sink, Within within = Within::OwnTransaction);
    ~MeterRecord();
    MeterRecord(const MeterRecord &) = delete;
    MeterRecord &operator=(const MeterRecord &) = delete;

    Recorder &recorder() const { return m_rec; }
    QDateTime now() const { return m_rec.now(); }

    // The writes go to the store together with the commit (one round trip
    // on a server) instead of one by one; a failure among them has the
    // meter written again to find whose it was. Only in a transaction of
    // the meter's own, before its first write, and only for writes whose
    // results nothing reads (readings, the reader's service row).
    void SendWritesWithCommit();

    // Every write between BeginTask and EndTask is charged to the task.
    void BeginTask(polvane::TTask &task);
    // True when the task was recorded so far.
    bool EndTask();

    // The current task's writes; a failure fails the task with the store's
    // message and skips its further writes.
    bool Metering(int tariff, const QDateTime &moment, double value);
    // Several readings of the task in one write (Recorder::FixMeterings).
    bool Meterings(std::vector<Recorder::Reading> readings);
    bool Reactive(int phase, int type, const QDateTime &moment, double value);
    bool Version(int version);
    bool StateRfplc();
    bool StateDlms();
    bool Tamper(int kind, const QDateTime &moment);
    bool Journal();
    // A failed reading of the meter: its last reading copied aside. The
    // task must live until Finish().
    void CopyLastReading(const polvane::TTask &task);
    void Service(ServiceField field, qint64 value);
    void Cell(int code, const QString &text);
    void TaskLine();
    // A value the answer cannot have carried: the task fails.
    bool Finite(double value);
    // Any other write of the recorder, charged to the current task; the
    // write may run again at Finish(), so what it refers to must live
    // until then.
    bool Charge(const std::function<bool(Recorder &)> &write);
    bool TaskFailed() const { return m_taskFailed; }

    // Writes the service row, commits and shows the cells; returns the
    // outcome of every task begun, in order.
    std::vector<TaskOutcome> Finish();

private:
    struct Pending
    {
        polvane::TTask *task = nullptr;
        bool failed = false;
        bool writeFailure = false;
        bool written = false;
        QString reason;
        ServiceValues service;
        QVector<QPair<int, QString>> cells;
        bool taskLine = false;
    };
    // A write kept for the meter: of a task (its index), or the copy of a
    // failed reading's last value.
    struct Logged
    {
        int task = -1;
        std::function<bool(Recorder &)> write;
        const polvane::TTask *copied = nullptr;
        bool failed = false;
    };
    polvane::TTask *writingTask();
    bool write(std::function<bool(Recorder &)> fn);
    void copyLastReading(Logged &entry);
    // Undoes the meter and writes what was kept again, a savepoint per task.
    bool replay();
    void failCurrent(const QString &reason, bool writeFailure);
    Pending *current() { return m_tasks.empty() ? nullptr : &m_tasks.back(); }
    // The meter's transaction or savepoint: opened, undone (which ends it),
    // undone if still open, and ended keeping its writes.
    bool begin();
    bool undo();
    void abandon();
    bool end();

    Recorder &m_rec;
    ResultSink *m_sink;
    const bool m_nested;
    bool m_keep = false;  // the writes wait for the commit
    bool m_adopt = false; // the caller's transaction is taken as the meter's own at the start
    bool m_open = false;
    QString m_openError;
    QDateTime m_lostAt;
    bool m_inTask = false;
    bool m_taskFailed = false;
    bool m_finished = false;
    bool m_replay = false;
    std::vector<Pending> m_tasks;
    std::vector<Logged> m_log;
};

// A finished meter of the 433 MHz run, recorded in task order.
std::vector<TaskOutcome> Record433(Recorder &recorder, std::vector<polvane::TTask> &tasks, ResultSink *sink);

// One 868 MHz task ready without error, recorded into an open meter record
// (the 868 run's table).
void Record868Task(MeterRecord &record, polvane::TTask &task);

} // namespace reader
