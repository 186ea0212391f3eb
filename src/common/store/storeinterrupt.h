#pragma once

#include "common/store/store.h"

class QSqlDatabase;

namespace polvane {

// What another thread needs to stop a statement running on a connection:
// the engine's own handle (SQLite) or cancel object (PostgreSQL). Armed by
// the connection's thread once it is open; fire() may be called from any
// thread while the connection lives.
class StoreInterrupter
{
public:
    StoreInterrupter() = default;
    ~StoreInterrupter();
    StoreInterrupter(const StoreInterrupter &) = delete;
    StoreInterrupter &operator=(const StoreInterrupter &) = delete;

    void arm(const QSqlDatabase &db, StoreLocation::Engine engine);
    void fire() const;

private:
    StoreLocation::Engine m_engine = StoreLocation::Engine::SQLite;
    void *m_target = nullptr;
};

} // namespace polvane
