#pragma once

#include "common/records/records.h"

#include <QString>
#include <QVector>

#include <functional>
#include <vector>

// The task list of one point of the 433 MHz run: which tasks each meter gets
// from the ticked boxes, in which order, and through which relay.
namespace reader::run433 {

// Capability bits the run tests.
enum : int {
    CapAlda = 0x1,
    CapReadings = 0x4,
    CapEndCount = 0x40,
    CapThreePhase = 0x100,
    CapClockA = 0x200,
    CapClockB = 0x400,
    CapRadio = 0x4000,
    CapState = 0x20000,
    CapBreaker = 0x40000,
    CapReactive = 0x80000,
    Cap868 = 0x400000,
};

// Box tags of the configuration group.
enum : int { TagSetAddress = 50, TagSetTime = 51, TagSetPult = 52, TagSetLimit = 53, TagSetChannel = 54 };

// What the window's boxes say for the task list.
struct TaskOptions
{
    QVector<int> polling; // ticked polling boxes, in their on-screen order
    QVector<int> config;  // ticked configuration boxes
    bool pultMode = false;
    quint8 summer = 0;      // 0x80 for "есть летнее"
    int channel = 1;        // new radio channel (1..8)
    int fixedRepeater = 0;  // relay address for every relayed task; 0 when not ticked
};

// What a meter's unit row gives the configuration tasks.
struct UnitExtras
{
    int pult = 0;
    int limit = 0;
};

struct PointContext
{
    int account_id = 0;
    QString s_account;
    int globalIndex = 0;
    quint32 relay = 0; // number * 256 + address; 0 when none
};

struct TaskHooks
{
    // The result list already shows the value of this box for the meter.
    std::function<bool(const polvane::TElectro &meter, int tag)> alreadyDone;
    // The unit row of a meter (pult, limit).
    std::function<UnitExtras(int unit_id)> unitRow;
};

// The type designation is of the series ("KE") or of the variant .1 of one
// of the series.
bool IsSeries(const QString &meterText, const QString &series);
bool IsVariant1(const QString &meterText, const QStringList &series);

// The tasks of the point's meters, in order.
std::vector<polvane::TTask> BuildTasks(const QVector<polvane::TElectro> &meters, const PointContext &point,
                                       const TaskOptions &options, const TaskHooks &hooks);

} // namespace reader::run433
