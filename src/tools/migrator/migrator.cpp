#include "migrator.h"

#include "common/startup/restrictedmode.h"
#include "common/store/storeschema.h"

#include <QFileInfo>

namespace migrator {

using polvane::Store;
using polvane::StoreLocation;

Outcome install(const StoreLocation &location)
{
    Outcome out;
    QString error;
    if (location.engine == StoreLocation::Engine::SQLite) {
        if (QFileInfo::exists(Store::filePath(location.folder))) {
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
    auto store = Store::open(location, &error);
    if (!store) {
        out.message = error;
        return out;
    }
    if (!polvane::storeschema::upgrade(*store, &out.changes, &error)) {
        out.message = QStringLiteral("БД не обновлена: %1").arg(error);
        return out;
    }
    out.ok = true;
    out.changed = !out.changes.isEmpty();
    out.message = out.changed ? QStringLiteral("БД обновлена.") : QStringLiteral("БД не требует обновления.");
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
    const auto lock = restricted::MakeLock(password);
    if (!lock) {
        out.message = QStringLiteral("Не удалось вычислить ключ пароля.");
        return out;
    }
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
