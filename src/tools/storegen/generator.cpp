/*
 * Generates a demonstration store. fill() writes a register of points, accounts, meters and their
 * links, optional plan pictures with marks, and one ciphered meter in a single transaction. It
 * then writes readings day by day, one transaction per day, in multi-row inserts. Every value is
 * derived from the point index and the day by fixed arithmetic, so equal options give equal data.
 * readingsInsert() builds the batched statement whose placeholders fill() binds, and
 * writeReaderBroadcasts() reads the generated units back to write a text file of simulated reader
 * broadcasts.
 */
#include "generator.h"

#include "common/store/storeschema.h"

#include <algorithm>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

namespace storegen {

using polvane::Store;
using polvane::StoreParams;

namespace {

// Point i takes streets[i % 12], so consecutive points cycle through the twelve names.
const char *const streets[] = {"Ледовая", "Садовая", "Молодежная", "Школьная", "Лесная", "Советская",
                               "Новая", "Набережная", "Заречная", "Полевая", "Д'Аргунская", "Мира"};

// Draws eight near-horizontal and eight near-vertical grey lines whose slant depends on index, so
// each plan looks different. Positions are laid out on an 800 x 600 grid and scaled to the
// requested size.
QByteArray planPicture(int index, const QSize &size)
{
    const int w = size.width(), h = size.height();
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(236, 240, 232));
    QPainter p(&image);
    // Streets every 75 and 100 px of an 800 x 600 picture, at the same
    // share of a larger one.
    p.setPen(QPen(QColor(150, 150, 150), std::max(6, w / 130)));
    for (int i = 0; i < 8; ++i) {
        // For index 3 the right end drops by 21 % 30 = 21, so at height 600 the first line runs
        // from y 40 to y 61.
        p.drawLine(0, (40 + i * 75) * h / 600, w, (40 + i * 75 + (index * 7) % 30) * h / 600);
        p.drawLine((60 + i * 100) * w / 800, 0, (60 + i * 100 - (index * 11) % 40) * w / 800, h);
    }
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The 800 x 600 size is stored as PNG, and any other size as JPEG at quality 50.
    if (size == QSize(800, 600))
        image.save(&buffer, "PNG");
    else
        image.save(&buffer, "JPEG", 50);
    return bytes;
}

// A mark 20 px clear of the picture's edges where it is large enough.
int markAt(int spread, int side)
{
    // With side 600 and spread 91 this gives 20 + 91 % 560 = 111. Sides of 40 or less skip the
    // margin and use spread % side, which needs a positive side.
    return side > 40 ? 20 + spread % (side - 40) : spread % side;
}

// Copies the store's last error for the caller. Each failing exec in fill() returns through here.
bool fail(Store &store, QString *error)
{
    if (error)
        *error = store.lastError();
    return false;
}

} // namespace

// For rows = 2 the statement ends in VALUES (:a0,:u0,:d0,:t0,:f0,:w0),(:a1,...). fill() binds the
// same names using its inBatch counter.
QString readingsInsert(int rows)
{
    QString sql = QStringLiteral("INSERT INTO metering (account_id, unit_id, date_m, time_m, tariff, w_) VALUES ");
    for (int i = 0; i < rows; ++i) {
        if (i)
            sql += QLatin1Char(',');
        sql += QStringLiteral("(:a%1,:u%1,:d%1,:t%1,:f%1,:w%1)").arg(i);
    }
    return sql;
}

