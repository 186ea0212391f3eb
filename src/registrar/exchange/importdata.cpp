/*
 * Reads a data document back into the store: tariff readings (class Prell02), service data
 * (Prell03) or non-tariff readings (Prell04). ImportDataDocument opens one transaction and drives
 * a DataReader through three calls in a fixed order. load fills lookup maps of accounts by
 * address, units by number and type, and type possibilities. read parses the whole document into
 * four row vectors plus protocol lines for anything unmatched or malformed. write inserts the rows
 * with progress and stop checks, skipping rows already stored. Any failure returns before the
 * commit.
 */
#include "registrar/exchange/importdata.h"

#include "common/store/store.h"
#include "common/store/storecursor.h"
#include "registrar/exchange/meteringbatch.h"
#include "registrar/exchange/xmlformat.h"

#include <QHash>
#include <QVector>
#include <QXmlStreamReader>

#include <optional>

namespace registrar::exchange {

using polvane::Store;
using polvane::StoreCursor;
using polvane::StoreParams;

namespace {

using OptInt = std::optional<qint64>;

// An absent or rejected value becomes a null QVariant, so the column is written as NULL rather
// than as zero.
QVariant toVariant(const OptInt &v)
{
    return v ? QVariant(*v) : QVariant();
}

// One row to write, as read from the document.
struct Replacement
{
    // One meter replacement: the account and unit ids found for the document's address and meter,
    // the date of the replacement, the date of the old reading and the old reading itself; both
    // times of day are dropped.
    int account, unit;
    QDate date, old;
    double value;
};
// One non-tariff measurement; type and phase have already been checked to be non-negative, and the
// value may be negative.
struct Power
{
    int account, unit;
    QDate date;
    QTime time;
    int type, phase;
    double value;
};
// One servicedata element; counterWord picks which half of the optional fields is filled, and the
// other half stays empty.
struct Service
{
    int unit;
    QDate date;
    QTime time;
    bool counterWord; // bit 6 of the type: works, correction, summa, status, err
    // Each field is nullopt when its attribute is missing or fails the range check in service(),
    // and is then stored as NULL.
    OptInt works, correction, summa, status, err, ddm, ddm_b, ddm_c, seance, seance_b, seance_c;
    // The document line, quoted in the errors write() reports for this row.
    int line;
};

// Must be used in the order load, read, write, all inside the caller's transaction; read only
// collects rows, and only write touches the store.
class DataReader
{
public:
    DataReader(Store &store, DataImportResult *result) : m_store(store), m_result(result) {}

    bool load(QString *error);
    bool read(const QByteArray &bytes, QString *error);
    bool write(JobControl &control, QString *error);

private:
    // Keeps at most MaxProtocolLines lines; later lines are only counted in m_dropped, and write()
    // reports that count in one closing line.
    void protocol(const QString &line)
    {
        if (m_result->protocol.size() < MaxProtocolLines)
            m_result->protocol.append(line);
        else
            ++m_dropped;
    }
    bool counter(QXmlStreamReader &xml, int *unit, QString *typeId, QString *error);
    void measure(QXmlStreamReader &xml, int account, int unit);
    void replacement(QXmlStreamReader &xml, int account, int unit);
    void service(QXmlStreamReader &xml, int unit, const QString &typeId);

