#pragma once

#include "common/store/store.h"

#include <QString>

#include <gtest/gtest.h>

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

// A test run on each engine with a fresh store; the PostgreSQL case is
// skipped without a test server.
class EngineStoreTest : public ::testing::TestWithParam<TestStore::Kind>
{
protected:
    void SetUp() override
    {
        if (GetParam() == TestStore::Kind::PostgreSQL && !TestStore::postgresAvailable())
            GTEST_SKIP() << "POLVANE_TEST_PG not set";
        fixture = std::make_unique<TestStore>(GetParam());
        ASSERT_TRUE(fixture->store()) << qPrintable(fixture->error());
    }
    Store &store() { return **fixture; }
    std::unique_ptr<TestStore> fixture;
};

} // namespace polvane::test
