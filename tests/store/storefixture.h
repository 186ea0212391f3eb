#pragma once

#include "common/store/store.h"

#include <QString>

#include <memory>

namespace polvane::test {

// A fresh store with schema and catalogue for one test: a SQLite folder in
// the sandbox, or a database of its own on the PostgreSQL test server
// (POLVANE_TEST_PG), dropped again when the fixture goes.
class TestStore
{
public:
    enum class Kind { SQLite, PostgreSQL };
    explicit TestStore(Kind kind);
    ~TestStore();
    TestStore(const TestStore &) = delete;
    TestStore &operator=(const TestStore &) = delete;

    static bool postgresAvailable();

    Store *store() const { return m_store.get(); }
    Store &operator*() const { return *m_store; }
    Store *operator->() const { return m_store.get(); }
    const StoreLocation &location() const { return m_location; }
    QString error() const { return m_error; }
    void close() { m_store.reset(); }

private:
    Kind m_kind;
    StoreLocation m_location;
    QString m_dbName;
    QString m_error;
    std::unique_ptr<Store> m_store;
};

} // namespace polvane::test
