/*
 * Adds the rows of a second store file to the target store in one transaction, shifting the keys
 * of plans, positions, points, meters and balances by the target's current maxima so that old and
 * new ids cannot collide. A static phase table lists, for each step, the tables to copy, the key
 * range to chunk on, the columns to shift and the parent a dependent table must match. Merger
 * opens the source, reads which tables it has, takes the offsets, checks that every shifted id
 * fits and then runs the phases in order. Meter keys are converted row by row, and clashing plan
 * and balance names are renamed. Progress and stop requests pass through the JobControl between
 * chunks. On failure the result is marked not ok and its counts and renames are cleared.
 */
#include "registrar/join/storemerge.h"

#include "common/store/storecursor.h"
#include "common/store/storeinsert.h"
#include "common/store/storelease.h"
#include "common/store/storeschema.h"
#include "common/vocab/cp1251.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>

namespace registrar::storemerge {

using polvane::Store;
using polvane::StoreParams;
using polvane::StoreRow;

namespace {

// Schema alias of the attached source; m_prefix becomes this name followed by a dot.
const QString Src = QStringLiteral("merge_src");
// The largest signed 32-bit value. No shifted id may exceed it, and the offsets are handed back as
// int.
constexpr qint64 MaxId = 2147483647;
// Each chunk is sized from the time the one before took, so that progress
// (and a stop) comes a few times a second however costly the rows are.
constexpr qint64 ChunkTargetNs = 100 * 1000 * 1000;
// Dirty pages are written out (not committed) about this often, so the
// commit at the end does not write the whole merge at once.
constexpr qint64 FlushEveryMs = 500;

// Indexes m_offsets and MergeResult::offsets, in the order of the queries in readOffsets(): map,
// point, account, unit, balance.
enum Offset { Plan = 0, Position = 1, Point = 2, Meter = 3, Balance = 4, None = -1 };

// A column whose source value gets m_offsets[offset] added on the way in.
struct Shift
{
    QString column;
    Offset offset;
};

// One table of a phase: its rows are added chunk by chunk of source key
// ranges (chunkColumn); a dependent table takes only the rows whose parent
// is in the source too.
struct TablePart
{
    QString table;
    QString chunkColumn;
    QVector<Shift> shifts;
    // When set, a source row is copied only if parentColumn in parentTable holds the same value as
    // its chunkColumn.
    QString parentTable = {};  // empty for the phase's own table
    QString parentColumn = {}; // column of the parent's key
    // Target columns left out of the INSERT column list altogether.
    QStringList skipColumns = {};
};

struct Phase
{
    QString name;
    bool readings;
    QVector<TablePart> parts;
    bool crypto = false; // the key table after the parts (row by row: keys converted)
};

// Phases run in this order. The six marked readings are skipped unless MergeOptions::readings is
// set. The first part of each phase is the table whose row count becomes the phase's count.
const QVector<Phase> &phases()
{
    static const QVector<Phase> list = {
        {QStringLiteral("Планы"), false, {{QStringLiteral("map"), QStringLiteral("plan_id"), {{QStringLiteral("plan_id"), Plan}}}}},
        {QStringLiteral("Привязки"),
         false,
         {{QStringLiteral("point"), QStringLiteral("point_id"), {{QStringLiteral("point_id"), Position}}},
          {QStringLiteral("clasure"),
           QStringLiteral("point_id"),
           {{QStringLiteral("plan_id"), Plan}, {QStringLiteral("point_id"), Position}},
           QStringLiteral("point"),
           QStringLiteral("point_id")},
          {QStringLiteral("bearing"),
           QStringLiteral("point_id"),
           {{QStringLiteral("point_id"), Position}},
           QStringLiteral("point"),
           QStringLiteral("point_id"),
           {QStringLiteral("bearing_id")}}}},
        {QStringLiteral("Точки учета"),
         false,
         {{QStringLiteral("account"),
           QStringLiteral("account_id"),
           {{QStringLiteral("account_id"), Point}, {QStringLiteral("point_id"), Position}}},
          {QStringLiteral("additional_account"),
           QStringLiteral("account_id"),
           {{QStringLiteral("account_id"), Point}},
           QStringLiteral("account"),
           QStringLiteral("account_id")}}},
        {QStringLiteral("Счетчики"),
         false,
         {{QStringLiteral("unit"), QStringLiteral("unit_id"), {{QStringLiteral("unit_id"), Meter}}},
          {QStringLiteral("account_electro"),
           QStringLiteral("unit_id"),
           {{QStringLiteral("unit_id"), Meter}, {QStringLiteral("account_id"), Point}},
           QStringLiteral("unit"),
           QStringLiteral("unit_id")},
          {QStringLiteral("plm_net"),
           QStringLiteral("unit_id"),
           {{QStringLiteral("unit_id"), Meter}},
           QStringLiteral("unit"),
           QStringLiteral("unit_id")}},
         true},
        {QStringLiteral("Балансы"),
         false,
         {{QStringLiteral("balance"), QStringLiteral("balance_id"), {{QStringLiteral("balance_id"), Balance}}},
          {QStringLiteral("balance_account"),
           QStringLiteral("balance_id"),
           {{QStringLiteral("balance_id"), Balance}, {QStringLiteral("account_id"), Point}},
           QStringLiteral("balance"),
           QStringLiteral("balance_id")}}},
        {QStringLiteral("Показания"),
         true,
         {{QStringLiteral("metering"), QStringLiteral("unit_id"), {{QStringLiteral("account_id"), Point}, {QStringLiteral("unit_id"), Meter}}}}},
        {QStringLiteral("Служебные данные"),
         true,
         {{QStringLiteral("additional_info"), QStringLiteral("unit_id"), {{QStringLiteral("unit_id"), Meter}}}}},
        {QStringLiteral("Велт KR"),
         true,
         {{QStringLiteral("last_kr"), QStringLiteral("unit_id"), {{QStringLiteral("account_id"), Point}, {QStringLiteral("unit_id"), Meter}}}}},
        {QStringLiteral("Задания"),
         true,
         {{QStringLiteral("task"), QStringLiteral("unit_id"), {{QStringLiteral("account_id"), Point}, {QStringLiteral("unit_id"), Meter}}}}},
        {QStringLiteral("Нетарифные показания"),
         true,
         {{QStringLiteral("unit_power"), QStringLiteral("unit_id"), {{QStringLiteral("account_id"), Point}, {QStringLiteral("unit_id"), Meter}}}}},
        {QStringLiteral("Внешние воздействия"),
         true,
         {{QStringLiteral("tamper"), QStringLiteral("unit_id"), {{QStringLiteral("account_id"), Point}, {QStringLiteral("unit_id"), Meter}}}}},
    };
    return list;
}

QString quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// Holds the state of one merge; MergeStore() creates a fresh one for each call to run().
class Merger
{
public:
    Merger(Store &target, const MergeOptions &options, upkeep::JobControl *control)
        : m_db(target), m_options(options), m_control(control)
    {
        // The target schema decides which source tables are read at all and which columns are
        // inserted.
        for (const auto &t : polvane::storeschema::tables(target.engine()))
            m_targetColumns.insert(t.table, t.columns);
    }

