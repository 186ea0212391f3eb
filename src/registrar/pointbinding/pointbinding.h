#pragma once

#include "common/store/store.h"

#include <QString>
#include <QStringList>

#include <optional>

// Binding a metering point to a position record ("Привязка к GPS"), without
// widgets: the account dialog runs the same step without showing anything.
namespace registrar::pointbinding {

constexpr int NameLength = 25;

// Names of all position records, sorted, each once.
QStringList PointNames(polvane::Store &store, QString *error = nullptr);

struct PointRecord
{
    int point_id = 0;
    QString name;
    std::optional<double> x_coord; // longitude; empty when null
    std::optional<double> y_coord; // latitude
};

// The record a name means: the lowest point_id among the records of that name.
std::optional<PointRecord> FindPoint(polvane::Store &store, const QString &name, bool *ok = nullptr);
// The record a metering point is bound to; nullopt for an unbound point.
std::optional<PointRecord> PointOfAccount(polvane::Store &store, int account_id, bool *ok = nullptr);

// "Ok": binds the point to the record named name (trimmed; a new record when
// there is none), stores the receiver's coordinate strings when given
// (both non-empty), in one transaction. Returns the record's point_id, or 0
// with *error set; nothing is stored then.
int BindPoint(polvane::Store &store, int account_id, const QString &name, const QString &sx = QString(),
              const QString &sy = QString(), QString *error = nullptr);

// The same step inside a transaction the caller holds (the account dialog's
// "Ok" binds a new point with its other writes; imports); the caller rolls
// back on 0.
int BindPointInTransaction(polvane::Store &store, int account_id, const QString &name, const QString &sx = QString(),
                           const QString &sy = QString(), QString *error = nullptr);

// Plain decimal text of a coordinate number, for the account dialog.
QString PrintLatitude(double v);
QString PrintLongitude(double v);

} // namespace registrar::pointbinding
