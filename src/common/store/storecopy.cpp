#include "common/store/storecopy.h"

#include "platform/folders.h"

#include "common/store/store.h"
#include "common/store/storegather.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

#include <filesystem>
#include <system_error>
#include <thread>

namespace polvane::storecopy {

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QString sqliteError(sqlite3 *db, const QString &what)
{
    return what + QStringLiteral(": ") + QString::fromUtf8(db ? sqlite3_errmsg(db) : "нет памяти");
}

sqlite3 *openFile(const QString &file, int flags, const char *vfs = nullptr)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, flags, vfs) != SQLITE_OK) {
        return db; // caller reads the message and closes
    }
    return db;
}

const int PagesPerStep = 1024;

const int BusyMs = 5000;

// The engine's quick check on db, whose tables are read without their own
// code; an empty text when it finds nothing.
QString quickCheck(sqlite3 *db)
{
    sqlite3_stmt *st = nullptr;
    QString result;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    if (result == QLatin1String("ok"))
        return {};
    return result.isEmpty() ? QString::fromUtf8(sqlite3_errmsg(db)) : result;
}

// Settings of a connection that only reads a store file: its tables are
// read without their own code, and its pages through a memory map (no read
// call per page) unless the file is on another machine.
void setReader(sqlite3 *db, bool local)
{
    sqlite3_busy_timeout(db, BusyMs);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    if (local)
        sqlite3_exec(db, "PRAGMA mmap_size=2147418112", nullptr, nullptr, nullptr);
}