bool fill(Store &store, const Options &o, Totals *totals, QString *error,
          const std::function<bool(int, int)> &progress)
{
    Totals t;
    const auto types = polvane::storeschema::catalogue();
    // An empty catalogue stops fill() before anything is written, because every point needs a
    // meter type from it.
    if (types.isEmpty()) {
        if (error)
            *error = QStringLiteral("нет каталога типов счетчиков");
        return false;
    }

    // Register: points, accounts, meters, links, addresses.
    {
        polvane::StoreTransaction tx(store);
        if (!tx.isActive())
            return fail(store, error);
        // Point, account and unit all share the id i, and account_electro links them one to one.
        // Later reading rows therefore use the same number for account and unit.
        for (int i = 1; i <= o.points; ++i) {
            const QString street = QString::fromUtf8(streets[i % int(std::size(streets))]);
            // For example, i = 30 gives house 1 + 2 = 3. Only every third point gets a flat.
            const int house = 1 + (i / 12) % 150;
            const QString flat = i % 3 == 0 ? QString::number(1 + i % 80) : QString();
            const auto &type = types.at((i * 7) % types.size());
            // For i = 150, lon = 37 + 50/60 + 0.0015 ≈ 37.834833 and lat = 55 + 1/60 + 0.0015 ≈
            // 55.018167.
            const double lon = 37 + (i % 100) / 60.0 + (i % 997) / 100000.0;
            const double lat = 55 + (i / 100 % 60) / 60.0 + (i % 991) / 100000.0;
            // The point name is cut to 25 characters. The group steps up every 250 points and
            // wraps after 255, and the address is i % 250.
            const StoreParams p{{"id", i},
                                {"name", QStringLiteral("%1 %2").arg(street).arg(house).left(25)},
                                {"x", lon},
                                {"y", lat},
                                {"street", street},
                                {"house", QString::number(house)},
                                {"flat", flat},
                                {"tp", QStringLiteral("ТП-%1").arg(1 + i / 100)},
                                {"route", QStringLiteral("Маршрут %1").arg(1 + i / 250)},
                                {"account", QStringLiteral("%1").arg(100000 + i)},
                                {"tenant", QStringLiteral("Абонент %1").arg(i)},
                                {"number", 100000 + i},
                                {"type", type.typeId},
                                {"poss", type.possibility},
                                {"passw", QStringLiteral("111111")},
                                {"group", 1 + (i / 250) % 255},
                                {"address", i % 250}};
            if (!store.exec("INSERT INTO point (point_id, name, x_coord, y_coord) VALUES (:id, :name, :x, :y)", p)
                || !store.exec("INSERT INTO account (account_id, street, house, flat, trans_station, route, point_id, "
                               "account, tenant) VALUES (:id, :street, :house, :flat, :tp, :route, :id, :account, :tenant)",
                               p)
                || !store.exec("INSERT INTO unit (unit_id, number_, type_id, possibility, passw) "
                               "VALUES (:id, :number, :type, :poss, :passw)",
                               p)
                || !store.exec("INSERT INTO account_electro (account_id, unit_id) VALUES (:id, :id)", p))
                return fail(store, error);
            // Only types whose possibility has bit 0 set get a plm_net row.
            if ((type.possibility & 0x1)
                && !store.exec("INSERT INTO plm_net (unit_id, number_, l_group, l_address) "
                               "VALUES (:id, :number, :group, :address)",
                               p))
                return fail(store, error);
            ++t.points;
            ++t.meters;
        }
        // Plans with marks: each marked point on one plan.
        for (int plan = 1; plan <= o.plans; ++plan) {
            if (!store.exec("INSERT INTO map (plan_id, name, map) VALUES (:id, :name, :map)",
                            {{"id", plan}, {"name", QStringLiteral("План %1").arg(plan)}, {"map", planPicture(plan, o.planSize)}}))
                return fail(store, error);
        }
        // A point is marked when (i * 37) % 100 is below markedPercent. With 50, point 1 (37) is
        // marked and point 2 (74) is not. The mark goes on plan 1 + i % plans.
        if (o.plans > 0) {
            for (int i = 1; i <= o.points; ++i) {
                if ((i * 37) % 100 >= o.markedPercent)
                    continue;
                if (!store.exec("INSERT INTO clasure (plan_id, point_id, x, y) VALUES (:plan, :point, :x, :y)",
                                {{"plan", 1 + i % o.plans}, {"point", i}, {"x", markAt(i * 13, o.planSize.width())},
                                 {"y", markAt(i * 29, o.planSize.height())}}))
                    return fail(store, error);
                ++t.marks;
            }
        }
        // One 868 MHz meter of the demo is read ciphered (authenticated and
        // encrypted, suite 0): its keys match the simulated network's.
        if (o.points >= kCipheredPoint
            && !store.exec("INSERT INTO crypto (unit_id, level_access, mode_crypto, e_key, a_key) "
                           "VALUES (:u, 1, 3, :ek, :ak)",
                           {{"u", kCipheredPoint}, {"ek", QByteArray("DemoKeyEncrypt44")},
                            {"ak", QByteArray("DemoKeyAuthent44")}}))
            return fail(store, error);
        if (!tx.commit())
            return fail(store, error);
    }

    // Readings: one transaction a day, several rows a statement. The
    // secondary indexes are built once at the end, which is much quicker
    // than keeping them up to date row by row.
    if (o.deferIndexes) {
        // With deferIndexes set, the three reading indexes are dropped here. They are recreated
        // from the schema's CREATE INDEX statements after the loop.
        for (const char *index : {"metering_unit", "metering_date", "metering_account_date"}) {
            if (!store.exec(QStringLiteral("DROP INDEX IF EXISTS %1").arg(QLatin1String(index))))
                return fail(store, error);
        }
    }
    QElapsedTimer clock;
    clock.start();
    // first is chosen so the last of the o.days days falls on lastDay. For example, 30 days start
    // 29 days before lastDay.
    const QDate first = o.lastDay.addDays(-(o.days - 1));
    const int batch = qMax(1, o.batchRows);
    // The full-size statement is built once and reused for every full batch. Only the final
    // partial batch of a day builds a shorter one.
    const QString full = readingsInsert(batch);
    for (int day = 0; day < o.days; ++day) {
        const QDate date = first.addDays(day);
        polvane::StoreTransaction tx(store);
        if (!tx.isActive())
            return fail(store, error);
        StoreParams p;
        int inBatch = 0;
        // Adds the batch to the reading total whatever exec returns, then clears the parameters
        // and the counter for the next batch.
        const auto flush = [&](const QString &sql) {
            const bool ok = store.exec(sql, p);
            t.readings += inBatch;
            p.clear();
            inBatch = 0;
            return ok;
        };
        // A day after latest's date stops the loop before any of that day's rows are bound.
        if (o.latest.isValid() && date > o.latest.date())
            break;
        const bool lastDay = o.latest.isValid() && date == o.latest.date();
        for (int meter = 1; meter <= o.points; ++meter) {
            // The reading time is 08:00 plus (meter * 17) % 36000 seconds plus meter % 1000 ms, so
            // it always falls within ten hours of 08:00. Meter 100 gives 08:28:20.100.
            const QTime time = QTime(8, 0).addSecs((meter * 17) % 36000).addMSecs(meter % 1000);
            // On latest's own day, meters whose time falls after latest's time get no rows.
            if (lastDay && time > o.latest.time())
                continue;
            for (int tariff = 0; tariff < o.tariffs; ++tariff) {
                const QString n = QString::number(inBatch);
                p.insert(QLatin1Char('a') + n, meter);
                p.insert(QLatin1Char('u') + n, meter);
                p.insert(QLatin1Char('d') + n, date);
                p.insert(QLatin1Char('t') + n, time);
                p.insert(QLatin1Char('f') + n, tariff);
                // The value grows with the day. For day 0, meter 3 and tariff 0 it is 1 * 6.5 / 1
                // + 3 = 9.5, and higher tariffs get smaller values.
                p.insert(QLatin1Char('w') + n, (day + 1) * (3.5 + meter % 7) / (tariff + 1) + meter % 100);
                if (++inBatch == batch && !flush(full))
                    return fail(store, error);
            }
        }
        if (inBatch > 0 && !flush(readingsInsert(inBatch)))
            return fail(store, error);
        if (!tx.commit())
            return fail(store, error);
        // progress receives the number of days done and the total. Returning false stops the loop
        // after a committed day, and fill() still returns true with partial totals.
        if (progress && !progress(day + 1, o.days))
            break;
    }
    t.insertMs = clock.elapsed();
    if (o.deferIndexes) {
        QElapsedTimer indexing;
        indexing.start();
        // Only the schema's CREATE INDEX statements are rerun, so the tables themselves are left
        // as they are.
        for (const QString &statement : polvane::storeschema::statements(store.engine())) {
            if (statement.startsWith(QLatin1String("CREATE INDEX"), Qt::CaseInsensitive) && !store.exec(statement))
                return fail(store, error);
        }
        t.indexMs = indexing.elapsed();
    }
    if (totals)
        *totals = t;
    return true;
}

