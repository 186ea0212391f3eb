#pragma once

// The 868 MHz part of a collection run: which point the session works next,
// with which tasks, keys and relay, and what is recorded when its session
// ends. The main window owns it and forwards its run operations here; the
// window side (lists, plan, counters, the recording of results) is reached
// through Run868Host.

#include "common/records/records.h"
#include "reader/formmain.h"
#include "reader/radio868/sessionengine.h"
#include "reader/recording/recorder.h"

#include <QHash>
#include <QPointF>
#include <QVariantMap>
#include <QString>
#include <QVector>

#include <vector>

namespace polvane {
class Store;
}

namespace reader {

// One 868 MHz point of the run (a row of ListPrimarily or ListComplete).
struct Point868
{
    int account_id = 0;
    QString address;
    int number = 0;
    QString typeText;
    int possibility = 0;
    QByteArray password;
    QByteArray password_h;
    int unit_id = 0;
    QPointF xy;
    bool marked = false; // on the plan
    int state = 0x000080;
    int ctrl = 0;
    bool complete = false; // moved to ListComplete
};

// Point colours (blue in the high byte).
enum PointState : int {
    StateToPoll = 0x000080,
    StatePolling = 0x00FFFF,
    StateNone = 0x0000FF,
    StateSome = 0x0080FF,
    StateDirect = 0xB4FFB8,
    StateRelayed = 0xB0FFB4,
};

// What the run needs of the main window and of the recording.
class Run868Host
{
public:
    virtual ~Run868Host() = default;
    // Tags of the ticked 868 boxes in their order (1..8 polling, 50..54 configuration).
    virtual QVector<int> TaskTags() const = 0;
    virtual int SummerIndex() const { return 0; }
    virtual int Utc() const { return 0; }
    virtual bool Movement() const { return false; }
    virtual QPointF OperatorPosition() const { return {}; }
    // The 433 MHz part still polls or listens: its own end closes the run.
    virtual bool Busy433() const { return false; }
    // Rows of ListPrimarily for the 868 meters of the run (none for a meter
    // the list shows already).
    virtual void AddListRows(const QVector<TPointListEntry> &rows) { Q_UNUSED(rows); }
    // The point's 868 rows move to ListComplete; the status lines follow.
    virtual void MoveToComplete(int account_id) { Q_UNUSED(account_id); }
    // Where a continued run finds its points: by account, the colour on the
    // plan and whether its 868 rows are done (in ListComplete, or gone from
    // both lists). An account left out is to be polled.
    struct Kept
    {
        int state = 0x000080;
        bool done = false;
    };
    virtual QHash<int, Kept> KeptPoints(const std::vector<Point868> &points) const
    {
        Q_UNUSED(points);
        return {};
    }
    // "Обнаружено счетчиков Brena", "Индекс ретрансляции Brena".
    virtual void SetCounters(const QString &count, const QString &index) { Q_UNUSED(count); Q_UNUSED(index); }
    // The points' colours go to the plan's marks.
    virtual void PointsChanged(const std::vector<Point868> &points) { Q_UNUSED(points); }
    // The plan scrolls to the point.
    virtual void ShowPoint(int account_id) { Q_UNUSED(account_id); }
    // The run's end: it stops when ListPrimarily is empty, else pauses.
    virtual void GlobalStop() {}
    virtual void StopRun() {}
    virtual void Indicate(bool good) { Q_UNUSED(good); }
    virtual int GaugeMaximum() const { return 22; }

    // The 868 result window ("Результаты сбора"); none in tests that do not look.
    virtual ResultSink *Results() { return nullptr; }
};

class Run868 : public radio868::SessionClient
{
public:
    // clock: the recording's time source (tests fix it).
    Run868(polvane::Store &store, radio868::SessionEngine &session, Run868Host &host, Recorder::Clock clock = {});

    // Start by plan: the marked 868 points of the plan; the session gets
    // step 11 or 12 when a point is found. False when there is nothing to do.
    bool StartCheck868(int planId);
    // Start by substation: a radio search (step 10) first.
    bool StartCheck868Tp(const QString &substation);
    // Continue a paused run: the points come back from the store, their
    // colours and lists from the restored window; level 0 again. By
    // substation the selected accounts are queued (no search), else a search
    // (step 10) refills account_868. False when there is nothing to do.
    bool ContinueCheck868(bool bySubstation, int planId, const QString &substation, const QVector<int> &selected);
    bool FindNearest868();
    int FindMediator868(const QPointF &target) const;
    bool NextGlobal868();

    // SessionClient
    void AskStep868() override;
    void AddTo868List(quint32 number) override;
    void Indicate868(bool good) override { m_host.Indicate(good); }
    int SearchGaugeMaximum() const override { return m_host.GaugeMaximum(); }
    void StopRun() override { m_host.StopRun(); }

    const std::vector<Point868> &Points() const { return m_points; }
    // A point's colour and list as a paused run kept them.
    void RestorePoint(int account, int state, bool complete);
    int global_868 = 0;
    int find_868 = 0;
    QVector<int> account_868;
    bool byTp() const { return m_byTp; }
    // The reason the last point's tasks were not sent (keys).
    QString LastError() const { return m_lastError; }

private:
    bool loadPoints(const QString &condition, const QVariantMap &params, bool withPlan, bool addRows);
    Point868 *point(int account);
    std::vector<polvane::TTask> buildTasks(const Point868 &p, int mediator, bool configurator) const;
    bool setKeys(const Point868 &p, bool configurator);
    void next();

    polvane::Store &m_store;
    Recorder m_recorder;
    radio868::SessionEngine &m_session;
    Run868Host &m_host;
    std::vector<Point868> m_points;
    bool m_byTp = false;
    QString m_lastError;
};

} // namespace reader
