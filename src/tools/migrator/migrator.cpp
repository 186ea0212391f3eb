/*
 * Carries out the migrator's three actions on a store location, each reporting through an Outcome
 * whose ok and message tell the operator the result and whose changed is set only when something
 * was written. install creates a store only where none is, leaving an existing file or database as
 * it is; upgrade checks that the store passes isStore and the quick check, copies a SQLite store
 * beside itself and then applies the pending schema changes; relock stores a new unlock lock
 * computed from a password.
 */
#include "migrator.h"

#include "common/startup/restrictedmode.h"
#include "common/store/storeschema.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace migrator {

using polvane::Store;
using polvane::StoreLocation;

namespace {

QString notAStoreText(const StoreLocation &location)
{
    return QStringLiteral("%1 не является хранилищем Polvane (в нём нет таблиц учёта). Ничего не изменено.")
        .arg(location.display());
}

// A copy beside the store, named by the moment it was taken.
QString backupName(const QString &folder)
{
    // For a store copied in the same second as an earlier copy, the name gets -2, then -3 and so
    // on before ".bak", so no copy is overwritten.
    const QString base = Store::filePath(folder) + QLatin1Char('.')
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = base + QStringLiteral(".bak");
    for (int n = 2; QFileInfo::exists(name); ++n)
        name = base + QStringLiteral("-%1.bak").arg(n);
    return name;
}

} // namespace

Outcome install(const StoreLocation &location)
{
    Outcome out;
    QString error;
    if (location.engine == StoreLocation::Engine::SQLite) {
        // A folder that cannot be used stops the install before anything is opened or created.
        if (const QString problem = Store::folderAccessProblem(location.folder); !problem.isEmpty()) {
            out.message = QStringLiteral("Хранилище не создано: %1").arg(problem);
            return out;
        }
        if (QFileInfo::exists(Store::filePath(location.folder))) {
            // Whatever is there is left alone; only a store of ours is
            // reported as installed.
            auto store = Store::openFolder(location.folder, &error);
            if (!store) {
                out.message = QStringLiteral("Хранилище не создано: %1").arg(error);
                return out;
            }
            // An existing file that fails isStore is reported as foreign and left as it is.
            if (!polvane::storeschema::isStore(*store)) {
                out.message = notAStoreText(location);
                return out;
            }
            // An existing store counts as success, but changed stays false since nothing was
            // written.
            out.ok = true;
            out.message = QStringLiteral("Хранилище уже есть: %1").arg(location.display());
            return out;
        }
        if (!Store::createAt(location.folder, &error)) {
            out.message = error;
            return out;
        }
    } else {
        auto store = Store::openPostgres(location.connection, &error);
        if (!store) {
            out.message = error;
            return out;
        }
        // On PostgreSQL the presence of an account table alone counts as an existing store.
        if (store->hasTable(QStringLiteral("account"))) {
            out.ok = true;
            out.message = QStringLiteral("Хранилище уже есть: %1").arg(location.display());
            return out;
        }
        if (!polvane::storeschema::install(*store, &error)) {
            out.message = QStringLiteral("Не удалось создать структуру хранилища: %1").arg(error);
            return out;
        }
    }
    out.ok = true;
    out.changed = true;
    out.message = QStringLiteral("Создано хранилище: %1").arg(location.display());
    return out;
}

Outcome upgrade(const StoreLocation &location)
{
    Outcome out;
    QString error;
    // Opening refuses a damaged, newer, read-only or foreign file unchanged.
    auto store = Store::open(location, &error);
    if (!store) {
        out.message = error;
        return out;
    }
    if (!polvane::storeschema::isStore(*store)) {
        out.message = notAStoreText(location);
        return out;
    }
    QString problem;
    // A damaged store is refused before the copy, so neither the copy nor the upgrade runs on it.
    if (!store->quickCheck(&problem)) {
        out.message = polvane::StoreDamagedText(location, problem);
        return out;
    }
    const QStringList pending = polvane::storeschema::pendingChanges(*store);
    // No pending changes: success without a copy and with changed left false.
    if (pending.isEmpty()) {
        out.ok = true;
        out.message = QStringLiteral("БД не требует обновления.");
        return out;
    }
    QString copy;
    // Only a SQLite store is copied; for PostgreSQL copy stays empty and no copy is named in the
    // messages.
    if (location.engine == StoreLocation::Engine::SQLite) {
        copy = backupName(location.folder);
        if (!store->backupTo(copy)) {
            out.message = QStringLiteral("БД не обновлена: не удалось сделать копию хранилища %1: %2")
                              .arg(QDir::toNativeSeparators(copy), store->lastError());
            return out;
        }
    }
    if (!polvane::storeschema::upgrade(*store, &out.changes, &error)) {
        // The changes reported by a failed upgrade are dropped so the caller does not list them.
        out.changes.clear();
        out.message = QStringLiteral("БД не обновлена: %1\nХранилище осталось прежним.").arg(error);
        if (!copy.isEmpty())
            out.message += QStringLiteral(" Копия: %1").arg(QDir::toNativeSeparators(copy));
        return out;
    }
    out.ok = true;
    out.changed = true;
    out.message = QStringLiteral("БД обновлена.");
    if (!copy.isEmpty())
        out.message += QStringLiteral(" Копия прежнего хранилища: %1").arg(QDir::toNativeSeparators(copy));
    // The copy's path is returned only after a successful upgrade; on failure it appears only in
    // the message.
    out.backup = copy;
    return out;
}

Outcome relock(const StoreLocation &location, const QString &password)
{
    namespace restricted = polvane::restricted;
    Outcome out;
    QString error;
    auto store = Store::open(location, &error);
    if (!store) {
        out.message = error;
        return out;
    }
    // The lock is computed before the store is touched, so a failure here leaves the stored lock
    // unchanged.
    const auto lock = restricted::MakeLock(password);
    if (!lock) {
        out.message = QStringLiteral("Не удалось вычислить ключ пароля.");
        return out;
    }
    // The lock goes in as its text form, and Relock's error is passed on to the operator as it is.
    if (!restricted::Relock(*store, restricted::FormatLockText(*lock), &error)) {
        out.message = error;
        return out;
    }
    out.ok = true;
    out.changed = true;
    out.message = QStringLiteral("Пароль разблокировки заменен.");
    return out;
}

} // namespace migrator