    MergeResult run(const QString &sourceFile);

private:
    // Keeps only the first error, so a failure after it does not hide the cause; it always returns
    // false, so callers can write return fail(...) or ok = fail(...).
    bool fail(const QString &text)
    {
        if (m_result.error.isEmpty())
            m_result.error = text;
        return false;
    }
    bool storeFail(const QString &what) { return fail(what + QStringLiteral(": ") + m_db.lastError()); }
    void log(const QString &line)
    {
        if (m_options.log)
            m_options.log(line);
    }
    bool stopped() const { return m_control && m_control->stopped(); }
    // The total never drops below done, so a gauge built on it never passes 100%.
    void report(const QString &phase = {}) const
    {
        if (m_control)
            m_control->report(m_done, std::max(m_total, m_done), phase);
    }

    bool attach(const QString &sourceFile);
    bool openSource(const QString &sourceFile);
    // With an attached source, map becomes merge_src."map"; with a separate store, it becomes just
    // "map".
    QString src(const QString &table) const { return m_prefix + quoted(table); }
    bool copyRows(const QString &table, const QStringList &into, const QString &select, const StoreParams &params,
                  qint64 *added);
    // How a source value becomes a value of the target column's type.
    enum class Kind { Date, Time, Bool, Bytes, Int, Double, Text };
    static Kind kindOf(const QString &type);
    static QVariant targetValue(Kind kind, const QVariant &v);
    void detach();
    bool readSource();
    bool checkIds();
    bool readOffsets();
    bool runPart(const TablePart &part, qint64 *rows);
    bool renameClashes(const QString &table, const QString &key, int offset, const QString &label);
    bool mergeCrypto(qint64 *rows);

