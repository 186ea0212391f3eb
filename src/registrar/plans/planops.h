#pragma once

#include "common/store/store.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVector>

// What the plan editing stores, without widgets; each call is one
// transaction and leaves nothing behind on a failure.
namespace registrar::plans {

constexpr int PlanNameLength = 25;

// The picture as stored: JPEG of quality 50.
QByteArray EncodePlanPicture(const QImage &image);

// "Сохранить в БД" by the shown plan's identifier (0: a new plan). An empty
// name, or one another plan holds, is refused with "Неверное имя для плана"
// (*refused set). Returns the plan's identifier, 0 when nothing was stored.
int SavePlan(polvane::Store &store, int plan_id, const QString &name, const QByteArray &picture, bool *refused,
             QString *error);

// "Удалить": the plan and its marks.
bool DeletePlan(polvane::Store &store, int plan_id, QString *error);

// Marks a point on a plan at picture pixel (x, y): one mark per point and
// plan. A point without a position record is bound under its address first.
bool MarkPoint(polvane::Store &store, int plan_id, int account_id, int x, int y, QString *error);

// "Убрать отметку точки учета" for the points.
bool UnmarkPoints(polvane::Store &store, int plan_id, const QVector<int> &account_ids, QString *error);

// The name of the plan with that identifier; empty when there is none.
QString PlanName(polvane::Store &store, int plan_id);

} // namespace registrar::plans