bool startReading(sqlite3 *db)
{
    return sqlite3_exec(db, "BEGIN; SELECT COUNT(*) FROM sqlite_master;", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The engine's quick check of a new store file nobody else has, read through
// a memory map; an empty text when the file is sound. Opened as unchanging,
// so that no journal files appear beside it.
QString checkFile(const QString &file)
{
    const QString uri = QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()).toString(QUrl::FullyEncoded)
        + QStringLiteral("?immutable=1");
    sqlite3 *db = openFile(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    QString problem;
    if (!db || sqlite3_errcode(db) != SQLITE_OK) {
        problem = sqliteError(db, QStringLiteral("Не открыта копия БД"));
    } else {
        setReader(db, true);
        const QString found = quickCheck(db);
        if (!found.isEmpty())
            problem = QStringLiteral("Копия БД повреждена: %1").arg(found);
    }
    sqlite3_close_v2(db);
    return problem;
}

// Starts read transactions of src and of a second connection to the same
// file at one moment: under the write lock of a third connection, so that no
// commit falls between them and both see the same pages. The second
// connection, or null (src not reading) when that cannot be had.
sqlite3 *readTwin(const QString &source, sqlite3 *src)
{
    sqlite3 *lock = openFile(source, SQLITE_OPEN_READWRITE);
    sqlite3 *twin = nullptr;
    bool pinned = false;
    if (lock && sqlite3_errcode(lock) == SQLITE_OK) {
        sqlite3_busy_timeout(lock, BusyMs);
        sqlite3_db_config(lock, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        if (sqlite3_exec(lock, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
            twin = openFile(source, SQLITE_OPEN_READONLY);
            if (twin && sqlite3_errcode(twin) == SQLITE_OK) {
                setReader(twin, true);
                pinned = startReading(src) && startReading(twin);
            }
            sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    sqlite3_close_v2(lock);
    if (!pinned) {
        sqlite3_close_v2(twin);
        twin = nullptr;
        sqlite3_exec(src, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return twin;
}

bool inWal(sqlite3 *db)
{
    sqlite3_stmt *st = nullptr;
    bool wal = false;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        wal = sqlite3_strnicmp(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), "wal", 4) == 0;
    sqlite3_finalize(st);
    return wal;
}

} // namespace

QStringList StoreFiles(const QString &folder)
{
    const QString db = QDir(folder).filePath(Store::fileName());
    return {db, db + QStringLiteral("-wal"), db + QStringLiteral("-shm"), db + QStringLiteral("-journal")};
}

bool SameFolder(const QString &a, const QString &b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    const QString cb = QFileInfo(b).canonicalFilePath();
    if (!ca.isEmpty() && !cb.isEmpty())
        return ca == cb;
    return QDir::cleanPath(QFileInfo(a).absoluteFilePath()) == QDir::cleanPath(QFileInfo(b).absoluteFilePath());
}

bool Backup(const QString &source, const QString &dest, const Progress &progress, QString *error, bool check)
{
    if (!QFileInfo::exists(source)) {
        setError(error, QStringLiteral("Нет файла БД %1").arg(QDir::toNativeSeparators(source)));
        return false;
    }
    if (QFileInfo::exists(dest)) {
        setError(error, QStringLiteral("Файл %1 уже есть").arg(QDir::toNativeSeparators(dest)));
        return false;
    }
    const bool local = !IsNetworkPath(QFileInfo(source).absolutePath());
    sqlite3 *src = openFile(source, SQLITE_OPEN_READONLY);
    sqlite3 *dst = nullptr;
    sqlite3_backup *backup = nullptr;
    // The check of a local store in WAL runs beside the copy, on a second
    // connection reading the same moment of the store; the copy's file is
    // then compared page by page with what the engine wrote into it.
    sqlite3 *twin = nullptr;
    std::thread twinCheck;
    QString twinProblem;
    std::shared_ptr<storegather::WrittenPages> written;
    bool ok = false;
    QString problem;
    const auto fail = [&](sqlite3 *db, const QString &what) {
        problem = sqliteError(db, what);
        return false;
    };
    [&] {
        if (!src || sqlite3_errcode(src) != SQLITE_OK)
            return fail(src, QStringLiteral("Не открыта БД %1").arg(QDir::toNativeSeparators(source)));
        setReader(src, local);
        if (check && local && inWal(src))
            twin = readTwin(source, src);
        // One read snapshot for the whole copy: writers of other programs go
        // on (WAL) and the copy is of one moment.
        if (!twin && !startReading(src))
            return fail(src, QStringLiteral("Файл %1 не читается как БД").arg(QDir::toNativeSeparators(source)));
        // The copy holds what the store holds (meter keys among it): only
        // its owner reads it, as the store itself.
        if (!CreateOwnerOnlyFile(dest)) {
            problem = QStringLiteral("Не создан файл %1").arg(QDir::toNativeSeparators(dest));
            return false;
        }
        dst = openFile(dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, storegather::VfsName());
        if (!dst || sqlite3_errcode(dst) != SQLITE_OK)
            return fail(dst, QStringLiteral("Не создан файл %1").arg(QDir::toNativeSeparators(dest)));
        if (twin) {
            written = storegather::Track(dst);
            if (written) {
                try {
                    twinCheck = std::thread([&twinProblem, twin] { quickCheck(twin).swap(twinProblem); });
                } catch (const std::system_error &) {
                    written.reset(); // no thread to spare: the copy is checked after it is made
                }
            }
        }
        // A new file nobody else opens: no journal while it is filled; its
        // pages are written in large pieces, each handed to the disk at
        // once, and synced at the end.
        sqlite3_exec(dst, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
        backup = sqlite3_backup_init(dst, "main", src, "main");
        if (!backup)
            return fail(dst, QStringLiteral("Копирование не начато"));
        for (;;) {
            const int rc = sqlite3_backup_step(backup, PagesPerStep);
            const qint64 total = sqlite3_backup_pagecount(backup);
            const qint64 done = total - sqlite3_backup_remaining(backup);
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
                return fail(dst, QStringLiteral("Ошибка копирования"));
            if (progress && !progress(done, total)) {
                problem = QStringLiteral("stopped");
                return false;
            }
            if (rc != SQLITE_OK)
                sqlite3_sleep(50);
        }
        if (sqlite3_backup_finish(backup) != SQLITE_OK) {
            backup = nullptr;
            return fail(dst, QStringLiteral("Ошибка копирования"));
        }
        backup = nullptr;
        if (progress)
            progress(1, 1);
        ok = true;
        return true;
    }();
    if (backup)
        sqlite3_backup_finish(backup);
    if (src) {
        sqlite3_exec(src, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(src);
    }
    if (dst)
        sqlite3_close_v2(dst);
    if (!ok && twinCheck.joinable())
        sqlite3_interrupt(twin);
    if (ok) {
        // The copy's pages go to the disk in one sync of the closed file;
        // without a check of the store beside the copy, the engine checks
        // the copy on a second thread meanwhile, as the sync mostly waits
        // for the disk.
        const bool compared = written && storegather::Comparable(*written);
        QString checkProblem;
        std::thread checker;
        if (check && !compared)
            checker = std::thread([&checkProblem, &dest] { checkFile(dest).swap(checkProblem); });
        const bool synced = SyncFile(dest);
        // The copy is read back while the store's check goes on.
        const QString differs = compared && synced ? storegather::Compare(dest, *written) : QString();
        if (checker.joinable())
            checker.join();
        if (twinCheck.joinable()) {
            if (!differs.isEmpty())
                sqlite3_interrupt(twin);
            twinCheck.join();
        }
        if (!differs.isEmpty())
            checkProblem = QStringLiteral("Копия БД записана с ошибкой: %1").arg(differs);
        else if (compared && !twinProblem.isEmpty())
            checkProblem = QStringLiteral("БД повреждена: %1").arg(twinProblem);
        if (!checkProblem.isEmpty()) {
            ok = false;
            problem = checkProblem;
        } else if (!synced) {
            ok = false;
            problem = QStringLiteral("Копия не записана на диск: %1").arg(QDir::toNativeSeparators(dest));
        }
    }
    if (twinCheck.joinable())
        twinCheck.join();
    if (twin) {
        sqlite3_exec(twin, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(twin);
    }
    if (!ok) {
        QFile::remove(dest);
        QFile::remove(dest + QStringLiteral("-journal"));
        setError(error, problem);
    }
    return ok;
}

ExclusiveStore::~ExclusiveStore()
{
    release();
}

void ExclusiveStore::release()
{
    if (m_db) {
        sqlite3_exec(static_cast<sqlite3 *>(m_db), "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(static_cast<sqlite3 *>(m_db));
    }
    m_db = nullptr;
    m_file.clear();
}

bool ExclusiveStore::take(const QString &file, QString *error)
{
    release();
    m_file = file;
    if (!QFileInfo::exists(file))
        return true;
    sqlite3 *db = openFile(file, SQLITE_OPEN_READWRITE);
    m_db = db;
    const QString folder = QFileInfo(file).absolutePath();
    if (!db || sqlite3_errcode(db) != SQLITE_OK) {
        setError(error, sqliteError(db, QStringLiteral("Не открыта БД %1").arg(QDir::toNativeSeparators(file))));
        release();
        return false;
    }
    sqlite3_busy_timeout(db, 200);
    // Leaving WAL needs the only connection; then the write lock keeps
    // everybody else out until the swap.
    sqlite3_stmt *st = nullptr;
    QString mode;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode=DELETE", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        mode = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    if (mode.compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0
        || sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        setError(error, InUseText(folder));
        release();
        return false;
    }
    return true;
}

bool ExclusiveStore::replaceWith(const QString &newFile, QString *error)
{
    const QString file = m_file;
    if (file.isEmpty()) {
        setError(error, QStringLiteral("БД не захвачена"));
        return false;
    }
    for (const QString &journal : {file + QStringLiteral("-wal"), file + QStringLiteral("-shm"), file + QStringLiteral("-journal")}) {
        if (QFileInfo::exists(journal) && !QFile::remove(journal)) {
            setError(error, QStringLiteral("Не удалён файл %1").arg(QDir::toNativeSeparators(journal)));
            release();
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(newFile).toStdString()),
                            std::filesystem::path(QFile::encodeName(file).toStdString()), ec);
    release();
    if (ec) {
        setError(error, QStringLiteral("Файл %1 не заменён: %2").arg(QDir::toNativeSeparators(file), QString::fromStdString(ec.message())));
        return false;
    }
    return true;
}

QString InUseText(const QString &folder)
{
    return QStringLiteral("БД используется другой программой (папка \"%1\"). Закройте программы, работающие с ней, "
                          "и повторите.")
        .arg(QDir::toNativeSeparators(folder));
}

} // namespace polvane::storecopy
