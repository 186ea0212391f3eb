#pragma once

#include "common/plan/aboutpoint.h"
#include "common/records/records.h"
#include "common/store/store.h"
#include "links/modem433/engine.h"

#include <QHash>
#include <QMessageBox>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>
#include <vector>

namespace registrar {

// Capability bits of a meter type that decide which settings it takes.
constexpr int CapRadio = 0x4000;
constexpr int CapClock = 0x200 | 0x400;
constexpr int CapPult = 0x40000;
constexpr int CapBreaker = 0x100000;
constexpr int CapProfile = 0x80000;

// Mark colours of the configuration run (red + 256 * green + 65536 * blue).
constexpr int StateGrey = 0x808080;
constexpr int StatePending = 0x000080;
constexpr int StateServing = 0x00FFFF;
constexpr int StateFailed = 0x0000FF;
constexpr int StateDone[4] = {0x80FF80, 0x50FF50, 0x20FF20, 0x00FF00};
constexpr int StatePaused = 0xB0FFB0;

// One meter of the point whose records are being built.
struct TElectro
{
    int number = 0;
    int type_id = 0;
    int possibility = 0;
    int address = 0;
    int group = 0;
    QByteArray password;
    int unit_id = 0;
    qint64 pult = 0;
    qint64 limit = 0;
};

// What the operator ticked on the page "Alda".
struct ConfigOptions
{
    bool group = true;         // type 1
    bool time = false;         // type 3
    int summer = 0;            // ComboSummer index
    bool pult = false;         // type 4
    bool limit = false;        // type 5
    bool channel = false;      // type 2
    int channelSpin = 1;       // 1..8
    bool breaker = false;      // type 6
    int breakerMask = 0;
    bool period = false;       // type 7
    int periodIndex = 11;
    bool modeBack = false;     // type 8
    int modeBackIndex = 0;
    bool repeater = false;
    int repeaterNumber = 1;
    bool byStation = false;
    QString station;

    bool operator==(const ConfigOptions &o) const;
};

// The task types a meter takes under the ticked boxes, in the order they are
// carried out at a point: the channel change comes last, so every other
// record of the point is asked on the old channel.
QVector<int> TaskTypes(const ConfigOptions &options, int type_id, int possibility);
// True when the meter has nothing to do.
bool CanDelete(const ConfigOptions &options, int type_id, int possibility);

// The rows of a run: by plan (":plan_id") and by substation
// (":trans_station"), one row per meter with an RFPLC address.
QString PlanFillStatement();
QString StationFillStatement();

// A row of the two run lists: one meter of a point. No password.
struct ConfigRow
{
    QString caption; // the point's address
    QString meter;   // number and type as shown
    int group = 0;
    int address = 0;
    int account_id = 0;
    int number = 0;
    int possibility = 0;
    int unit_id = 0;
    int type_id = 0;
    // Task types still to do (set when the list is filled).
    QVector<int> left;
    // Acknowledged results the store has not taken yet ("operation:param").
    QStringList unrecorded;
    // The meter was moved to another channel than the run's: no relay.
    bool moved = false;
};

// The task records of one meter. A value too wide for its frame makes a
// failed record whose error_string names the meter and the value.
struct RecordPlace
{
    int account_id = 0;
    int globalIndex = 0;
    int mediatorNumber = 0;
    int mediatorAddress = 0;
};
std::vector<polvane::TTask> BuildRecords(const ConfigOptions &options, const TElectro &meter,
                                         const QVector<int> &types, const RecordPlace &place);

// The `task` row a finished record makes: operation and param (null for the
// clock).
struct TaskRow
{
    int operation = 0;
    QVariant param;
};
TaskRow TaskRowOf(const polvane::TTask &task);

// The configuration run over the 433 MHz network: fills the lists, picks the
// nearest point and its relay, hands the point's records to the link and
// records what it acknowledged. It owns no timers: the window calls
// OnListenTick() every second while Listening(), so runs go on a test's
// virtual clock.
class ConfigRun : public polvane::modem433::AskStepClient
{
public:
    enum class State { Idle, Running, Paused };

    // A finished point's rows: they left the to-do list from these places
    // (ascending, before the move) and were appended to the done list from
    // doneFrom on, in the same order.
    struct MovedRows
    {
        QVector<int> todoRows;
        int doneFrom = 0;
    };

