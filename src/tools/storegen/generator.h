#pragma once

#include "common/store/store.h"

#include <QDate>
#include <QDateTime>
#include <QSize>
#include <QString>

#include <functional>

namespace storegen {

// The current time less its minutes and seconds.
QDateTime lastFullHour();

// The point whose 868 MHz meter has keys in the demo store.
constexpr int kCipheredPoint = 44;

struct Options
{
    int points = 5000;
    int days = 365;
    int plans = 3;
    // Size of every plan picture; the default plans are small PNG drawings,
    // any other size is stored as JPEG of quality 50 as Registrar stores them.
    QSize planSize = QSize(800, 600);
    int tariffs = 3;
    // Share of points marked on a plan, in percent.
    int markedPercent = 60;
    // Last day of readings; the first is days - 1 before it.
    QDate lastDay = QDate::currentDate();
    // No reading is stamped after this moment: by default the last full
    // hour, so that a demo store holds no readings from the future.
    QDateTime latest = lastFullHour();
    // Rows per multi-row insert statement.
    int batchRows = 200;
    // Build the secondary indexes of the readings after loading them.
    bool deferIndexes = true;
};

struct Totals
{
    qint64 points = 0;
    qint64 meters = 0;
    qint64 marks = 0;
    qint64 readings = 0;
    qint64 insertMs = 0; // time spent writing readings
    qint64 indexMs = 0;  // time spent building their indexes afterwards
};

// Fills an empty store: points, accounts, meters (with network addresses
// where the type has them), plans with pictures and marks, and daily
// readings for every meter and tariff. progress(done, total) is called
// after every day of readings; returning false stops the work (the rows
// written so far stay). On failure returns false and sets *error.
bool fill(polvane::Store &store, const Options &options, Totals *totals, QString *error,
          const std::function<bool(int done, int total)> &progress = {});

// Fills the tables of the report pages (groups, service and state records,
// parameters, influences, tasks of every operation, balance groups, a few
// hundred duplicated readings) over a store that fill() has filled.
bool fillReports(polvane::Store &store, const Options &options, QString *error);

// Fills the tables the two calls above leave empty (point descriptions,
// bearings, more meter keys, system description rows): every table of a
// store then holds rows, as the second store of a merge should.
bool fillExtras(polvane::Store &store, QString *error);

// The readings statement for n rows at once.
QString readingsInsert(int rows);

// The broadcast list of the simulated hand-held reader unit for this store:
// up to three meters of each broadcasting type (32..36), one heard twice,
// two numbers the store does not know (clocks at the turn of the year) and
// the malformed frames the reader must drop.
bool writeReaderBroadcasts(polvane::Store &store, const QString &path, QString *error);

} // namespace storegen
