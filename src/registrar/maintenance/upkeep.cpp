/*
 * Performs upkeep on the store: emptying tables, reading data spans and deleting old readings in
 * chunks, renaming streets, editing system values, listing a point's meters, and making or loading
 * copies of the store. Every failure goes through failWith, which returns false or nullopt and
 * leaves a message in *error when error is given. Long operations take an optional JobControl,
 * report progress to it and check it for a stop between steps. Copies are written under a
 * temporary name and then moved over their target. Loading is done in two steps: PrepareIncoming
 * builds a checked copy in an incoming folder inside the live folder, then SwapIncoming puts it in
 * place of the live store, or DropIncoming discards it.
 */
#include "registrar/maintenance/upkeep.h"

#include "common/startup/storepaths.h"
#include "common/store/storecopy.h"
#include "common/store/storeschema.h"
#include "common/vocab/numbers.h"
#include "platform/folders.h"
#include "platform/shell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <filesystem>

namespace registrar::upkeep {

using polvane::Store;
using polvane::StoreParams;
using polvane::StoreRow;

namespace {

// Always returns false, so callers can write return failWith(...); error may be null.
bool failWith(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

const QString IncomingFolderName = QStringLiteral(".polvane-incoming");

} // namespace

const QStringList &ClearedTables()
{
    // ClearStore empties the tables in exactly this order.
    static const QStringList tables = {
        QStringLiteral("task"),         QStringLiteral("balance_account"), QStringLiteral("balance"),
        QStringLiteral("additional_info"), QStringLiteral("metering"),    QStringLiteral("clasure"),
        QStringLiteral("map"),          QStringLiteral("plm_net"),         QStringLiteral("account_electro"),
        QStringLiteral("additional_account"), QStringLiteral("crypto"),    QStringLiteral("state_dlms"),
        QStringLiteral("unit_power"),   QStringLiteral("unit"),            QStringLiteral("account"),
        QStringLiteral("point"),        QStringLiteral("tamper"),          QStringLiteral("last_KR"),
        QStringLiteral("bearing"),
    };
    return tables;
}

bool ClearStore(Store &store, QString *error)
{
    polvane::StoreTransaction tx(store);
    // ok chains the steps: once the transaction fails to start or a delete fails, the remaining
    // deletes and the commit are skipped and the store's last error is reported.
    bool ok = tx.isActive();
    for (const QString &table : ClearedTables()) {
        // Table names come from the fixed list above only.
        if (ok && store.hasTable(table))
            ok = store.exec(QStringLiteral("DELETE FROM ") + table);
    }
    ok = ok && tx.commit();
    if (!ok)
        failWith(error, store.lastError());
    return ok;
}

std::optional<QVector<DataSpan>> ReadSpans(Store &store, QString *error)
{
    QVector<DataSpan> out;
    for (const auto &[caption, table] : {std::pair{QStringLiteral("показания"), QStringLiteral("metering")},
                                        std::pair{QStringLiteral("служебные"), QStringLiteral("additional_info")}}) {
        bool ok = false;
        // One query per table gives the row count and both date bounds. A missing row counts as
        // zero rows.
        const auto row = store.selectOne(QStringLiteral("SELECT COUNT(*),MIN(date_m),MAX(date_m) FROM ") + table, {}, &ok);
        if (!ok) {
            failWith(error, store.lastError());
            return std::nullopt;
        }
        DataSpan s{caption, table, row ? row->value(0).toLongLong() : 0, {}, {}};
        // For an empty table, first and last stay invalid dates.
        if (s.count > 0) {
            s.first = row->value(1).toDate();
            s.last = row->value(2).toDate();
        }
        out.push_back(s);
    }
    return out;
}

std::optional<std::pair<QDate, QDate>> ProposeRange(const QVector<DataSpan> &spans)
{
    QDate first;
    // Only non-empty spans with a valid first date compete for the earliest start.
    for (const DataSpan &s : spans) {
        if (s.count > 0 && s.first.isValid() && (!first.isValid() || s.first < first))
            first = s.first;
    }
    if (!first.isValid())
        return std::nullopt;
    // For example, spans starting 14.03.2019 and 02.07.2020 give 14.03.2019 to 31.12.2019. With no
    // data at all the result is nullopt.
    return std::pair{first, QDate(first.year(), 12, 31)};
}

std::optional<qint64> DeleteOld(Store &store, const QDate &from, const QDate &to, JobControl *control, QString *error)
{
    if (!from.isValid() || !to.isValid() || from > to) {
        failWith(error, QStringLiteral("Неверный период удаления"));
        return std::nullopt;
    }
    // Chunks by meter ranges: each is one short transaction, so other
    // programs are not held up, and a stop keeps what is done.
    struct Range
    {
        QString table;
        qint64 low = 0, high = -1;
    };
    QVector<Range> ranges;
    // Each table's meter-id range within the period decides what gets chunked. A table with no
    // rows in the period has a null MIN and gets no range.
    for (const QString &table : {QStringLiteral("metering"), QStringLiteral("additional_info")}) {
        bool ok = false;
        const auto row = store.selectOne(QStringLiteral("SELECT MIN(unit_id), MAX(unit_id) FROM ") + table +
                                             QStringLiteral(" WHERE date_m >= :date_0 AND date_m <= :date_1"),
                                         {{QStringLiteral("date_0"), from}, {QStringLiteral("date_1"), to}}, &ok);
        if (!ok) {
            failWith(error, store.lastError());
            return std::nullopt;
        }
        if (row && !row->isNull(0))
            ranges.push_back({table, row->value(0).toLongLong(), row->value(1).toLongLong()});
    }
    const int Chunks = 40;
    // total is the planned number of chunks for progress, 40 per table, so two tables give 80.
    // Since a table can take fewer chunks, step may end below total.
    const qint64 total = qint64(ranges.size()) * Chunks;
    qint64 step = 0;
    qint64 deleted = 0;
    for (const Range &r : ranges) {
        // width is the id span divided by Chunks, rounded up. Ids 1 to 100 give width 3 and 34
        // chunks, and ids 5 to 5 give width 1 and a single chunk, so no table takes more than
        // Chunks steps.
        const qint64 width = std::max<qint64>(1, (r.high - r.low + Chunks) / Chunks);
        for (qint64 low = r.low; low <= r.high; low += width, ++step) {
            // A stop is checked before each chunk. Chunks already deleted stay deleted, and the
            // message carries the count so far.
            if (control && control->stopped()) {
                failWith(error, QStringLiteral("Отменено оператором; удалено записей: %1").arg(deleted));
                return std::nullopt;
            }
            // Each chunk covers u0 to u1 inclusive, combined with the same inclusive date bounds.
            const StoreParams p{{QStringLiteral("date_0"), from},
                                {QStringLiteral("date_1"), to},
                                {QStringLiteral("u0"), low},
                                {QStringLiteral("u1"), low + width - 1}};
            if (!store.exec(QStringLiteral("DELETE FROM ") + r.table +
                                QStringLiteral(" WHERE unit_id >= :u0 AND unit_id <= :u1"
                                               " AND date_m >= :date_0 AND date_m <= :date_1"),
                            p)) {
                failWith(error, store.lastError());
                return std::nullopt;
            }
            deleted += store.rowsAffected();
            if (control)
                control->report(step + 1, total, r.table);
        }
    }
    // Rows without a meter (never written by the programs) go in one last step.
    for (const Range &r : ranges) {
        // A unit_id range never matches NULL, so rows without a meter need this separate delete.
        // It runs after the last stop check and reports no progress.
        if (!store.exec(QStringLiteral("DELETE FROM ") + r.table +
                            QStringLiteral(" WHERE unit_id IS NULL AND date_m >= :date_0 AND date_m <= :date_1"),
                        {{QStringLiteral("date_0"), from}, {QStringLiteral("date_1"), to}})) {
            failWith(error, store.lastError());
            return std::nullopt;
        }
        deleted += store.rowsAffected();
    }
    return deleted;
}

std::optional<QStringList> Streets(Store &store, QString *error)
{
    QStringList out;
    // NULL streets are skipped, so the list can be shorter than the number of distinct values.
    if (!store.forEach(QStringLiteral("SELECT DISTINCT(street)\nFROM account\nORDER BY street"), {},
                       [&out](const StoreRow &r) {
                           if (!r.isNull(0))
                               out << r.value(0).toString();
                           return true;
                       })) {
        failWith(error, store.lastError());
        return std::nullopt;
    }
    return out;
}

bool RenameStreet(Store &store, const QString &from, const QString &to, QString *error)
{
    // Only the new name is checked, and a blank name or one over 50 characters is refused before
    // any update. from is used as given, so an unknown old name changes no rows and still
    // succeeds.
    if (to.trimmed().isEmpty())
        return failWith(error, QStringLiteral("Новое название улицы не задано"));
    if (to.size() > 50)
        return failWith(error, QStringLiteral("Название улицы длиннее 50 символов"));
    if (!store.exec(QStringLiteral("UPDATE account SET street = :new\nWHERE street = :old"),
                    {{QStringLiteral("new"), to}, {QStringLiteral("old"), from}}))
        return failWith(error, store.lastError());
    return true;
}

std::optional<QVector<SystemRow>> ReadSystemInfo(Store &store, QString *error)
{
    QVector<SystemRow> out;
    // A store without system_info gives an empty list, not an error.
    if (!store.hasTable(QStringLiteral("system_info")))
        return out;
    // The lock row is never listed, and WriteSystemValue refuses to change it as well.
    if (!store.forEach(QStringLiteral("SELECT system_id, system_name, system_value FROM system_info\n"
                                      "WHERE system_id <> :lock\nORDER BY system_id"),
                       {{QStringLiteral("lock"), LockRowId}}, [&out](const StoreRow &r) {
                           out.push_back({r.value(0).toInt(), r.value(1).toString(), r.value(2).toString()});
                           return true;
                       })) {
        failWith(error, store.lastError());
        return std::nullopt;
    }
    return out;
}

bool WriteSystemValue(Store &store, int id, const QString &value, QString *error)
{
    if (id == LockRowId)
        return failWith(error, QStringLiteral("Эта строка не изменяется здесь"));
    if (!store.exec(QStringLiteral("UPDATE system_info\nSET system_value = :system_value\nWHERE system_id = :system_id"),
                    {{QStringLiteral("system_value"), value}, {QStringLiteral("system_id"), id}}))
        return failWith(error, store.lastError());
    return true;
}

std::optional<QVector<InfoRow>> ReadPointInfo(Store &store, int accountId, QString *error)
{
    QVector<InfoRow> out;
    const bool ok = store.forEach(
        QStringLiteral("SELECT unit.number_,type_unit.name,unit.unit_id,type_unit.possibility,\n"
                       "  (SELECT MAX(task.date_m) FROM task WHERE task.unit_id = unit.unit_id\n"
                       "     AND task.account_id = :account_id) AS last_task\n"
                       "FROM unit,type_unit,account_electro\n"
                       "WHERE account_electro.account_id = :account_id\n"
                       "AND account_electro.unit_id = unit.unit_id\n"
                       "AND unit.type_id = type_unit.type_id\n"
                       "ORDER BY type_unit.name,unit.number_"),
        {{QStringLiteral("account_id"), accountId}}, [&out](const StoreRow &r) {
            // Meters whose type has bit 0x8000 set in possibility are left out of the list.
            if (r.value(3).toLongLong() & 0x8000)
                return true;
            const QDate last = r.value(4).toDate();
            // The last task date is shown as dd.MM.yyyy. A null date, or one not later than
            // 30.12.1899, is shown empty.
            out.push_back({polvane::MeterText(r.value(0).toLongLong(), r.value(1).toString()),
                           last.isValid() && last > QDate(1899, 12, 30) ? last.toString(QStringLiteral("dd.MM.yyyy"))
                                                                       : QString()});
            return true;
        });
    if (!ok) {
        failWith(error, store.lastError());
        return std::nullopt;
    }
    return out;
}

// ---------------------------------------------------------------- copies

QString ArchiveFolder()
{
    return QDir(polvane::productFolder()).filePath(QStringLiteral("Archive"));
}

bool HasArchive()
{
    return QFileInfo::exists(QDir(ArchiveFolder()).filePath(Store::fileName()));
}

QString CopyRefusal(const QString &liveFolder, const QString &dest, bool toArchive)
{
    // An empty result means the copy may proceed. A copy into the live folder is always refused,
    // and a copy into the archive folder is refused unless toArchive is set.
    if (dest.trimmed().isEmpty())
        return QStringLiteral("Папка не выбрана");
    // An empty liveFolder skips this check, and DumpServerStore passes one because a server store
    // has no folder.
    if (!liveFolder.isEmpty() && polvane::storecopy::SameFolder(dest, liveFolder))
        return QStringLiteral("Папка \"%1\" - папка рабочей БД; копия в неё не делается.")
            .arg(QDir::toNativeSeparators(dest));
    if (!toArchive && polvane::storecopy::SameFolder(dest, ArchiveFolder()))
        return QStringLiteral("Папка \"%1\" - папка архивной копии; выберите другую папку.")
            .arg(QDir::toNativeSeparators(dest));
    return {};
}

QString LoadRefusal(const QString &liveFolder, const QString &source)
{
    if (source.trimmed().isEmpty())
        return QStringLiteral("Папка не выбрана");
    if (polvane::storecopy::SameFolder(source, liveFolder))
        return QStringLiteral("Папка \"%1\" - папка рабочей БД.").arg(QDir::toNativeSeparators(source));
    // A source folder counts as loadable only when it holds the store file by its usual name.
    if (!QFileInfo::exists(QDir(source).filePath(Store::fileName())))
        return QStringLiteral("В папке \"%1\" нет БД (%2).").arg(QDir::toNativeSeparators(source), Store::fileName());
    return {};
}

bool HoldsStore(const QString &folder)
{
    return QFileInfo::exists(QDir(folder).filePath(Store::fileName()));
}

namespace {

polvane::storecopy::Progress progressOf(JobControl *control, const QString &phase)
{
    // Adapts JobControl to the copy callback, where returning false asks the copy to stop. Without
    // a control the copy always continues.
    return [control, phase](qint64 done, qint64 total) {
        if (!control)
            return true;
        control->report(done, total, phase);
        return !control->stopped();
    };
}

QString tempName(const QString &folder)
{
    // Twelve characters of a fresh UUID keep the temporary name distinct beside the store, in the
    // form storefile.xxxxxxxxxxxx.tmp.
    return QDir(folder).filePath(Store::fileName() + QStringLiteral(".") +
                                 QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".tmp"));
}

bool quickCheckFile(const QString &folder, QString *error, bool upgrade)
{
    QString openError;
    auto store = Store::openFolder(folder, &openError);
    if (!store)
        return failWith(error, openError);
    QString problem;
    // The checks run in order: the copy must open, pass the quick check and hold the store's
    // tables. When upgrade is set, any pending schema changes are then applied.
    if (!store->quickCheck(&problem))
        return failWith(error, QStringLiteral("Копия БД повреждена: %1").arg(problem));
    if (!polvane::storeschema::isStore(*store))
        return failWith(error, QStringLiteral("В копии нет таблиц БД"));
    if (upgrade && !polvane::storeschema::pendingChanges(*store, true).isEmpty()) {
        QString upgradeError;
        if (!polvane::storeschema::upgrade(*store, nullptr, &upgradeError))
            return failWith(error, QStringLiteral("Структура копии не обновлена: %1").arg(upgradeError));
    }
    return true;
}

} // namespace

bool CopyStore(const QString &liveFolder, const QString &dest, JobControl *control, QString *error, bool toArchive)
{
    const QString refusal = CopyRefusal(liveFolder, dest, toArchive);
    if (!refusal.isEmpty())
        return failWith(error, refusal);
    // The archive folder is the program's own: only its owner reads it.
    if (!(toArchive ? polvane::MakeOwnerOnlyFolder(dest) : QDir().mkpath(dest)))
        return failWith(error, QStringLiteral("Папка \"%1\" не создана").arg(QDir::toNativeSeparators(dest)));
    // Made under a temporary name beside the old store, then renamed over
    // it. The archive copy is checked before it replaces the old one; a
    // copy into a folder is the store's page-for-page image, checked when
    // it is loaded back.
    const QString temp = tempName(dest);
    QString problem;
    // Backup reports an operator stop as the problem text "stopped", which is turned into
    // StoppedText here and in PrepareIncoming.
    if (!polvane::storecopy::Backup(Store::filePath(liveFolder), temp, progressOf(control, QStringLiteral("Копирование")),
                                    &problem, toArchive))
        return failWith(error, problem == QLatin1String("stopped") ? StoppedText() : problem);
    polvane::storecopy::ExclusiveStore old;
    // The destination store is taken exclusively before it is replaced. If either step fails, the
    // temporary file is removed and the error is returned.
    if (!old.take(Store::filePath(dest), &problem) || !old.replaceWith(temp, &problem)) {
        QFile::remove(temp);
        return failWith(error, problem);
    }
    return true;
}

QString ServerDumpFileName()
{
    return QStringLiteral("polvane.pgdump");
}

QString NoDumpProgramText()
{
    return QStringLiteral("Копирование БД PostgreSQL требует программы pg_dump; она не найдена.");
}

QStringList DumpArguments(const QString &connection, const QString &file, QStringList *environment)
{
    // libpq's own quoting of a value: in single quotes, \ and ' escaped.
    QStringList parts;
    // Reads "key=value;key=value" text. Items without '=' or with nothing before it are skipped,
    // and keys are lowercased.
    for (const QString &item : connection.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int eq = item.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = item.left(eq).trimmed().toLower();
        QString value = item.mid(eq + 1).trimmed();
        // The password goes into the environment as PGPASSWORD rather than onto the command line.
        // Without an environment list it is dropped.
        if (key == QLatin1String("password")) {
            if (environment)
                *environment << QStringLiteral("PGPASSWORD=") + value;
            continue;
        }
        // For example, the value it's\x becomes 'it\'s\\x': backslashes are doubled first, then
        // quotes are escaped.
        value.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
        parts << key + QStringLiteral("='") + value + QLatin1Char('\'');
    }
    // --no-password makes pg_dump fail instead of prompting, since no one can answer a prompt
    // here.
    return {QStringLiteral("--format=custom"), QStringLiteral("--no-password"), QStringLiteral("--file=") + file,
            QStringLiteral("--dbname=") + parts.join(QLatin1Char(' '))};
}

bool DumpServerStore(const QString &connection, const QString &dest, JobControl *control, QString *error,
                     bool toArchive, const QString &program)
{
    const QString refusal = CopyRefusal(QString(), dest, toArchive);
    if (!refusal.isEmpty())
        return failWith(error, refusal);
    // An empty program means pg_dump is looked up. A path that is not executable counts as not
    // found.
    const QString dumper = program.isEmpty() ? polvane::FindServerProgram(QStringLiteral("pg_dump")) : program;
    if (dumper.isEmpty() || !QFileInfo(dumper).isExecutable())
        return failWith(error, NoDumpProgramText());
    if (!(toArchive ? polvane::MakeOwnerOnlyFolder(dest) : QDir().mkpath(dest)))
        return failWith(error, QStringLiteral("Папка \"%1\" не создана").arg(QDir::toNativeSeparators(dest)));
    const QString target = QDir(dest).filePath(ServerDumpFileName());
    const QString temp = target + QStringLiteral(".") + QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".tmp");
    // The dump holds what the store holds (meter keys among it): made for
    // its owner only before the dumper fills it.
    if (!polvane::CreateOwnerOnlyFile(temp))
        return failWith(error, QStringLiteral("Нет записи в папку \"%1\"").arg(QDir::toNativeSeparators(dest)));
    QStringList extra;
    const QStringList arguments = DumpArguments(connection, temp, &extra);
    QProcess dump;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &e : std::as_const(extra))
        env.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
    dump.setProcessEnvironment(env);
    dump.setProcessChannelMode(QProcess::SeparateChannels);
    // Standard output is discarded, and standard error is kept for the failure message.
    dump.setStandardOutputFile(QProcess::nullDevice());
    dump.start(dumper, arguments);
    if (!dump.waitForStarted(30000)) {
        QFile::remove(temp);
        return failWith(error, QStringLiteral("pg_dump не запущена: %1").arg(dump.errorString()));
    }
    if (control)
        control->report(0, 0, QStringLiteral("Копирование"));
    // Polls every 200 ms. Each round checks for a stop, which kills pg_dump and removes the
    // partial file, and otherwise reports the temporary file's size with total 0.
    while (!dump.waitForFinished(200)) {
        if (dump.state() == QProcess::NotRunning)
            break;
        if (control && control->stopped()) {
            dump.kill();
            dump.waitForFinished(30000);
            QFile::remove(temp);
            return failWith(error, StoppedText());
        }
        if (control)
            control->report(QFileInfo(temp).size(), 0, QStringLiteral("Копирование"));
    }
    // pg_dump's own error text is preferred in the message, and errorString is used only when it
    // wrote nothing.
    const QString said = QString::fromLocal8Bit(dump.readAllStandardError()).trimmed();
    if (dump.exitStatus() != QProcess::NormalExit || dump.exitCode() != 0) {
        QFile::remove(temp);
        return failWith(error, QStringLiteral("pg_dump завершилась с ошибкой: %1").arg(said.isEmpty() ? dump.errorString() : said));
    }
    // The file is synced to disk before the rename, so the final name only ever points to a
    // complete dump.
    if (!polvane::SyncFile(temp)) {
        QFile::remove(temp);
        return failWith(error, QStringLiteral("Копия не записана на диск: %1").arg(QDir::toNativeSeparators(temp)));
    }
    std::error_code ec;
    // std::filesystem::rename replaces an earlier dump of the same name in dest.
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(temp).toStdString()),
                            std::filesystem::path(QFile::encodeName(target).toStdString()), ec);
    if (ec) {
        QFile::remove(temp);
        return failWith(error, QStringLiteral("Копия не переименована в %1: %2")
                                   .arg(QDir::toNativeSeparators(target), QString::fromLocal8Bit(ec.message().c_str())));
    }
    return true;
}

