#pragma once

// What the store upkeep benchmarks share: a run of their own (settings and
// data under a temporary home), a generated store and the end of a run that
// failed.
#include "generator.h"

#include "common/store/store.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace upkeepbench {

inline void fail(const QString &what)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    std::exit(1);
}

// Settings and data of the run under home.
inline void isolate(const QTemporaryDir &home)
{
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
}

// A store of points with days of readings up to 12.12.2026; extras: the
// tables the readings leave empty (keys, balance groups, descriptions).
inline bool makeStore(const QString &folder, int points, int days, bool extras, QString *error)
{
    auto store = polvane::Store::createAt(folder, error);
    storegen::Options o;
    o.points = points;
    o.days = days;
    o.plans = 2;
    o.lastDay = QDate(2026, 12, 12);
    o.latest = QDateTime(QDate(2026, 12, 13), QTime(0, 0));
    return store && storegen::fill(*store, o, nullptr, error) && (!extras || storegen::fillExtras(*store, error));
}

} // namespace upkeepbench
