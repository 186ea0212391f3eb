#pragma once

#include "common/store/store.h"

#include <QString>
#include <QStringList>
#include <QVector>

// Registrar's writes around the point list: deleting points and the
// clean-up at start. Each is one transaction: a failure leaves the store as
// it was.
namespace registrar::pointlist {

// Tables cleared per point, in order: first by the point's meters, then by
// the point itself. The meters stay in unit, unlinked.
const QStringList &MeterKeyedTables();
const QStringList &AccountKeyedTables();

// Deletes the points (distinct account ids) with every row that hangs on
// them, in one transaction. False with the engine's message when any
// statement fails; nothing is deleted then.
bool DeletePoints(polvane::Store &store, const QVector<int> &accountIds, QString *error = nullptr);

// How many points one transaction of a long delete takes.
constexpr int DeleteChunk = 100;

struct RubbishResult
{
    bool ok = true;
    QString error;
    QStringList notices; // "Дублирующие номера ПУ - № <number>"
};

// The start-up clean-up: plan marks and position records no point (and no
// bearing, when the store has that table) refers to are deleted in one
// transaction; then linked meter numbers used more than once (types 241 and
// 242 left out, each meter counted once) give a notice each.
RubbishResult CheckRubbish(polvane::Store &store);

} // namespace registrar::pointlist
