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
    QString t = cell.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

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
    const QTreeWidgetItem *row = findRow(address, meter);
    if (!row)
        return {false, QStringLiteral("Нет строки для записи")};
    // Column n of the reader list is widget column n + 1.
    const auto cell = [row](int n) { return row->text(n + 1); };

    QDateTime moment;
    if (billing.shownAt.isValid()) {
        const QTime t = billing.shownAt.time();
        moment = QDateTime(billing.shownAt.date(), QTime(t.hour(), t.minute(), t.second()));
    } else {
        moment = QDateTime::fromString(cell(1), QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    }
    if (!moment.isValid())
        moment = recorder.now();
    const int state = numberOf(cell(2)).value_or(0);
    std::optional<QDateTime> billingMoment;
    if (!(state & 0x40) && billing.packetTime.isValid()) {
        const QDateTime hour(billing.packetTime.date(), QTime(billing.packetTime.time().hour(), 0));
        billingMoment = Recorder::BillingMoment(hour, billing.day, billing.hour);
    }

    polvane::TTask task;
    task.account_id = account_id;
    task.unit_id = unit_id;
    task.s_account = address;
    task.s_number = meter;
    MeterRecord record(recorder, this);
    record.BeginTask(task);
    for (int k = 0; k < 3; ++k) {
        if (const auto current = numberOf(cell(3 + 2 * k)); current && *current > 0)
            record.Metering(k, moment, *current);
        if (const auto atBilling = numberOf(cell(4 + 2 * k)); atBilling && *atBilling > 0 && billingMoment)
            record.Metering(k, *billingMoment, *atBilling);
    }
    const QVariant worksValue = works < 0 ? QVariant(QMetaType::fromType<int>()) : QVariant(qMin<qint64>(works, 2147483647));
    const auto deviation = numberOf(cell(11));
    const QVariant err = deviation && std::fabs(*deviation) < 2147483647.0 ? QVariant(qint64(*deviation))
                                                                          : QVariant(QMetaType::fromType<int>());
    record.Charge([&](Recorder &r) {
        return r.InsertReaderService(unit_id, moment, worksValue, wholeAtLeastZero(cell(12)),
                                     wholeAtLeastZero(cell(2)), wholeAtLeastZero(cell(9)), err);
    });
    record.EndTask();
    return record.Finish().front();
}

} // namespace reader
