// The demo store generator: what a new user finds in a generated store.
#include "generator.h"

#include "test_support.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// Readings stop at the last full hour: nothing is stamped in the future.
TEST(DemoStore, ReadingsEndAtTheLastFullHour)
{
    const QString folder = QDir(polvane::test::sandboxDir()).filePath("demo");
    QString error;
    auto store = polvane::Store::createAt(folder, &error);
    ASSERT_TRUE(store) << error.toStdString();
    storegen::Options o;
    o.points = 40;
    o.days = 3;
    o.plans = 0;
    const QDate today(2026, 12, 13);
    o.lastDay = today;
    // Meters are read from 08:00 on, a few seconds apart.
    o.latest = QDateTime(today, QTime(8, 0));
    ASSERT_TRUE(storegen::fill(*store, o, nullptr, &error)) << error.toStdString();

    const auto newest = store->selectOne(
        "SELECT date_m,time_m FROM metering ORDER BY date_m DESC,time_m DESC");
    ASSERT_TRUE(newest);
    const QDate date = QDate::fromString(newest->value(0).toString().left(10), Qt::ISODate);
    const QTime time = QTime::fromString(newest->value(1).toString().left(8), QStringLiteral("HH:mm:ss"));
    EXPECT_LE(QDateTime(date, time), o.latest);
    // Yesterday is whole, today only up to the hour.
    EXPECT_EQ(store->scalar("SELECT COUNT(*) FROM metering WHERE date_m = :d", {{"d", today.addDays(-1)}}).toInt(),
              o.points * o.tariffs);
    EXPECT_LT(store->scalar("SELECT COUNT(*) FROM metering WHERE date_m = :d", {{"d", today}}).toInt(),
              o.points * o.tariffs);

    // By default the last full hour of now.
    const QDateTime hour = storegen::lastFullHour();
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_LE(hour, now);
    EXPECT_GT(hour.addSecs(3600), now);
    EXPECT_EQ(hour.time().minute(), 0);
    EXPECT_EQ(hour.time().second(), 0);
}

} // namespace
