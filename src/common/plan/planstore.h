#pragma once

#include "common/plan/plansource.h"

namespace polvane {
class Store;
}

namespace polvane::plan {

// Plans and marks read from the table store.
class TStorePlanSource : public TPlanSource
{
public:
    // store: the store to read; null means the process's current store.
    explicit TStorePlanSource(Store *store = nullptr) : m_store(store) {}

    bool ReadPlan(const QString &name, int *planId, QByteArray *picture, QString *error) override;
    // The marks' texts are left empty: thousands of names and addresses
    // would be made for the few a user looks at.
    QVector<TAboutPoint> ReadMarks(int planId, QString *error) override;
    bool ReadMarkTexts(TAboutPoint *about) override;

    // Registrar's bearings of a plan. A store without the bearing table
    // simply has none: the result is empty and no error is set.
    QVector<TBearing> ReadBearings(int planId, QString *error = nullptr);

    // Plan names in name order, for the plan list.
    QStringList ReadPlanNames(QString *error = nullptr);

private:
    Store *store() const;
    Store *m_store;
};

} // namespace polvane::plan
