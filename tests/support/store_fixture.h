#pragma once

#include "common/store/store.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

// Readable failures for texts.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace polvane::test {

enum class StoreEngine { SQLite, PostgreSQL };

// A fresh store for a window that opens the store by itself: the default
// store folder, or (PostgreSQL) a throwaway database on the server named by
// POLVANE_TEST_PG, which the shared setting "DbConnection" then names. The
// PostgreSQL cases are skipped without that server.
class DefaultStoreTest : public ::testing::TestWithParam<StoreEngine>
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs a statement of the fixture; a failure fails the test.
    void exec(const QString &sql);

    Store *db = nullptr;

private:
    std::unique_ptr<Store> m_store;
    QString m_pgName;
};

inline auto storeEngines()
{
    return ::testing::Values(StoreEngine::SQLite, StoreEngine::PostgreSQL);
}

std::string storeEngineName(const ::testing::TestParamInfo<StoreEngine> &info);

} // namespace polvane::test