QDateTime lastFullHour()
{
    // Drops the minutes, seconds and milliseconds of the local time: 14:37:05 gives 14:00.
    const QDateTime now = QDateTime::currentDateTime();
    return QDateTime(now.date(), QTime(now.time().hour(), 0));
}

bool writeReaderBroadcasts(Store &store, const QString &path, QString *error)
{
    QStringList lines{QStringLiteral("# Broadcasts of the simulated hand-held reader unit for a generated store.")};
    QMap<int, int> perType;
    QString first;
    // At most three units per type from 32 to 36 are written, in unit id order.
    const bool ok = store.forEach(
        QStringLiteral("SELECT number_, type_id FROM unit WHERE type_id BETWEEN 32 AND 36 ORDER BY unit_id"), {},
        [&](const polvane::StoreRow &r) {
            const int type = r.value(1).toInt();
            if (perType[type] >= 3)
                return true;
            ++perType[type];
            const qint64 number = r.value(0).toLongLong();
            // Type 36 lines carry a reading and a shift; the other types carry billing,
            // consumption and clock values. For number 100123 of type 33 these are billing1=10123,
            // consumption1=43 and clock=-1.
            const QString line = type == 36
                ? QStringLiteral("meter 36 %1 reading=%2 shift=193").arg(number).arg(1000 + number % 1000)
                : QStringLiteral("meter %1 %2 billing1=%3 consumption1=%4 clock=%5")
                      .arg(type).arg(number).arg(10000 + number % 5000).arg(20 + number % 50).arg(-(number % 3));
            lines << line;
            if (first.isEmpty())
                first = line;
            return true;
        });
    if (!ok) {
        if (error)
            *error = store.lastError();
        return false;
    }
    // The first line is repeated once, so the file holds exactly one duplicate broadcast.
    if (!first.isEmpty())
        lines << QStringLiteral("# heard twice") << first;
    lines << QStringLiteral("# numbers the store does not know")
          << QStringLiteral("meter 34 990001 clock=31.12_23:58") << QStringLiteral("meter 35 990002 clock=01.01_00:03")
          << QStringLiteral("# malformed: wrong checksum, cut short, noise, kind 37, month 13")
          << QStringLiteral("meter 33 990003 crc=bad") << QStringLiteral("meter 33 990004 cut=12")
          << QStringLiteral("noise ff 00 ee 13") << QStringLiteral("meter 33 990005 kind=37")
          << QStringLiteral("meter 33 990006 month=13");
    // Creates the parent folder first; Truncate replaces any earlier file at the path.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // The lines are joined with newlines, a trailing newline is added, and the text is written as
    // UTF-8.
    file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    return true;
}

} // namespace storegen
