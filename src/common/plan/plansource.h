#pragma once

#include "common/plan/aboutpoint.h"

#include <QByteArray>
#include <QString>
#include <QVector>

namespace polvane::plan {

// Where the plan view gets its plans and marks: the table store in the
// programs, a fixture in tests.
class TPlanSource
{
public:
    virtual ~TPlanSource() = default;

    // The plan named name: its identifier and stored picture. False when there
    // is no such plan (error left empty) or the store failed (error set).
    virtual bool ReadPlan(const QString &name, int *planId, QByteArray *picture, QString *error) = 0;

    // Every point marked on the plan, in query order, state grey.
    virtual QVector<TAboutPoint> ReadMarks(int planId, QString *error) = 0;
};

} // namespace polvane::plan
