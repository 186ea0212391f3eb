#pragma once

#include "common/plan/route/route.h"
#include "links/modem433/engine.h"
#include "reader/run433/tasklist.h"

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

class QTreeWidgetItem;

namespace polvane::plan::route {
class PositionFit;
}

namespace reader {

namespace pausedump {
struct PauseSet;
}
class Recorder;
class TFormMain;

// The 868 MHz run as the 433 MHz run drives it; absent means not ready.
class Device868
{
public:
    virtual ~Device868() = default;
    virtual bool Ready() const = 0;
    // A meter session or a search is under way.
    virtual bool Working() const { return Ready(); }
    virtual void StartCheck868(bool bySubstation) = 0;
    // A continued run: by substation the selected accounts are queued.
    virtual void ContinueCheck868(bool bySubstation, const QVector<int> &selected)
    {
        Q_UNUSED(bySubstation);
        Q_UNUSED(selected);
    }
    virtual bool FindNearest868() = 0;
    virtual bool NextGlobal868() = 0;
    virtual void SetStep(int step) = 0;
    virtual void StopSeance() = 0;
    // Abandon the rest of the current meter's tasks.
    virtual void Break() {}
};

// The hand-held reader as the run drives it; absent means not ready.
class DeviceReader
{
public:
    virtual ~DeviceReader() = default;
    virtual bool Ready() const = 0;
    virtual void StartReader() = 0;
    virtual void SetStep(int step) = 0;
    // Pause (unit back to mode 0) and continue once the lists came back
    // from the pause files.
    virtual void Pause() { SetStep(1); }
    virtual void Continue() { SetStep(11); }
};

// The collection run over the 433 MHz network: fills the lists, picks the
// nearest point and its relay, hands its tasks to the link and records what
// comes back. It owns no timers: the window calls OnListenTick() every
// second while Listening() and OnRefresh() every 500 ms, so whole runs go on
// a test's virtual clock.
class Run433 : public QObject, public polvane::modem433::AskStepClient
{
    Q_OBJECT
public:
    explicit Run433(TFormMain &window);
    ~Run433() override;

    // The statement that fills the to-be-polled list (":trans_station" or
    // ":plan_id"), for comparisons with the bare store.
    static QString FillStatement(bool bySubstation, bool pult);

    // Adds the rows of the plan's or the substation's meters to the
    // to-be-polled list (the start's filling); false with the store's
    // message shown.
    bool FillRows(bool bySubstation);

    void SetLink(polvane::modem433::LinkEngine *link) { m_link = link; }
    void SetDevice868(Device868 *device) { m_868 = device; }
    void SetReader(DeviceReader *device) { m_reader = device; }
    // The current GPS fix as longitude and latitude in degrees; nothing
    // without a valid fix.
    void SetFixSource(std::function<std::optional<QPointF>()> fix) { m_fix = std::move(fix); }

    // The actions.
    void Start();
    void Pause();
    void Stop();
    void Continue();
    void RaiseLevel();
    void Break();

    // Timers.
    bool Listening() const { return m_listening; }
    // The 433 MHz part listens or has a meter's tasks with the link.
    bool Polling() const { return m_listening || m_inFlight; }
    void OnListenTick();
    void OnRefresh();

    // The link's calls.
    void AskStep() override;
    void DisplayHeard(quint32 number, quint8 level) override;

    // Route.
    bool DetectCoordinate();
    bool FindNearestPoint();
    void GlobalStop();
    // The own position can be found without the operator.
    bool CanDeterminePosition();
    // Forget the position fit (a plan was loaded).
    void PlanChanged();

    int global_index = 0;
    int find_point = 0;
    QVector<int> account_list;
    int cx = 0;
    int cy = 0;

    // A message for the operator (caption, text); the window shows it.
    std::function<void(const QString &, const QString &)> message;

private:
    bool linkReady() const;
    // The own position for a start or continue; false when a click is asked.
    bool takePosition();
    bool bySubstation() const;
    bool fillList();
    bool fillRows(const QString &sql, const QVariantMap &params, bool anyRow);
    void finishedMeter();
    void moveToDone(int account_id);
    void paintAccount(int account_id, int state);
    void startListening();
    void stopListening();
    void clearCounters();
    QVector<polvane::TElectro> metersOf(int account_id);
    QVector<QTreeWidgetItem *> pendingRowsOf(int account_id) const;
    // Radio meters of an account's done rows, in list order: the relays.
    const QVector<polvane::plan::route::RelayCandidate> &relaysOf(int account_id) const;
    void reindex() const;
    run433::TaskOptions options() const;
    void endAldaPart();
    pausedump::PauseSet collectPause() const;
    void restorePause(const pausedump::PauseSet &set);

    TFormMain &w;
    polvane::modem433::LinkEngine *m_link = nullptr;
    Device868 *m_868 = nullptr;
    DeviceReader *m_reader = nullptr;
    std::function<std::optional<QPointF>()> m_fix;
    std::unique_ptr<Recorder> m_recorder;
    std::unique_ptr<polvane::plan::route::PositionFit> m_fit;
    bool m_listening = false;
    int m_gauge = 0;
    int m_gaugeMax = 75;
    std::vector<polvane::TTask> m_pendingTasks;
    bool m_inFlight = false; // a meter's tasks are with the link
    // Index of the to-be-polled list, kept as rows move.
    mutable QHash<int, QVector<QTreeWidgetItem *>> m_rowsByAccount;
    mutable QHash<quint32, int> m_accountByNumber;
    mutable int m_indexedRows = -1;
    // Relays among the done rows, kept as rows are done; any other change
    // of the done list has it made again when next asked.
    mutable QHash<int, QVector<polvane::plan::route::RelayCandidate>> m_relaysByAccount;
    mutable bool m_relaysStale = true;
    int m_filledRows = 0; // rows of the last filling: room made at once

};

} // namespace reader
