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

    // Every point marked on the plan, in query order, state grey. A source
    // may leave the texts (name, address, substation, route) empty, to be
    // read with ReadMarkTexts when they are shown.
    virtual QVector<TAboutPoint> ReadMarks(int planId, QString *error) = 0;

    // Fills the texts of one mark that ReadMarks left empty; false (texts
    // left empty) when they cannot be read. A source whose ReadMarks gives
    // the texts has nothing to do.
    virtual bool ReadMarkTexts(TAboutPoint *about)
    {
        Q_UNUSED(about);
        return true;
    }
};

} // namespace polvane::plan
