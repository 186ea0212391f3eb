// Recording of a hand-held reader row through the recording's writers.

#include "reader/results/formmetering.h"

#include <QTreeWidgetItem>

#include <cmath>
#include <optional>

namespace reader {

namespace {

// A cell that reads as a number (either decimal separator); nothing else.
std::optional<double> numberOf(const QString &cell)
{
    // A comma becomes a dot, so "12,5" reads as 12.5; empty text, NaN and infinity give no value.
    QString t = cell.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Gives a null int for a missing, negative or above-int-range value; otherwise truncates toward
// zero, so "3,9" gives 3.
QVariant wholeAtLeastZero(const QString &cell)
{
    const auto v = numberOf(cell);
    if (!v || *v < 0 || *v > 2147483647.0)
        return QVariant(QMetaType::fromType<int>());
    return qint64(*v);
}

} // namespace

TaskOutcome TFormMeteringReader::WriteToDb(Recorder &recorder, const QString &address, const QString &meter,
                                           qint64 works, int unit_id, int account_id, const Billing &billing)
{
    // The row is read on the calling thread, with recorder.now() standing in for an unreadable
    // time cell; a missing row fails without touching the store.
    auto row = ReaderRowOf(address, meter, works, unit_id, account_id, billing, recorder.now());
    if (!row)
        return {false, QStringLiteral("Нет строки для записи")};
    return RecordReaderRow(recorder, *row, this);
}

std::optional<TFormMeteringReader::ReaderRow>
TFormMeteringReader::ReaderRowOf(const QString &address, const QString &meter, qint64 works, int unit_id,
                                 int account_id, const Billing &billing, const QDateTime &now) const
{
    const QTreeWidgetItem *item = findRow(address, meter);
    if (!item)
        return std::nullopt;
    // Column n of the reader list is widget column n + 1.
    return ReaderRowFrom([item](int n) { return item->text(n + 1); }, address, meter, works, unit_id, account_id,
                         billing, now);
}

TFormMeteringReader::ReaderRow TFormMeteringReader::ReaderRowFrom(const std::function<QString(int)> &cell,
                                                                  const QString &address, const QString &meter,
                                                                  qint64 works, int unit_id, int account_id,
                                                                  const Billing &billing, const QDateTime &now)
{
    ReaderRow row;
    // Milliseconds are dropped, so the moment equals what the time cell shows to the second.
    if (billing.shownAt.isValid()) {
        const QTime t = billing.shownAt.time();
        row.moment = QDateTime(billing.shownAt.date(), QTime(t.hour(), t.minute(), t.second()));
    } else {
        row.moment = QDateTime::fromString(cell(1), QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    }
    if (!row.moment.isValid())
        row.moment = now;
    // The state cell is truncated to int; a missing value gives 0, which leaves bit 0x40 clear.
    const int state = numberOf(cell(2)).value_or(0);
    if (!(state & 0x40) && billing.packetTime.isValid()) {
        // The billing moment is derived from the packet time cut down to its hour, together with
        // the main window's billing day and hour.
        const QDateTime hour(billing.packetTime.date(), QTime(billing.packetTime.time().hour(), 0));
        row.billingMoment = Recorder::BillingMoment(hour, billing.day, billing.hour);
    }
    row.task.account_id = account_id;
    row.task.unit_id = unit_id;
    row.task.s_account = address;
    row.task.s_number = meter;
    // Cells come in pairs per k: current at 3 + 2k and at-billing at 4 + 2k, so k = 2 reads cells
    // 7 and 8.
    for (int k = 0; k < 3; ++k) {
        row.current[k] = numberOf(cell(3 + 2 * k));
        row.atBilling[k] = numberOf(cell(4 + 2 * k));
    }
    // A negative works value is stored as null; larger values are capped at the int maximum.
    row.works = works < 0 ? QVariant(QMetaType::fromType<int>()) : QVariant(qMin<qint64>(works, 2147483647));
    const auto deviation = numberOf(cell(11));
    // The deviation keeps its sign and is truncated; a magnitude at or beyond the int maximum
    // gives null.
    row.err = deviation && std::fabs(*deviation) < 2147483647.0 ? QVariant(qint64(*deviation))
                                                                : QVariant(QMetaType::fromType<int>());
    row.correction = wholeAtLeastZero(cell(12));
    row.status = wholeAtLeastZero(cell(2));
    row.summa = wholeAtLeastZero(cell(9));
    return row;
}

TaskOutcome TFormMeteringReader::RecordReaderRow(Recorder &recorder, ReaderRow &row, ResultSink *sink,
                                                 MeterRecord::Within within)
{
    MeterRecord record(recorder, sink, within);
    // Nothing below reads what its writes give back.
    record.SendWritesWithCommit();
    // The steps run in this order: BeginTask, the readings, the charge, EndTask; the first outcome
    // from Finish is this task's.
    record.BeginTask(row.task);
    // The readings go in one statement.
    std::vector<Recorder::Reading> readings;
    for (int k = 0; k < 3; ++k) {
        // Only positive readings are recorded, and at-billing ones only when a billing moment was
        // derived.
        if (const auto &current = row.current[k]; current && *current > 0)
            readings.push_back({k, row.moment, *current});
        if (const auto &atBilling = row.atBilling[k]; atBilling && *atBilling > 0 && row.billingMoment)
            readings.push_back({k, *row.billingMoment, *atBilling});
    }
    record.Meterings(std::move(readings));
    const int unit_id = row.task.unit_id;
    // The lambda captures the caller's row by reference, not a copy of it.
    record.Charge([&row, unit_id](Recorder &r) {
        return r.InsertReaderService(unit_id, row.moment, row.works, row.correction, row.status, row.summa, row.err);
    });
    record.EndTask();
    return record.Finish().front();
}

} // namespace reader
