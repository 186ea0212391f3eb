/*
 * Imports a meter route from a dBase folder. ReadTamskRoute turns route.dbf into rows. ImportTamsk
 * then works inside one store transaction: it creates the missing points, accounts, meters and
 * account–meter links for those rows and, when asked, copies readings from the per-kind readings
 * tables into metering. Existing keys are read once up front and new keys are counted up in
 * memory, so each row is matched against hash maps rather than the store. The Kinds table ties a
 * row's ctype to its display text, its unit type code and its readings table name.
 */
#include "registrar/exchange/tamsk.h"

#include "common/store/store.h"
#include "registrar/exchange/dbf.h"
#include "registrar/exchange/meteringbatch.h"
#include "registrar/exchange/xmlformat.h"
#include "registrar/pointbinding/pointbinding.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTime>

#include <cmath>
#include <map>
#include <optional>

namespace registrar::exchange {

using polvane::Store;

namespace {

struct Kind
{
    const char *text;
    int type;
    const char *table;
};
// Indexed by ctype 0 to 4. The three lookups below return "?", 0 and an empty name for any other
// value, and type 0 later keeps a row out of the readings phase.
constexpr Kind Kinds[] = {
    {"MA-1", 36, "Ma1"}, {"MA-2", 32, "Ma2"}, {"MB-4", 33, "Mb4"}, {"MB-ДР", 34, "MbDr"}, {"MA-ПДР", 35, "MbPdr"}};

// Empty strings are stored as NULL rather than as empty text.
QVariant text(const QString &v)
{
    return v.isEmpty() ? QVariant() : QVariant(v);
}

// "hh:mm:ss", "h:mm:ss", "hh:mm" or "h:mm" read by position; midnight
// for anything else.
QTime timeOf(const QString &t)
{
    const QString s = t.trimmed();
    const auto digits = [&](int from, int count, int *out) {
        *out = 0;
        for (int k = from; k < from + count; ++k) {
            if (k >= s.size() || !s[k].isDigit())
                return false;
            *out = *out * 10 + s[k].digitValue();
        }
        return true;
    };
    const int colon = s.indexOf(QLatin1Char(':'));
    int h = 0, m = 0, sec = 0;
    // The colon must be at index 1 or 2: "9:05" gives 09:05:00 and "12:30:15" gives 12:30:15.
    // "9:5" fails because the minutes need two digits, so it becomes midnight.
    if ((colon != 1 && colon != 2) || !digits(0, colon, &h) || !digits(colon + 1, 2, &m))
        return QTime(0, 0);
    const int rest = colon + 3;
    // After the minutes either the text ends or exactly ":ss" follows. Any other tail, or an hour
    // or minute out of range such as "25:00", yields midnight.
    if (rest != s.size() && (rest + 3 != s.size() || s[rest] != QLatin1Char(':') || !digits(rest + 1, 2, &sec)))
        return QTime(0, 0);
    const QTime time(h, m, sec);
    return time.isValid() ? time : QTime(0, 0);
}

// The last billing day on or before the measured day.
QDate billingDate(const QDate &measured, int day)
{
    // Every month has days 1 to 28. Measured on the 10th with day 15 gives the 15th of the
    // previous month; measured on the 20th gives the 15th of the same month.
    if (day >= 1 && day <= 28) {
        const QDate month = measured.day() >= day ? measured : measured.addMonths(-1);
        return QDate(month.year(), month.month(), day);
    }
    QDate d = measured;
    // Days 29 to 31 may be missing from a month, so the date steps back one day at a time until it
    // lands on that day, for at most 62 steps.
    for (int i = 0; i < 62 && d.day() != day; ++i)
        d = d.addDays(-1);
    return d;
}

} // namespace

QString TamskKindText(int ctype)
{
    return ctype >= 0 && ctype < 5 ? QString::fromUtf8(Kinds[ctype].text) : QStringLiteral("?");
}

int TamskTypeCode(int ctype)
{
    return ctype >= 0 && ctype < 5 ? Kinds[ctype].type : 0;
}

QString TamskReadingsTable(int ctype)
{
    return ctype >= 0 && ctype < 5 ? QString::fromLatin1(Kinds[ctype].table) : QString();
}

bool ReadTamskRoute(const QString &folder, QVector<TamskRow> *rows, QString *error)
{
    rows->clear();
    // A missing route.dbf returns false with *error empty. An unreadable table or a missing
    // required field returns false with the reason.
    if (error)
        error->clear();
    const QString path = FindFileNoCase(folder, QStringLiteral("route.dbf"));
    if (path.isEmpty())
        return false;
    DbfTable table;
    if (!table.open(path))
        return Fail(error, table.error());
    const auto need = [&](const char *name, int *index) {
        *index = table.field(QLatin1String(name));
        if (*index < 0)
            return Fail(error, QStringLiteral("Таблица route.dbf: нет поля %1").arg(QString::fromLatin1(name).toUpper()));
        return true;
    };
    int pers, street, house, number, ctype, subscriber, route;
    if (!need("pers", &pers) || !need("street", &street) || !need("house", &house) || !need("number", &number)
        || !need("ctype", &ctype) || !need("subscriber", &subscriber) || !need("route", &route))
        return false;
    // PRIM_1 and PRIM_2 are optional; rows keep empty notes when those fields are absent.
    const int prim1 = table.field(QStringLiteral("prim_1")), prim2 = table.field(QStringLiteral("prim_2"));
    for (int i = 0; i < table.recordCount(); ++i) {
        if (table.deleted(i))
            continue;
        TamskRow r;
        // One-based and counting deleted records too, so it matches the record's position in the
        // file, as shown in error texts.
        r.record = i + 1;
        r.pers = table.text(i, pers);
        r.street = table.text(i, street);
        r.house = table.text(i, house);
        r.number = table.text(i, number);
        qint64 kind = -1;
        // A ctype that is not an integer, or lies outside 0 to 999, becomes -1. Values 5 to 999
        // are kept but map to "?" and type 0.
        r.ctype = table.integer(i, ctype, &kind) && kind >= 0 && kind < 1000 ? int(kind) : -1;
        r.kindText = TamskKindText(r.ctype);
        r.subscriber = table.text(i, subscriber);
        r.route = table.text(i, route);
        if (prim1 >= 0)
            r.prim1 = table.text(i, prim1);
        if (prim2 >= 0)
            r.prim2 = table.text(i, prim2);
        rows->push_back(r);
    }
    return true;
}

bool ImportTamsk(Store &store, const QVector<TamskRow> &rows, const TamskImport &options, JobControl &control,
                 QString *error)
{
    polvane::StoreTransaction tx(store);
    if (!tx.isActive())
        return Fail(error, store.lastError());
    // Points, meters and links as they are, and the next keys, read once
    // (a server store holds the key locks until the transaction ends).
    QHash<QString, int> accounts;
    QHash<QString, int> points;
    QHash<QPair<qint64, int>, int> units;
    QSet<QPair<int, int>> links;
    QHash<int, qint64> possibility;
    int nextAccount = 0, nextPoint = 0, nextUnit = 0;
    {
        // Rows are ordered by key, so when two rows share an address, a point name or a (number,
        // type) pair, the lowest key wins: only the first is inserted into each hash.
        const auto a = store.select(QStringLiteral("SELECT account_id,street,house FROM account\nORDER BY account_id"));
        const auto p = store.select(QStringLiteral("SELECT point_id,name FROM point\nORDER BY point_id"));
        const auto u = store.select(QStringLiteral("SELECT unit_id,number_,type_id FROM unit\nORDER BY unit_id"));
        const auto l = store.select(QStringLiteral("SELECT account_id,unit_id FROM account_electro"));
        const auto t = store.select(QStringLiteral("SELECT type_id,possibility FROM type_unit"));
        if (!a || !p || !u || !l || !t)
            return Fail(error, store.lastError());
        for (const auto &r : *a) {
            const QString key = AddressKey(r[1].toString(), r[2].toString());
            if (!accounts.contains(key))
                accounts.insert(key, r[0].toInt());
        }
        for (const auto &r : *p)
            if (!points.contains(r[1].toString()))
                points.insert(r[1].toString(), r[0].toInt());
        for (const auto &r : *u)
            if (!units.contains({r[1].toLongLong(), r[2].toInt()}))
                units.insert({r[1].toLongLong(), r[2].toInt()}, r[0].toInt());
        for (const auto &r : *l)
            links.insert({r[0].toInt(), r[1].toInt()});
        for (const auto &r : *t)
            possibility.insert(r[0].toInt(), r[1].toLongLong());
        // NewKey yields the first free key of each table; a value of zero or less is treated as a
        // store failure.
        nextAccount = store.NewKey(QStringLiteral("account"), QStringLiteral("account_id"));
        nextPoint = store.NewKey(QStringLiteral("point"), QStringLiteral("point_id"));
        nextUnit = store.NewKey(QStringLiteral("unit"), QStringLiteral("unit_id"));
        if (nextAccount <= 0 || nextPoint <= 0 || nextUnit <= 0)
            return Fail(error, store.lastError());
    }
    // The writes, each prepared once on the store's kept cursors.
    QString writeError;
    // Binds and runs one kept cursor. On failure the cursor's error is kept in writeError for
    // rowFail to report.
    const auto write = [&](polvane::StoreCursor &c, const polvane::StoreParams &params) {
        if (c.bindAll(params) && c.exec())
            return true;
        writeError = c.lastError();
        return false;
    };
    polvane::StoreCursor &insertPoint =
        store.cachedCursor(QStringLiteral("INSERT INTO point(point_id,name)\nVALUES(:point_id,:name)"));
    polvane::StoreCursor &insertAccount = store.cachedCursor(
        QStringLiteral("INSERT INTO account(account_id,street,house,trans_station,route,\n"
                       "account,tenant,prim_1,prim_2,point_id)\n"
                       "VALUES(:account_id,:street,:house,:trans_station,:route,:account,"
                       ":tenant,\n:prim_1,:prim_2,:point_id)"));
    polvane::StoreCursor &insertUnit =
        store.cachedCursor(QStringLiteral("INSERT INTO unit(unit_id,number_,type_id,possibility,passw)\n"
                                          "VALUES(:unit_id,:number_,:type_id,:possibility,:passw)"));
    polvane::StoreCursor &insertLink = store.cachedCursor(
        QStringLiteral("INSERT INTO account_electro(account_id,unit_id)\nVALUES(:account_id,:unit_id)"));
    // The meters whose readings are wanted, by table and (number, pers).
    std::map<QString, QHash<QPair<qint64, qint64>, QPair<int, int>>> wanted;
    // Progress counts route rows only; the readings phase that follows reports no progress.
    const int total = int(rows.size());
    control.progress(0, total);
    for (int i = 0; i < total; ++i) {
        const TamskRow &r = rows[i];
        // Every failure names the row's street, house and one-based route.dbf record, and ends the
        // import before commit.
        const auto rowFail = [&](const QString &why) {
            return Fail(error, QStringLiteral("Ошибка при импорте ") + r.street + QLatin1Char(' ') + r.house
                                   + QStringLiteral(" (запись %1 таблицы route.dbf): ").arg(r.record) + why);
        };
        if (control.stopped())
            return rowFail(QString::fromUtf8(StoppedText));
        bool ok = false;
        // The meter number must parse as a whole integer. A single bad number ends the whole
        // import rather than skipping the row.
        const qint64 number = r.number.toLongLong(&ok);
        if (!ok)
            return rowFail(QStringLiteral("номер счетчика \"%1\" не целое число").arg(r.number));
        const QString key = AddressKey(r.street, r.house);
        // Rows whose street and house give the same AddressKey share one account, including
        // accounts created earlier in this run.
        int accountId = accounts.value(key, 0);
        if (!accountId) {
            // The point named by street and house, shared with any point of
            // that name already there.
            QString name = r.street.trimmed();
            QString tail = r.house.trimmed().isEmpty() ? QString() : QLatin1Char(' ') + r.house.trimmed();
            // The street is shortened to NameLength minus the house tail so the house stays whole.
            // When the tail alone reaches the limit, the street is kept and the final left() cuts
            // the joined name.
            if (name.size() + tail.size() > pointbinding::NameLength && tail.size() < pointbinding::NameLength)
                name = name.left(pointbinding::NameLength - tail.size());
            name = (name + tail).trimmed();
            // A row with neither street nor house is named by its kind text and meter number
            // instead.
            if (name.isEmpty())
                name = r.kindText.trimmed() + QLatin1Char(' ') + r.number.trimmed();
            name = name.trimmed().left(pointbinding::NameLength);
            // A point created earlier in this run is found here too, since each insert also goes
            // into points.
            int pointId = points.value(name, 0);
            if (!pointId) {
                pointId = nextPoint++;
                if (!write(insertPoint,
                           {{QStringLiteral("point_id"), pointId}, {QStringLiteral("name"), name}}))
                    return rowFail(writeError);
                points.insert(name, pointId);
            }
            accountId = nextAccount++;
            // Text columns are cut to their store widths, and route fills both trans_station and
            // route.
            if (!write(insertAccount,
                       {{QStringLiteral("account_id"), accountId},
                        {QStringLiteral("street"), text(r.street.left(50))},
                        {QStringLiteral("house"), text(r.house.left(50))},
                        {QStringLiteral("trans_station"), text(r.route.left(50))},
                        {QStringLiteral("route"), text(r.route.left(50))},
                        {QStringLiteral("account"), text(r.pers.left(15))},
                        {QStringLiteral("tenant"), text(r.subscriber.left(50))},
                        {QStringLiteral("prim_1"), text(r.prim1.left(30))},
                        {QStringLiteral("prim_2"), text(r.prim2.left(30))},
                        {QStringLiteral("point_id"), pointId}}))
                return rowFail(writeError);
            accounts.insert(key, accountId);
        }
        const int typeId = TamskTypeCode(r.ctype);
        // Meters are matched by number and type, so one number under two kinds makes two units.
        // Possibility comes from type_unit and is 0 when the type is not listed.
        int unitId = units.value({number, typeId}, 0);
        if (!unitId) {
            unitId = nextUnit++;
            if (!write(insertUnit,
                       {{QStringLiteral("unit_id"), unitId},
                        {QStringLiteral("number_"), number},
                        {QStringLiteral("type_id"), typeId},
                        {QStringLiteral("possibility"), possibility.value(typeId, 0)},
                        {QStringLiteral("passw"), QString()}}))
                return rowFail(writeError);
            units.insert({number, typeId}, unitId);
        }
        // The links set keeps a meter seen twice at one address from being linked twice.
        if (!links.contains({accountId, unitId})) {
            if (!write(insertLink,
                       {{QStringLiteral("account_id"), accountId}, {QStringLiteral("unit_id"), unitId}}))
                return rowFail(writeError);
            links.insert({accountId, unitId});
        }
        qint64 pers = 0;
        bool persOk = false;
        pers = r.pers.toLongLong(&persOk);
        // Readings are gathered only for known kinds and integer personal accounts. A later row
        // with the same number and pers replaces the earlier target account and unit.
        if (options.readings && typeId != 0 && persOk)
            wanted[TamskReadingsTable(r.ctype)].insert({number, pers}, {accountId, unitId});
        control.progress(i + 1, total);
    }
    // Each readings table is read once.
    MeteringBatch batch(store);
    // std::map visits the readings tables in name order, each opened once however many rows need
    // it.
    for (const auto &[tableName, meters] : wanted) {
        const QString path = FindFileNoCase(options.folder, tableName + QStringLiteral(".dbf"));
        if (path.isEmpty())
            return Fail(error, QStringLiteral("Нет таблицы %1.dbf в папке %2").arg(tableName, options.folder));
        DbfTable t;
        if (!t.open(path))
            return Fail(error, t.error());
        // Ma1 tables carry only the tariff 0 reading. Every other kind also takes tariffs 1 and 2
        // and the billing-day columns.
        const bool single = tableName == QLatin1String("Ma1");
        const int fNumber = t.field(QStringLiteral("number")), fPers = t.field(QStringLiteral("pers")),
                  fDate = t.field(QStringLiteral("date_meas")), fTime = t.field(QStringLiteral("time_meas"));
        int fMeas[3], fBill[3];
        static const char *const measNames[3] = {"meas_1", "meas_2", "meas_3"};
        static const char *const billNames[3] = {"meas_1_1", "meas_2_1", "meas_3_1"};
        for (int k = 0; k < 3; ++k) {
            fMeas[k] = t.field(QLatin1String(measNames[k]));
            fBill[k] = t.field(QLatin1String(billNames[k]));
        }
        // TIME_MEAS and the other MEAS columns may be absent: a missing time reads as midnight and
        // a missing value column adds no reading.
        if (fNumber < 0 || fPers < 0 || fDate < 0 || fMeas[0] < 0)
            return Fail(error, QStringLiteral("Таблица %1: нет полей NUMBER, PERS, DATE_MEAS или MEAS_1").arg(QFileInfo(path).fileName()));
        for (int i = 0; i < t.recordCount(); ++i) {
            if (control.stopped())
                return Fail(error, QStringLiteral("%1 (запись %2 таблицы %3)")
                                       .arg(QString::fromUtf8(StoppedText))
                                       .arg(i + 1)
                                       .arg(QFileInfo(path).fileName()));
            qint64 n = 0, p = 0;
            // Skips, without a message, deleted records, numbers or pers that are not integers,
            // meters not in this import and invalid dates.
            if (t.deleted(i) || !t.integer(i, fNumber, &n) || !t.integer(i, fPers, &p))
                continue;
            const auto it = meters.constFind({n, p});
            if (it == meters.constEnd())
                continue;
            const QDate date = t.value(i, fDate).toDate();
            if (!date.isValid())
                continue;
            const QTime time = fTime >= 0 ? timeOf(t.text(i, fTime)) : QTime(0, 0);
            const auto value = [&](int field) -> std::optional<double> {
                if (field < 0)
                    return std::nullopt;
                const QVariant v = t.value(i, field);
                return v.isNull() ? std::nullopt : std::optional<double>(v.toDouble());
            };
            const auto add = [&](const QDate &d, const QTime &tm, int tariff, std::optional<double> v, bool always) {
                // Null values are never written. Tariffs 1 and 2 are also dropped when zero or
                // negative, while tariff 0 is kept whatever its value.
                if (!v || (!always && *v <= 0))
                    return true;
                return batch.add({it->first, it->second, d, tm, tariff, *v});
            };
            bool ok = add(date, time, 0, value(fMeas[0]), true);
            if (!single) {
                ok = ok && add(date, time, 1, value(fMeas[1]), false) && add(date, time, 2, value(fMeas[2]), false);
                // The billing readings are dated on the configured billing day and stamped at the
                // configured hour.
                const QDate bill = billingDate(date, options.day);
                const QTime hour(options.hour, 0);
                ok = ok && add(bill, hour, 0, value(fBill[0]), true) && add(bill, hour, 1, value(fBill[1]), false)
                     && add(bill, hour, 2, value(fBill[2]), false);
            }
            // ok stops at the first failed add, since a full batch is written inside add and its
            // error comes back through lastError.
            if (!ok)
                return Fail(error, QStringLiteral("%1, запись %2: %3").arg(QFileInfo(path).fileName()).arg(i + 1).arg(batch.lastError()));
        }
    }
    // Readings left in a partly filled batch are written before the transaction is committed.
    if (!batch.flush())
        return Fail(error, batch.lastError());
    if (!tx.commit())
        return Fail(error, store.lastError());
    return true;
}

} // namespace registrar::exchange