    Store &m_db;
    const MergeOptions &m_options;
    upkeep::JobControl *m_control;
    MergeResult m_result;
    QHash<QString, QStringList> m_targetColumns;
    QHash<QString, QStringList> m_sourceColumns; // tables of the source (not views)
    // The target maxima read by readOffsets(); they stay 0 for an empty target, so source ids then
    // keep their values.
    qint64 m_offsets[5] = {0, 0, 0, 0, 0};
    qint64 m_total = 0;
    qint64 m_done = 0;
    QElapsedTimer m_flushClock;
    bool m_attached = false;
    // The target's trusted_schema value before attaching, restored by detach().
    QString m_trusted;
    // The source: attached to a SQLite target ("merge_src."), or a
    // read-only store of its own beside a server target.
    std::unique_ptr<Store> m_own;
    Store *m_src = nullptr;
    QString m_prefix;
    // Column types per table, filled once by copyRows() for a non-SQLite target.
    QHash<QString, QHash<QString, QString>> m_targetTypes; // server target: column types
};

bool Merger::openSource(const QString &sourceFile)
{
    // A SQLite target can attach the file and copy with INSERT ... SELECT; any other engine reads
    // the source through a connection of its own.
    if (m_db.engine() == Store::Engine::SQLite)
        return attach(sourceFile);
    QString error;
    m_own = polvane::OpenStoreReadOnly(sourceFile, &error);
    if (!m_own)
        return fail(error);
    m_src = m_own.get();
    // An empty prefix makes src() name the separate store's tables directly.
    m_prefix.clear();
    return true;
}

bool Merger::attach(const QString &sourceFile)
{
    // Source queries go through the target's own connection, using the prefix.
    m_src = &m_db;
    m_prefix = Src + QLatin1Char('.');
    if (!QFileInfo(sourceFile).isFile())
        return fail(QStringLiteral("Нет файла БД %1").arg(sourceFile));
    // Canonical paths catch another spelling of, or a link to, the working file.
    if (QFileInfo(sourceFile).canonicalFilePath() == QFileInfo(Store::filePath(m_db.folder())).canonicalFilePath())
        return fail(QStringLiteral("Источник - это рабочая БД; объединять её саму с собой нельзя."));
    m_trusted = m_db.scalar(QStringLiteral("PRAGMA trusted_schema")).toString();
    // With trusted_schema off, SQLite limits which functions the attached file's views, triggers
    // and defaults may call.
    m_db.exec(QStringLiteral("PRAGMA trusted_schema = OFF"));
    // The path is percent-encoded except for slashes, so that spaces, '?' and '#' survive; for
    // example, /data/my store.db becomes file:/data/my%20store.db?mode=ro.
    const QString uri = QStringLiteral("file:") + QString::fromLatin1(QUrl::toPercentEncoding(QFileInfo(sourceFile).absoluteFilePath(), "/")) +
                        QStringLiteral("?mode=ro");
    if (!m_db.exec(QStringLiteral("ATTACH DATABASE :file AS ") + Src, {{QStringLiteral("file"), uri}}))
        return storeFail(QStringLiteral("Источник не открыт"));
    m_attached = true;
    // sqlite3_db_readonly() returns 1 for a read-only schema, 0 for a writable one and -1 for an
    // unknown name; anything but 1 fails.
    auto *handle = static_cast<sqlite3 *>(m_db.nativeHandle());
    if (!handle || sqlite3_db_readonly(handle, Src.toUtf8().constData()) != 1)
        return fail(QStringLiteral("Источник не открыт только для чтения"));
    return true;
}

void Merger::detach()
{
    if (m_attached)
        m_db.exec(QStringLiteral("DETACH DATABASE ") + Src);
    m_attached = false;
    // Restored only when a value was saved, which happens only on the attach path.
    if (!m_trusted.isEmpty())
        m_db.exec(QStringLiteral("PRAGMA trusted_schema = ") + (m_trusted.toInt() ? QStringLiteral("ON") : QStringLiteral("OFF")));
}

bool Merger::readSource()
{
    const auto tables = m_src->select(QStringLiteral("SELECT name FROM ") + m_prefix + QStringLiteral("sqlite_master WHERE type = 'table'"));
    if (!tables)
        return fail(QStringLiteral("Файл не является БД: ") + m_src->lastError());
    for (const StoreRow &r : *tables) {
        // Names are lowered to match m_targetColumns; tables unknown to the target are ignored,
        // and views are left out by the type filter.
        const QString name = r.value(0).toString().toLower();
        if (!m_targetColumns.contains(name))
            continue;
        const auto cols = m_src->select(QStringLiteral("PRAGMA ") + m_prefix + QStringLiteral("table_info(") + quoted(name) + QLatin1Char(')'));
        if (!cols)
            return fail(QStringLiteral("Структура источника не прочитана: ") + m_src->lastError());
        QStringList names;
        for (const StoreRow &c : *cols)
            names << c.value(QStringLiteral("name")).toString().toLower();
        m_sourceColumns.insert(name, names);
    }
    // Only account and unit are required; a part whose table is missing is skipped later.
    if (!m_sourceColumns.contains(QStringLiteral("account")) || !m_sourceColumns.contains(QStringLiteral("unit")))
        return fail(QStringLiteral("В источнике нет таблиц БД (account, unit)"));
    return true;
}

// Every shifted identifier of the source must be a whole number that still
// fits after the shift; a key must be there at all.
bool Merger::checkIds()
{
    for (const Phase &phase : phases()) {
        if (phase.readings && !m_options.readings)
            continue;
        QVector<TablePart> parts = phase.parts;
        // The key table is checked here as well, although mergeCrypto() copies it rather than
        // runPart().
        if (phase.crypto)
            parts.push_back({QStringLiteral("crypto"), QStringLiteral("unit_id"), {{QStringLiteral("unit_id"), Meter}}});
        for (const TablePart &part : parts) {
            const QStringList cols = m_sourceColumns.value(part.table);
            if (cols.isEmpty())
                continue;
            for (const Shift &s : part.shifts) {
                if (!cols.contains(s.column))
                    return fail(QStringLiteral("В таблице %1 источника нет поля %2").arg(part.table, s.column));
                // The key of a phase's own table must be present; any other shifted column may be
                // NULL but must be a valid integer when present.
                const bool key = s.column == part.chunkColumn && part.parentTable.isEmpty();
                // Example: with 500 plans in the target, the limit is 2147483647 - 500 =
                // 2147483147, so a source plan_id of 2147483200 counts as bad. For the key column
                // the condition reads: NULL, or non-integer, or negative, or over the limit.
                const QString sql = QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2")
                                        .arg(src(part.table),
                                             (key ? QStringLiteral("%1 IS NULL OR ") : QStringLiteral("%1 IS NOT NULL AND ("))
                                                     .arg(quoted(s.column))
                                                 + QStringLiteral("typeof(%1) <> 'integer' OR %1 < 0 OR %1 > :limit")
                                                       .arg(quoted(s.column))
                                                 + (key ? QString() : QStringLiteral(")")));
                bool ok = false;
                // The scalar's ok flag tells a failed query apart from a count of zero.
                const qint64 bad = m_src->scalar(sql, {{QStringLiteral("limit"), MaxId - m_offsets[s.offset]}}, &ok).toLongLong();
                if (!ok)
                    return fail(QStringLiteral("Источник не прочитан: ") + m_src->lastError());
                report();
                if (bad > 0)
                    return fail(QStringLiteral("В таблице %1 источника поле %2 пустое, не целое или больше %3 после сдвига "
                                               "(строк: %4). Объединение не выполнено.")
                                    .arg(part.table, s.column)
                                    .arg(MaxId)
                                    .arg(bad));
            }
        }
    }
    return true;
}

bool Merger::readOffsets()
{
    // The order matches the Offset enum, since results are stored by index.
    const QStringList sql = {QStringLiteral("SELECT MAX(plan_id) FROM map"), QStringLiteral("SELECT MAX(point_id) FROM point"),
                             QStringLiteral("SELECT MAX(account_id) FROM account"), QStringLiteral("SELECT MAX(unit_id) FROM unit"),
                             QStringLiteral("SELECT MAX(balance_id) FROM balance")};
    for (int i = 0; i < 5; ++i) {
        bool ok = false;
        // MAX over an empty table is NULL, which converts to 0 here.
        m_offsets[i] = m_db.scalar(sql.at(i), {}, &ok).toLongLong();
        if (!ok)
            return storeFail(QStringLiteral("Смещения не прочитаны"));
        m_result.offsets[i] = int(m_offsets[i]);
    }
    // Rows to add, for the progress.
    for (const Phase &phase : phases()) {
        if (phase.readings && !m_options.readings)
            continue;
        for (const TablePart &part : phase.parts) {
            if (m_sourceColumns.contains(part.table))
                m_total += m_src->scalar(QStringLiteral("SELECT COUNT(*) FROM ") + src(part.table)).toLongLong();
            report();
        }
    }
    return true;
}

bool Merger::runPart(const TablePart &part, qint64 *rows)
{
    const QStringList source = m_sourceColumns.value(part.table);
    if (source.isEmpty())
        return true; // the source has no such table
    QStringList into, values;
    StoreParams params;
    // The column list follows the target table: a column missing from the source gets NULL, and
    // extra source columns are dropped.
    for (const QString &col : m_targetColumns.value(part.table)) {
        if (part.skipColumns.contains(col))
            continue;
        into << quoted(col);
        QString value = source.contains(col) ? QStringLiteral("s.") + quoted(col) : QStringLiteral("NULL");
        for (const Shift &s : part.shifts) {
            if (s.column == col) {
                // Example: point_id with the Position offset becomes s."point_id" + :m1, with m1
                // bound to the target's largest point_id.
                value = QStringLiteral("s.%1 + :m%2").arg(quoted(col)).arg(int(s.offset));
                params.insert(QStringLiteral("m%1").arg(int(s.offset)), m_offsets[s.offset]);
            }
        }
        values << value;
    }
    // The chunk is a range of source key values; a dependent part also needs its parent row in the
    // source.
    QString where = QStringLiteral("s.%1 >= :lo AND s.%1 <= :hi").arg(quoted(part.chunkColumn));
    if (!part.parentTable.isEmpty())
        where += QStringLiteral(" AND EXISTS (SELECT 1 FROM %1 p WHERE p.%2 = s.%3)")
                     .arg(src(part.parentTable), quoted(part.parentColumn), quoted(part.chunkColumn));
    const QString select = QStringLiteral("SELECT %1 FROM %2 s\nWHERE %3").arg(values.join(QLatin1Char(',')), src(part.table), where);
    const QString sql = QStringLiteral("INSERT INTO %1 (%2)\n").arg(quoted(part.table), into.join(QLatin1Char(','))) + select;
    bool ok = false;
    // One query gives both the range and the row count, which together size the first chunk.
    const auto range = m_src->selectOne(QStringLiteral("SELECT MIN(%1), MAX(%1), COUNT(*) FROM %2")
                                            .arg(quoted(part.chunkColumn), src(part.table)),
                                        {}, &ok);
    if (!ok)
        return fail(QStringLiteral("Источник не прочитан (%1): %2").arg(part.table, m_src->lastError()));
    // MIN is NULL for an empty source table, and nothing is copied.
    if (!range || range->isNull(0))
        return true;
    const qint64 low = range->value(0).toLongLong();
    const qint64 high = range->value(1).toLongLong();
    const qint64 count = std::max<qint64>(1, range->value(2).toLongLong());
    // The first chunk takes about chunkRows rows; the next ones are scaled
    // by the time taken (at most four times wider or eight times narrower
    // at a step, so one odd chunk does not swing the size).
    qint64 width = std::max<qint64>(1, (high - low + 1) * m_options.chunkRows / count);
    QElapsedTimer chunkClock;
    for (qint64 lo = low; lo <= high;) {
        if (stopped())
            return fail(upkeep::StoppedText());
        const qint64 hi = std::min(high, lo + width - 1);
        StoreParams p = params;
        p.insert(QStringLiteral("lo"), lo);
        p.insert(QStringLiteral("hi"), hi);
        chunkClock.start();
        qint64 added = 0;
        // An attached source copies the whole chunk inside SQLite in one statement; a separate
        // source goes through copyRows().
        if (m_src == &m_db) {
            if (!m_db.exec(sql, p))
                return storeFail(QStringLiteral("Таблица %1 не добавлена").arg(part.table));
            added = m_db.rowsAffected();
            // Dirty pages are pushed to the file at most every 500 ms, using m_flushClock, which
            // run() starts before the first phase.
            if (m_flushClock.elapsed() >= FlushEveryMs) {
                if (auto *handle = static_cast<sqlite3 *>(m_db.nativeHandle()))
                    sqlite3_db_cacheflush(handle); // best effort: a busy page just waits for the commit
                m_flushClock.start();
            }
        } else {
            if (!copyRows(part.table, into, select, p, &added))
                return false;
        }
        *rows += added;
        m_done += added;
        report();
        lo = hi + 1;
        const qint64 took = std::max<qint64>(1, chunkClock.nsecsElapsed());
        // Example: a chunk that took 400 ms gives 100 / 400 = 0.25, so the width is quartered; one
        // that took 10 ms would give 10, clamped to 4.
        const double scale = std::clamp(double(ChunkTargetNs) / double(took), 0.125, 4.0);
        width = std::max<qint64>(1, qint64(double(width) * scale));
    }
    return true;
}

// Rows with keys at or below the offset were in the target before the merge; the added rows lie
// above it. FreeName() compares without case. Each chosen name joins taken, so two added rows
// cannot clash with each other either. Ordering by key makes the renames repeatable.
bool Merger::renameClashes(const QString &table, const QString &key, int offset, const QString &label)
{
    if (!m_sourceColumns.contains(table))
        return true;
    QStringList taken;
    const auto existing = m_db.select(QStringLiteral("SELECT name FROM %1 WHERE %2 <= :m").arg(table, key),
                                      {{QStringLiteral("m"), m_offsets[offset]}});
    const auto added = m_db.select(QStringLiteral("SELECT %2, name FROM %1 WHERE %2 > :m ORDER BY %2").arg(table, key),
                                   {{QStringLiteral("m"), m_offsets[offset]}});
    if (!existing || !added)
        return storeFail(QStringLiteral("Названия не прочитаны"));
    for (const StoreRow &r : *existing)
        taken << r.value(0).toString();
    for (const StoreRow &r : *added) {
        const QString name = r.value(1).toString();
        const QString free = FreeName(name, taken);
        taken << free;
        if (free == name)
            continue;
        if (!m_db.exec(QStringLiteral("UPDATE %1 SET name = :name WHERE %2 = :id").arg(table, key),
                       {{QStringLiteral("name"), free}, {QStringLiteral("id"), r.value(0)}}))
            return storeFail(QStringLiteral("Название не изменено"));
        m_result.renamed << QStringLiteral("%1 \"%2\" -> \"%3\"").arg(label, name, free);
    }
    return true;
}

bool Merger::mergeCrypto(qint64 *rows)
{
    const QStringList cols = m_sourceColumns.value(QStringLiteral("crypto"));
    if (cols.isEmpty())
        return true; // an old source without keys
    // Only keys whose meter exists in the source are read; a source without an e_key or a_key
    // column yields NULL for it.
    const auto keys = m_src->select(QStringLiteral("SELECT c.unit_id, c.level_access, c.mode_crypto, %1, %2 FROM %3 c\n"
                                                   "WHERE EXISTS (SELECT 1 FROM %4 u WHERE u.unit_id = c.unit_id)")
                                        .arg(cols.contains(QStringLiteral("e_key")) ? QStringLiteral("c.e_key") : QStringLiteral("NULL"),
                                             cols.contains(QStringLiteral("a_key")) ? QStringLiteral("c.a_key") : QStringLiteral("NULL"),
                                             src(QStringLiteral("crypto")), src(QStringLiteral("unit"))));
    if (!keys)
        return fail(QStringLiteral("Ключи источника не прочитаны: ") + m_src->lastError());
    for (const StoreRow &r : *keys) {
        // An older source keeps keys as text, one character per byte.
        auto e = polvane::StoredKeyBytes(r.value(3));
        auto a = polvane::StoredKeyBytes(r.value(4));
        // A key that cannot be converted is stored as NULL with the rest of the row kept, and a
        // note records the meter and level.
        if (!e || !a) {
            m_result.notes << QStringLiteral("Ключи счетчика id = %1 (уровень %2) не преобразованы и не добавлены")
                                  .arg(r.value(0).toLongLong())
                                  .arg(r.value(1).toLongLong());
            e = QByteArray();
            a = QByteArray();
        }
        if (!m_db.exec(QStringLiteral("INSERT INTO crypto(unit_id,level_access,mode_crypto,e_key,a_key)\n"
                                      "VALUES(:unit_id,:level_access,:mode_crypto,:e_key,:a_key)"),
                       {{QStringLiteral("unit_id"), r.value(0).toLongLong() + m_offsets[Meter]},
                        {QStringLiteral("level_access"), r.value(1)},
                        {QStringLiteral("mode_crypto"), r.value(2)},
                        {QStringLiteral("e_key"), e->isEmpty() ? QVariant() : QVariant(*e)},
                        {QStringLiteral("a_key"), a->isEmpty() ? QVariant() : QVariant(*a)}}))
            return storeFail(QStringLiteral("Режим шифрования счетчика не добавлен"));
        ++*rows;
    }
    return true;
}

// A server target takes typed values: the source's text dates and times,
// 0/1 flags and numbers are turned into the target column's type.
Merger::Kind Merger::kindOf(const QString &type)
{
    // Matches the data_type names that PostgreSQL's information_schema reports; an unknown type
    // falls back to Text.
    if (type == QLatin1String("date"))
        return Kind::Date;
    if (type.startsWith(QLatin1String("time")))
        return Kind::Time;
    if (type == QLatin1String("boolean"))
        return Kind::Bool;
    if (type == QLatin1String("bytea"))
        return Kind::Bytes;
    if (type == QLatin1String("integer") || type == QLatin1String("smallint") || type == QLatin1String("bigint"))
        return Kind::Int;
    if (type == QLatin1String("double precision") || type == QLatin1String("real") || type == QLatin1String("numeric"))
        return Kind::Double;
    return Kind::Text;
}

QVariant Merger::targetValue(Kind kind, const QVariant &v)
{
    // NULL stays NULL for every kind.
    if (v.isNull())
        return QVariant();
    switch (kind) {
    case Kind::Date:
        // Only the first ten characters, the yyyy-MM-dd part, are parsed, so any time part after
        // them is dropped.
        return QDate::fromString(v.toString().left(10), Qt::ISODate);
    case Kind::Time:
        // Text longer than the eight characters of hh:mm:ss has fractional seconds and is parsed
        // with milliseconds.
        return QTime::fromString(v.toString(), v.toString().size() > 8 ? Qt::ISODateWithMs : Qt::ISODate);
    case Kind::Bool:
        // The text "t" or "1" is true and any other text is false, so "true" becomes false;
        // numbers are true when non-zero.
        return v.typeId() == QMetaType::QString ? QVariant(v.toString() == QLatin1String("t") || v.toString() == QLatin1String("1"))
                                                : QVariant(v.toLongLong() != 0);
    case Kind::Bytes:
        // Text becomes its UTF-8 bytes; a byte array passes unchanged.
        return v.typeId() == QMetaType::QByteArray ? v : QVariant(v.toString().toUtf8());
    case Kind::Int:
        return QVariant(v.toLongLong());
    case Kind::Double:
        return QVariant(v.toDouble());
    case Kind::Text:
        break;
    }
    return v.typeId() == QMetaType::QString ? v : QVariant(v.toString());
}

// Rows read from the source store and written with multi-row inserts.
bool Merger::copyRows(const QString &table, const QStringList &into, const QString &select, const StoreParams &params,
                      qint64 *added)
{
    // The types are read from the target once per table and cached in m_targetTypes.
    if (!m_targetTypes.contains(table)) {
        const auto types = m_db.select(QStringLiteral("SELECT column_name, data_type FROM information_schema.columns\n"
                                                      "WHERE table_schema = current_schema() AND table_name = :t"),
                                       {{QStringLiteral("t"), table}});
        if (!types)
            return storeFail(QStringLiteral("Структура таблицы %1 не прочитана").arg(table));
        QHash<QString, QString> byColumn;
        for (const StoreRow &r : *types)
            byColumn.insert(r.value(0).toString().toLower(), r.value(1).toString());
        m_targetTypes.insert(table, byColumn);
    }
    const QHash<QString, QString> &byColumn = m_targetTypes[table];
    QStringList columns;
    QVector<Kind> kinds;
    for (QString c : into) {
        // The insert list holds quoted names; the quotes are stripped to match
        // information_schema's names, and a column it lacks gets Kind::Text.
        c.remove(QLatin1Char('"'));
        columns << c;
        kinds << kindOf(byColumn.value(c));
    }
    polvane::StoreCursor read(*m_src);
    if (!read.exec(select, params))
        return fail(QStringLiteral("Источник не прочитан (%1): %2").arg(table, read.lastError()));
    polvane::StoreRowInserter insert(m_db, table, columns);
    QVariantList row;
    while (read.next()) {
        row.clear();
        for (int c = 0; c < columns.size(); ++c)
            row << targetValue(kinds.at(c), read.value(c));
        if (!insert.add(row))
            return fail(QStringLiteral("Таблица %1 не добавлена: %2").arg(table, insert.lastError()));
    }
    if (!read.ok())
        return fail(QStringLiteral("Источник не прочитан (%1): %2").arg(table, read.lastError()));
    // The inserter batches rows, so the last partial batch is written only here.
    if (!insert.flush())
        return fail(QStringLiteral("Таблица %1 не добавлена: %2").arg(table, insert.lastError()));
    *added = insert.written();
    return true;
}

MergeResult Merger::run(const QString &sourceFile)
{
    // The merge needs a transaction of its own in which to read the offsets, so a target already
    // inside one is refused.
    if (m_db.inTransaction()) {
        fail(QStringLiteral("БД занята другой операцией"));
        return m_result;
    }
    bool ok = openSource(sourceFile) && readSource();
    if (ok) {
        polvane::StoreTransaction tx(m_db); // SQLite: the write lock, so the offsets stay ours
        ok = tx.isActive() || storeFail(QStringLiteral("Транзакция не начата"));
        // A server store: other workstations go on reading, but nobody adds
        // a plan, position, point, meter or group until the merge ends.
        if (ok && m_db.engine() == Store::Engine::PostgreSQL)
            ok = m_db.exec(QStringLiteral("LOCK TABLE map, point, account, unit, balance IN EXCLUSIVE MODE"))
                || storeFail(QStringLiteral("Таблицы БД не заблокированы"));
        // readOffsets() must come before checkIds(), whose limits subtract the offsets; both run
        // after the lock, so the offsets cannot change underneath.
        ok = ok && readOffsets() && checkIds();
        m_flushClock.start();
        for (const Phase &phase : phases()) {
            // Once something fails, the remaining phases are skipped.
            if (!ok)
                break;
            if (phase.readings && !m_options.readings)
                continue;
            log(phase.name);
            report(phase.name);
            qint64 rows = 0;
            QStringList detail;
            for (const TablePart &part : phase.parts) {
                qint64 partRows = 0;
                // ok && short-circuits, so after a failed part the later parts of the phase do not
                // run.
                ok = ok && runPart(part, &partRows);
                // The first part's rows are the phase count and the others go into the detail; for
                // example, the point phase may log its count followed by (additional_account: 12).
                if (&part != &phase.parts.first() && partRows > 0)
                    detail << QStringLiteral("%1: %2").arg(part.table).arg(partRows);
                if (&part == &phase.parts.first())
                    rows = partRows;
            }
            if (ok && phase.crypto) {
                qint64 keys = 0;
                ok = mergeCrypto(&keys);
                if (keys > 0)
                    detail << QStringLiteral("crypto: %1").arg(keys);
            }
            // Renaming runs after the rows are in, because renameClashes() finds the added names
            // by key above the offset.
            if (ok && phase.parts.first().table == QLatin1String("map"))
                ok = renameClashes(QStringLiteral("map"), QStringLiteral("plan_id"), Plan, QStringLiteral("План"));
            if (ok && phase.parts.first().table == QLatin1String("balance"))
                ok = renameClashes(QStringLiteral("balance"), QStringLiteral("balance_id"), Balance, QStringLiteral("Баланс"));
            if (ok) {
                m_result.counts.push_back({phase.name, rows});
                log(QStringLiteral("%1: %2%3").arg(phase.name).arg(rows).arg(detail.isEmpty() ? QString() : QStringLiteral(" (") + detail.join(QStringLiteral(", ")) + QLatin1Char(')')));
            }
        }
        // The beforeCommit hook can veto the merge before anything is committed.
        if (ok && m_options.beforeCommit && !m_options.beforeCommit(m_db))
            ok = fail(QStringLiteral("Объединение прервано"));
        if (ok && stopped())
            ok = fail(upkeep::StoppedText());
        report();
        // The commit only writes the log; the copy into the store file runs
        // after it as a step of its own, so neither keeps progress away long.
        auto *handle = m_db.engine() == Store::Engine::SQLite ? static_cast<sqlite3 *>(m_db.nativeHandle()) : nullptr;
        // A store copying its log on a thread of its own reports 0 here and
        // is left as it is: the commit only wakes that thread.
        QVariant autoCheckpoint = handle ? m_db.scalar(QStringLiteral("PRAGMA wal_autocheckpoint")) : QVariant();
        if (autoCheckpoint.toInt() <= 0)
            autoCheckpoint = QVariant();
        // Automatic checkpoints are switched off for the commit; afterwards a passive checkpoint
        // copies the log without waiting for readers, and the old setting is restored.
        if (autoCheckpoint.isValid())
            sqlite3_wal_autocheckpoint(handle, 0);
        ok = ok && (tx.commit() || storeFail(QStringLiteral("Объединение не записано")));
        if (autoCheckpoint.isValid()) {
            report();
            if (ok)
                sqlite3_wal_checkpoint_v2(handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            sqlite3_wal_autocheckpoint(handle, autoCheckpoint.toInt());
            report();
        }
    }
    // Cleanup runs on every path, including a failed openSource().
    detach();
    m_own.reset();
    m_own.reset();
    m_result.ok = ok;
    // After a failure, the error, the notes and the offsets stay in the result.
    if (!ok) {
        m_result.counts.clear();
        m_result.renamed.clear();
    }
    return m_result;
}

} // namespace

// Built once from the phase table; TFormJoin uses it to tell phase lines from other log lines.
const QStringList &PhaseNames()
{
    static const QStringList names = [] {
        QStringList out;
        for (const Phase &p : phases())
            out << p.name;
        return out;
    }();
    return names;
}

// Example: the name Plan, with plan already taken, becomes Plan (2), or Plan (3) if that is taken
// too. The name is cut so that name plus suffix fits maxLength: with maxLength 10, Abcdefghij
// becomes Abcdef (2).
QString FreeName(const QString &name, const QStringList &taken, int maxLength)
{
    const auto isTaken = [&taken](const QString &n) {
        for (const QString &t : taken) {
            if (t.compare(n, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    };
    if (!isTaken(name))
        return name;
    for (int i = 2;; ++i) {
        const QString suffix = QStringLiteral(" (%1)").arg(i);
        const QString candidate = name.left(std::max(0, maxLength - int(suffix.size()))).trimmed() + suffix;
        if (!isTaken(candidate))
            return candidate;
    }
}

// Each call builds a fresh Merger, so no state carries over between merges.
MergeResult MergeStore(Store &target, const QString &sourceFile, const MergeOptions &options, upkeep::JobControl *control)
{
    Merger merger(target, options, control);
    return merger.run(sourceFile);
}

} // namespace registrar::storemerge