    Store &m_store;
    DataImportResult *m_result;
    // Address key to account_id. When several accounts share an address, the lowest id wins,
    // because load reads them in id order and keeps the first.
    QHash<QString, int> m_accounts;
    // (meter number, type_id) to unit_id, with the lowest unit_id kept for duplicates in the same
    // way.
    QHash<QPair<qint64, int>, int> m_units;
    // type_id to its possibility bitmask; service() tests bit 0x40 of it.
    QHash<int, qint64> m_possibility;
    // Tariff readings, stored with a zero-based tariff index.
    QVector<MeteringRow> m_tariffs;
    QVector<Replacement> m_replacements;
    QVector<Power> m_powers;
    QVector<Service> m_services;
    // servicedata elements skipped as meter state, reported once at the end of write().
    int m_states = 0;
    int m_dropped = 0;
};

// All three maps are built before parsing, so every lookup during read is answered from memory.
// Example: accounts 5 and 9 with the same street, house and flat both give one key, and 5 is kept.
bool DataReader::load(QString *error)
{
    StoreCursor c(m_store);
    if (!c.exec(QStringLiteral("SELECT account_id,street,house,flat FROM account\nORDER BY account_id"), {}))
        return Fail(error, c.lastError());
    while (c.next()) {
        const QString key = AddressKey(c.toString(1), c.toString(2), c.toString(3));
        if (!m_accounts.contains(key))
            m_accounts.insert(key, c.toInt(0));
    }
    // ok() confirms the previous result set was read to its end without error before the cursor is
    // reused.
    if (!c.ok() || !c.exec(QStringLiteral("SELECT unit_id,number_,type_id FROM unit\nORDER BY unit_id"), {}))
        return Fail(error, c.lastError());
    while (c.next()) {
        const QPair<qint64, int> key{c.toLongLong(1), c.toInt(2)};
        if (!m_units.contains(key))
            m_units.insert(key, c.toInt(0));
    }
    if (!c.ok() || !c.exec(QStringLiteral("SELECT type_id,possibility FROM type_unit"), {}))
        return Fail(error, c.lastError());
    while (c.next())
        m_possibility.insert(c.toInt(0), c.toLongLong(1));
    // Fail is reached only when the last scan ended in an error.
    return c.ok() || Fail(error, c.lastError());
}

// A meter whose number or typeid is not an integer aborts the whole import. A well-formed pair
// that matches no unit only adds a protocol line and leaves *unit at 0, so the meter's contents
// are skipped. Example: number " 1234 " and typeid "7" look up the key {1234, 7}.
bool DataReader::counter(QXmlStreamReader &xml, int *unit, QString *typeId, QString *error)
{
    const QString number = Attribute(xml, "number");
    *typeId = Attribute(xml, "typeid");
    bool okn = false, okt = false;
    const qint64 n = number.trimmed().toLongLong(&okn);
    const int t = typeId->trimmed().toInt(&okt);
    // number is checked first, so when both attributes are bad the message names number; the
    // quoted value is cut to 40 characters.
    if (!okn || !okt)
        return Fail(error, QStringLiteral("строка %1: счетчик: %2 \"%3\" не целое число")
                               .arg(xml.lineNumber())
                               .arg(okn ? QStringLiteral("typeid") : QStringLiteral("number"),
                                    (okn ? *typeId : number).left(40)));
    *unit = m_units.value({n, t}, 0);
    if (!*unit)
        protocol(QStringLiteral("Счетчик ") + number + QLatin1Char(' ') + Attribute(xml, "typename") + QStringLiteral("не найден."));
    return true;
}

// A reading with an unparsable datetime is dropped with a protocol line. The other checks depend
// on the document kind that read() set from the root's class.
void DataReader::measure(QXmlStreamReader &xml, int account, int unit)
{
    const QString dt = Attribute(xml, "datetime");
    const QDateTime moment = GetXmlTime(dt);
    if (!moment.isValid()) {
        protocol(QStringLiteral("Неверное время ") + dt);
        return;
    }
    // A tariff must be 1 to 8 and the reading non-negative. The stored index is one less, so
    // tariff "3" becomes 2.
    if (m_result->kind == 2) {
        const QString tt = Attribute(xml, "tariff"), vt = Attribute(xml, "value");
        const int tariff = GetXmlInt(tt);
        bool ok = false;
        const double value = GetXmlFloat(vt, &ok);
        if (tariff < 1 || tariff > 8)
            protocol(QStringLiteral("Неверный тариф ") + tt);
        else if (!ok || value < 0)
            protocol(QStringLiteral("Неверные показания ") + vt);
        else
            m_tariffs.push_back({account, unit, moment.date(), moment.time(), tariff - 1, value});
        return;
    }
    const QString ty = Attribute(xml, "type"), ph = Attribute(xml, "phase"), vt = Attribute(xml, "value");
    const int type = GetXmlInt(ty), phase = GetXmlInt(ph);
    bool ok = false;
    const double value = GetXmlFloat(vt, &ok);
    // Only the first failing check is reported, in the order type, phase, value.
    if (type < 0)
        protocol(QStringLiteral("Неверный тип измерений ") + ty);
    else if (phase < 0)
        protocol(QStringLiteral("Неверная фаза ") + ph);
    else if (!ok)
        protocol(QStringLiteral("Неверные показания ") + vt);
    else
        m_powers.push_back({account, unit, moment.date(), moment.time(), type, phase, value});
}

// Both datetimes must parse, and the value must be a non-negative number; only the dates of the
// two moments are kept.
void DataReader::replacement(QXmlStreamReader &xml, int account, int unit)
{
    const QString dt = Attribute(xml, "datetime"), ot = Attribute(xml, "datetime_old"), vt = Attribute(xml, "value");
    const QDateTime moment = GetXmlTime(dt), old = GetXmlTime(ot);
    bool ok = false;
    const double value = GetXmlFloat(vt, &ok);
    if (!moment.isValid())
        protocol(QStringLiteral("Неверное время ") + dt);
    else if (!old.isValid())
        protocol(QStringLiteral("Неверное время ") + ot);
    else if (!ok || value < 0)
        protocol(QStringLiteral("Неверные показания ") + vt);
    else
        m_replacements.push_back({account, unit, moment.date(), old.date(), value});
}

// Classifies the element first: any state attribute, or no service attribute at all, makes it a
// skipped state record. An element carrying only status therefore counts as a state, because
// status is in neither list.
void DataReader::service(QXmlStreamReader &xml, int unit, const QString &typeId)
{
    const QString dt = Attribute(xml, "datetime");
    const QDateTime moment = GetXmlTime(dt);
    if (!moment.isValid()) {
        protocol(QStringLiteral("Неверное время ") + dt);
        return;
    }
    // A meter state written into the same document by the export is not
    // service data: it is left out rather than stored as a bare status.
    static const char *const stateNames[] = {"delta", "time_calendar", "time_activation", "period_profile", "breaker",
                                             "bias"};
    // Presence alone decides; the values of these attributes are checked only later.
    static const char *const serviceNames[] = {"works", "correction", "checksum", "err", "ddm_a", "ddm_b", "ddm_c",
                                               "lastseance_a", "lastseance_b", "lastseance_c"};
    const auto has = [&](const char *n) { return xml.attributes().hasAttribute(QLatin1String(n)); };
    bool state = false, serviceValue = false;
    for (const char *n : stateNames)
        state = state || has(n);
    for (const char *n : serviceNames)
        serviceValue = serviceValue || has(n);
    if (state || !serviceValue) {
        ++m_states;
        return;
    }
    // Reads an integer attribute into an optional. positive rejects values of 0 or less;
    // nonNegative rejects values below 0. Example: works="0" gives nullopt, while err="-3" is
    // kept.
    const auto value = [&](const char *n, bool positive, bool nonNegative) -> OptInt {
        const int v = GetXmlInt(Attribute(xml, n));
        if (v == NotInteger)
            return std::nullopt;
        if (positive && v <= 0)
            return std::nullopt;
        if (nonNegative && v < 0)
            return std::nullopt;
        return v;
    };
    Service s{};
    s.unit = unit;
    s.date = moment.date();
    s.time = moment.time();
    s.line = int(xml.lineNumber());
    // The meter's typeid string is parsed again here. A type missing from type_unit reads as
    // possibility 0, which selects the radio layout (ddm and lastseance fields).
    s.counterWord = (m_possibility.value(GetXmlInt(typeId), 0) & 0x40) != 0;
    s.status = value("status", false, true);
    // status is read for both layouts; each layout then fills only its own columns, matching the
    // two INSERT statements in write().
    if (s.counterWord) {
        s.works = value("works", true, false);
        s.correction = value("correction", false, true);
        s.summa = value("checksum", false, true);
        s.err = value("err", false, false);
    } else {
        s.ddm = value("ddm_a", true, false);
        s.ddm_b = value("ddm_b", true, false);
        s.ddm_c = value("ddm_c", true, false);
        s.seance = value("lastseance_a", false, false);
        s.seance_b = value("lastseance_b", false, false);
        s.seance_c = value("lastseance_c", false, false);
    }
    m_services.push_back(s);
}

// Decodes the bytes, requires a non-blank text and a first element. The root's class then sets
// kind and kindText.
bool DataReader::read(const QByteArray &bytes, QString *error)
{
    QString text;
    if (!DecodeDocument(bytes, &text, error))
        return false;
    if (text.trimmed().isEmpty())
        return Fail(error, QStringLiteral("Документ не \"Xml\"."));
    QXmlStreamReader xml(text);
    QString why;
    if (!NextElement(xml, &why))
        return Fail(error, why.isEmpty() ? QStringLiteral("Документ не \"Xml\".") : QStringLiteral("Ошибка в документе, ") + why);
    const QString cls = Attribute(xml, "class");
    // The root name is compared case-insensitively, the class value exactly.
    if (xml.name().toString().toLower() == QLatin1String("message")) {
        if (cls == QLatin1String("Prell02")) {
            m_result->kind = 2;
            m_result->kindText = QStringLiteral("тарифицируемые показания");
        } else if (cls == QLatin1String("Prell03")) {
            m_result->kind = 3;
            m_result->kindText = QStringLiteral("служебные данные");
        } else if (cls == QLatin1String("Prell04")) {
            m_result->kind = 4;
            m_result->kindText = QStringLiteral("нетарифицируемые показания");
        }
    }
    // A document of another class is not an error: it yields one protocol line and kind 0, and the
    // caller then writes nothing.
    if (!m_result->kind) {
        protocol(QStringLiteral("Неверный тип документа"));
        return true;
    }
    // Element names from the root down; the point and meter of the open
    // account and counter (0 when not found: their contents are skipped).
    QStringList stack{xml.name().toString()};
    // accountFound is kept separately so that counters under an unknown account are neither looked
    // up nor reported.
    int account = 0, unit = 0;
    bool accountFound = false;
    QString typeId;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        // A document carrying a DTD is refused outright.
        if (token == QXmlStreamReader::DTD)
            return Fail(error, QStringLiteral("Ошибка в документе, строка %1: документ с описанием типа (DTD) не читается")
                                   .arg(xml.lineNumber()));
        // Popping on every end tag keeps stack.size() equal to the depth of the current element,
        // which the checks below rely on.
        if (token == QXmlStreamReader::EndElement) {
            stack.removeLast();
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.name().toString();
        const QString parent = stack.last();
        stack.append(name);
        // Service documents need no account: a counter at any depth is looked up, and a
        // servicedata element is read only as a direct child of a found counter, using the typeid
        // of the last counter seen.
        if (m_result->kind == 3) {
            if (name == QLatin1String("counter")) {
                if (!counter(xml, &unit, &typeId, error))
                    return false;
            } else if (name == QLatin1String("servicedata") && parent == QLatin1String("counter") && unit) {
                service(xml, unit, typeId);
            }
            continue;
        }
        // The account is taken only as a direct child of the root, at depth 2.
        if (stack.size() == 2 && name == QLatin1String("account")) {
            const QString street = Attribute(xml, "street"), house = Attribute(xml, "house"), flat = Attribute(xml, "flat");
            account = m_accounts.value(AddressKey(street, house, flat), 0);
            accountFound = account != 0;
            if (!accountFound)
                protocol(QStringLiteral("Точка учета ") + street + QLatin1Char(' ') + house + QLatin1Char(' ') + flat
                         + QStringLiteral(" не найдена."));
        } else if (stack.size() == 3 && parent == QLatin1String("account") && name == QLatin1String("counter")) {
            // Reset first, so a counter under an unknown account does not reuse the previous
            // counter's unit, and its children are skipped.
            unit = 0;
            if (accountFound && !counter(xml, &unit, &typeId, error))
                return false;
        } else if (stack.size() == 4 && parent == QLatin1String("counter") && accountFound && unit) {
            if (name == QLatin1String("measure"))
                measure(xml, account, unit);
            else if (name == QLatin1String("replacement") && m_result->kind == 2)
                replacement(xml, account, unit);
        }
    }
    // Malformed XML detected anywhere in the loop fails the import, even after rows were
    // collected.
    if (xml.hasError())
        return Fail(error, QStringLiteral("Ошибка в документе, ") + ReaderError(xml));
    return true;
}

bool DataReader::write(JobControl &control, QString *error)
{
    // The progress total counts every collected row once; step() advances it and reports whether
    // the operator has stopped the job.
    const int total = int(m_tariffs.size() + m_replacements.size() + m_powers.size() + m_services.size());
    int done = 0;
    const auto step = [&]() {
        control.progress(++done, total);
        return !control.stopped();
    };
    control.progress(0, total);
    const QString stopped = QString::fromUtf8(StoppedText);

    // Tariff readings: the key of the table keeps each reading once.
    if (!m_tariffs.isEmpty()) {
        // Rows go through MeteringBatch, and the written count comes from the batch rather than
        // from the number of rows added.
        MeteringBatch batch(m_store);
        for (const MeteringRow &t : m_tariffs) {
            if (!batch.add(t))
                return Fail(error, batch.lastError());
            if (!step())
                return Fail(error, stopped);
        }
        if (!batch.flush())
            return Fail(error, batch.lastError());
        m_result->written += batch.written();
    }
    // Rows without a key of their own: an equal row already there is skipped.
    if (!m_replacements.isEmpty()) {
        // Each replacement is checked with an exact match on all five columns. A duplicate later
        // in the same document is skipped too, since the earlier insert is already visible inside
        // the transaction.
        StoreCursor seen(m_store), add(m_store);
        if (!seen.prepare(QStringLiteral("SELECT COUNT(*) FROM last_kr\nWHERE account_id = :a AND unit_id = :u "
                                         "AND date_m = :d AND date_old = :o AND w_old = :w"))
            || !add.prepare(QStringLiteral("INSERT INTO last_kr(account_id,unit_id,date_m,date_old,w_old)\n"
                                           "VALUES(:a,:u,:d,:o,:w)")))
            return Fail(error, seen.ok() ? add.lastError() : seen.lastError());
        for (const Replacement &r : m_replacements) {
            const StoreParams p{{QStringLiteral("a"), r.account}, {QStringLiteral("u"), r.unit}, {QStringLiteral("d"), r.date},
                                {QStringLiteral("o"), r.old}, {QStringLiteral("w"), r.value}};
            if (!seen.bindAll(p) || !seen.exec() || !seen.next())
                return Fail(error, seen.lastError());
            if (seen.toInt(0) == 0) {
                if (!add.bindAll(p) || !add.exec())
                    return Fail(error, add.lastError());
                ++m_result->written;
            }
            if (!step())
                return Fail(error, stopped);
        }
    }
    // Same check-then-insert pattern, matching on all seven columns including the measured value.
    if (!m_powers.isEmpty()) {
        StoreCursor seen(m_store), add(m_store);
        if (!seen.prepare(QStringLiteral("SELECT COUNT(*) FROM unit_power\nWHERE unit_id = :u AND date_m = :d "
                                         "AND time_m = :t AND account_id = :a AND type = :ty AND phase = :ph "
                                         "AND power = :w"))
            || !add.prepare(QStringLiteral("INSERT INTO unit_power(account_id,unit_id,date_m,time_m,type,phase,power)\n"
                                           "VALUES(:a,:u,:d,:t,:ty,:ph,:w)")))
            return Fail(error, seen.ok() ? add.lastError() : seen.lastError());
        for (const Power &r : m_powers) {
            const StoreParams p{{QStringLiteral("a"), r.account}, {QStringLiteral("u"), r.unit},
                                {QStringLiteral("d"), r.date},    {QStringLiteral("t"), r.time},
                                {QStringLiteral("ty"), r.type},   {QStringLiteral("ph"), r.phase},
                                {QStringLiteral("w"), r.value}};
            if (!seen.bindAll(p) || !seen.exec() || !seen.next())
                return Fail(error, seen.lastError());
            if (seen.toInt(0) == 0) {
                if (!add.bindAll(p) || !add.exec())
                    return Fail(error, add.lastError());
                ++m_result->written;
            }
            if (!step())
                return Fail(error, stopped);
        }
    }
    if (!m_services.isEmpty()) {
        StoreCursor seen(m_store), addWord(m_store), addRadio(m_store);
        // There is no exact-match query here because the columns are nullable: all rows at the
        // same unit, date and time are read, and the comparison is done in code.
        if (!seen.prepare(QStringLiteral("SELECT works,correction,summa,status,err,ddm,ddm_b,ddm_c,last_seance,"
                                         "last_seance_b,last_seance_c FROM additional_info\n"
                                         "WHERE unit_id = :u AND date_m = :d AND time_m = :t"))
            || !addWord.prepare(QStringLiteral("INSERT INTO additional_info(unit_id,date_m,time_m,works,correction,summa,"
                                               "status,err)\nVALUES(:u,:d,:t,:works,:correction,:summa,:status,:err)"))
            || !addRadio.prepare(QStringLiteral("INSERT INTO additional_info(unit_id,date_m,time_m,status,ddm,ddm_b,"
                                                "ddm_c,last_seance,last_seance_b,last_seance_c)\n"
                                                "VALUES (:u,:d,:t,:status,:ddm,:ddm_b,:ddm_c,:s,:sb,:sc)")))
            return Fail(error, QStringLiteral("%1%2%3").arg(seen.lastError(), addWord.lastError(), addRadio.lastError()));
        for (const Service &s : m_services) {
            const OptInt values[11] = {s.works, s.correction, s.summa, s.status, s.err,    s.ddm,
                                       s.ddm_b, s.ddm_c,      s.seance, s.seance_b, s.seance_c};
            if (!seen.bindAll({{QStringLiteral("u"), s.unit}, {QStringLiteral("d"), s.date}, {QStringLiteral("t"), s.time}})
                || !seen.exec())
                return Fail(error, seen.lastError());
            bool equal = false;
            // A stored row is equal only if every one of the 11 columns agrees, both in being NULL
            // and in value. Example: a stored row with status 1 and a new one with status 1 and
            // ddm 5 differ, so a second row is inserted.
            while (!equal && seen.next()) {
                equal = true;
                for (int k = 0; k < 11 && equal; ++k)
                    equal = seen.isNull(k) ? !values[k] : (values[k] && *values[k] == seen.toLongLong(k));
            }
            if (!seen.ok())
                return Fail(error, seen.lastError());
            if (!equal) {
                // The statement is chosen by the layout service() used, so only that layout's
                // columns are bound.
                StoreCursor &add = s.counterWord ? addWord : addRadio;
                StoreParams p{{QStringLiteral("u"), s.unit}, {QStringLiteral("d"), s.date}, {QStringLiteral("t"), s.time},
                              {QStringLiteral("status"), toVariant(s.status)}};
                if (s.counterWord) {
                    p.insert(QStringLiteral("works"), toVariant(s.works));
                    p.insert(QStringLiteral("correction"), toVariant(s.correction));
                    p.insert(QStringLiteral("summa"), toVariant(s.summa));
                    p.insert(QStringLiteral("err"), toVariant(s.err));
                } else {
                    p.insert(QStringLiteral("ddm"), toVariant(s.ddm));
                    p.insert(QStringLiteral("ddm_b"), toVariant(s.ddm_b));
                    p.insert(QStringLiteral("ddm_c"), toVariant(s.ddm_c));
                    p.insert(QStringLiteral("s"), toVariant(s.seance));
                    p.insert(QStringLiteral("sb"), toVariant(s.seance_b));
                    p.insert(QStringLiteral("sc"), toVariant(s.seance_c));
                }
                if (!add.bindAll(p) || !add.exec())
                    return Fail(error, QStringLiteral("строка %1: %2").arg(s.line).arg(add.lastError()));
                ++m_result->written;
            }
            if (!step())
                return Fail(error, QStringLiteral("%1 (строка %2)").arg(stopped).arg(s.line));
        }
    }
    // This line goes through protocol() before the dropped count is appended, so if it overflows
    // the cap it is included in that count. The dropped line itself bypasses the cap.
    if (m_states)
        protocol(QStringLiteral("Пропущено записей состояния счетчиков: %1").arg(m_states));
    if (m_dropped)
        m_result->protocol.append(QStringLiteral("... и еще строк протокола: %1").arg(m_dropped));
    return true;
}

} // namespace

// On success the protocol ends with the completion line. A document of another class still
// commits, with nothing written.
bool ImportDataDocument(Store &store, const QByteArray &bytes, JobControl &control, DataImportResult *result,
                        QString *error)
{
    *result = DataImportResult();
    DataReader reader(store, result);
    polvane::StoreTransaction tx(store);
    if (!tx.isActive())
        return Fail(error, store.lastError());
    // A parse failure returns before any row is written; the open transaction is never committed.
    if (!reader.load(error) || !reader.read(bytes, error))
        return false;
    if (result->kind && !reader.write(control, error)) {
        // The rows counted so far are not committed, so the reported count is reset.
        result->written = 0;
        return false;
    }
    if (!tx.commit())
        return Fail(error, store.lastError());
    result->protocol.append(QStringLiteral("Импорт завершен."));
    return true;
}

} // namespace registrar::exchange