bool PrepareIncoming(const QString &sourceFolder, const QString &liveFolder, JobControl *control, QString *incoming,
                     QString *error)
{
    const QString refusal = LoadRefusal(liveFolder, sourceFolder);
    if (!refusal.isEmpty())
        return failWith(error, refusal);
    // The incoming folder lives inside the live folder and is wiped first, so nothing from an
    // earlier attempt remains.
    const QString work = QDir(liveFolder).filePath(IncomingFolderName);
    QDir(work).removeRecursively();
    if (!QDir().mkpath(work))
        return failWith(error, QStringLiteral("Нет записи в папку \"%1\"").arg(QDir::toNativeSeparators(liveFolder)));
    const QString copy = QDir(work).filePath(Store::fileName());
    QString problem;
    // The copy is quick-checked and upgraded before it is offered. On any failure the whole work
    // folder is removed.
    if (!polvane::storecopy::Backup(Store::filePath(sourceFolder), copy,
                                    progressOf(control, QStringLiteral("Копирование")), &problem)
        || !quickCheckFile(work, &problem, true)) {
        QDir(work).removeRecursively();
        return failWith(error, problem == QLatin1String("stopped") ? StoppedText() : problem);
    }
    if (incoming)
        *incoming = copy;
    return true;
}

bool SwapIncoming(const QString &incoming, const QString &liveFolder, QString *error)
{
    // The checked copy may have gained journals while it was open; a
    // closed store has none left that matter.
    for (const QString &f : polvane::storecopy::StoreFiles(QFileInfo(incoming).absolutePath()).mid(1))
        QFile::remove(f);
    const QString temp = tempName(liveFolder);
    // The incoming folder is dropped whether or not the rename into the live folder worked.
    if (!QFile::rename(incoming, temp)) {
        DropIncoming(incoming);
        return failWith(error, QStringLiteral("Нет записи в папку \"%1\"").arg(QDir::toNativeSeparators(liveFolder)));
    }
    DropIncoming(incoming);
    polvane::storecopy::ExclusiveStore live;
    QString problem;
    if (!live.take(Store::filePath(liveFolder), &problem) || !live.replaceWith(temp, &problem)) {
        QFile::remove(temp);
        return failWith(error, problem);
    }
    return true;
}

void DropIncoming(const QString &incoming)
{
    // Only a path whose folder ends with the incoming folder name is removed, so an empty or
    // unrelated path removes nothing.
    if (!incoming.isEmpty() && QFileInfo(incoming).absolutePath().endsWith(IncomingFolderName))
        QDir(QFileInfo(incoming).absolutePath()).removeRecursively();
}

} // namespace registrar::upkeep