    // What the run shows; every hook may be empty.
    struct View
    {
        std::function<void()> listsChanged;
        // Rows moved from to-do to done (listsChanged when empty).
        std::function<void(const MovedRows &)> rowsMoved;
        std::function<void()> marksChanged;
        std::function<void(int markIndex)> viewPoint;
        std::function<void(const QString &)> showIndex;
        std::function<void(int value, bool visible)> gauge;
        std::function<void(QMessageBox::Icon, const QString &caption, const QString &text)> message;
        std::function<void(State)> stateChanged;
        // The run paused by itself (substation exhausted, store error).
        std::function<void()> pauseAsked;
    };

    ConfigRun();
    ~ConfigRun() override;

    void SetLink(polvane::modem433::LinkEngine *link) { m_link = link; }
    void SetView(View view) { m_view = std::move(view); }
    // The marks of the loaded plan (plan mode); the run recolours them.
    void SetMarks(QVector<polvane::plan::TAboutPoint> *marks) { m_marks = marks; }

    // Starts over the plan `planId` or the options' substation; false with a
    // message when the lists cannot be filled.
    bool StartCheck(const ConfigOptions &options, int planId);
    bool StartCheckTp(const ConfigOptions &options);
    // Pause: what the link acknowledged is recorded, the rest waits.
    void Pause();
    // Continues from the state in the lists (read back from pause files).
    void DoContinue(const ConfigOptions &options, QVector<ConfigRow> todo, QVector<ConfigRow> done);
    void Stop();
    // "Повысить уровень ретрансляции".
    bool RaiseIndex();

    State state() const { return m_state; }
    const ConfigOptions &options() const { return m_options; }
    bool Listening() const { return m_listening; }
    void OnListenTick();

    // The link's calls.
    void AskStep() override;
    void DisplayHeard(quint32 number, quint8 level) override;
    void AddToDdmList(quint32 number);

    bool FindNearestPoint();
    int FindMediator(int x, int y) const;
    bool NextGlobalIndex();

    int global_index = 0;
    int find_point = 0;
    int cx = 0;
    int cy = 0;
    bool f_point = false;
    QVector<TElectro> electros;
    QVector<quint32> ddm_list;
    QVector<int> account_list;

    QVector<ConfigRow> todo;
    QVector<ConfigRow> done;
    // Lines for the operator's notice (rows dropped, values refused).
    QStringList notices;

    static constexpr int ListenTicks = 75;
    static constexpr int MaxIndex = 3;

private:
    bool fill(const QString &sql, const polvane::StoreParams &params);
    void begin(const ConfigOptions &options);
    void setState(State s);
    void message(QMessageBox::Icon icon, const QString &caption, const QString &text);
    void finishPoint();
    // Records the acknowledged records of the link's list; false on a store
    // error (the results stay in the lists for the pause files).
    bool recordAcknowledged(const std::vector<polvane::TTask> &tasks);
    void serveNext();
    bool handOver();
    bool channelPhase();
    const RecordPlace &placeFor(const TElectro &e) const;
    void paint(int account_id, int colour);
    int markOf(int account_id) const;
    void reindex();
    void moveFinishedRows();
    bool flushUnrecorded();
    bool listeningComplete() const;
    void endListening();
    void stopListening();
    void askPause();
    void haltLink();

    polvane::modem433::LinkEngine *m_link = nullptr;
    QVector<polvane::plan::TAboutPoint> *m_marks = nullptr;
    View m_view;
    ConfigOptions m_options;
    State m_state = State::Idle;
    bool m_listening = false;
    int m_gauge = 0;
    bool m_inFlight = false;
    bool m_channelPhase = false;
    std::vector<polvane::TTask> m_pending;
    QHash<int, int> m_markByAccount;
    int m_indexedMarks = -1;
    QHash<int, QVector<int>> m_todoByAccount; // rows of `todo`
    QHash<int, QVector<int>> m_doneByAccount; // rows of `done`
    QHash<quint32, int> m_radioTodoByNumber;  // account of a to-do radio meter
    QHash<int, int> m_addressByNumber;         // RFPLC address of a listed meter
    RecordPlace m_place;
    RecordPlace m_fixedPlace;
    int m_markX = 0;
    int m_markY = 0;
};

} // namespace registrar

// Rows hold only relocatable members: a growing list moves them as bytes.
Q_DECLARE_TYPEINFO(registrar::ConfigRow, Q_RELOCATABLE_TYPE);
