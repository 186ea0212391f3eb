/*
 * Checks GPS binding of a point end to end, on SQLite only. A simulated receiver writes on a
 * pseudo-terminal, and TFormGps is given only that port to scan until it reports a correct fix.
 * TFormPoint then reads the fix through three callbacks and stores it when OK is pressed. The
 * stored coordinates are compared with the form's text values converted by StringToCoord.
 */
#include "links/gps/coord.h"
#include "links/gps/formgps.h"
#include "registrar/forms/formpoint.h"
#include "simgps.h"
#include "store_fixture.h"
#include "test_support.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace {

class GpsBindingTest : public polvane::test::DefaultStoreTest
{
};

// The simulated receiver on a pseudo-terminal, the GPS window that finds it,
// and "Привязка к GPS" storing the position it reports.
TEST_P(GpsBindingTest, OkStoresTheReceiversPosition)
{
    exec("INSERT INTO account(account_id,street,house) VALUES(1,'Лесная','5')");
    // The forms work on Store::current(), so the test store is reopened and made current.
    polvane::Store::setCurrent(polvane::Store::open(db->location()));
    ASSERT_TRUE(polvane::Store::current());

    polvane::sim::SimGpsOptions options;
    // A short report period, so that a fix arrives well within the 20-second wait below.
    options.periodMs = 200;
    polvane::sim::SimGps receiver(options);
    QString error;
    ASSERT_TRUE(receiver.Open(&error)) << error.toStdString();
    receiver.Start();
    const QStringList ports{receiver.SlavePath()};
    // The port lister returns only the simulated receiver's slave path.
    polvane::TFormGps gps(nullptr, [ports] { return ports; });
    gps.SetMessageHandler([](const QString &, const QString &, bool) {});
    gps.SetOff(false);
    ASSERT_TRUE(polvane::test::waitFor([&] { return gps.Correct(); }, 20000));

    registrar::TFormPoint form;
    form.SetGps({[&] { return gps.Correct(); }, [&] { return gps.Sx(); }, [&] { return gps.Sy(); }});
    form.account_id = 1;
    form.Prepare(QStringLiteral("Лесная 5"));
    // Called directly instead of waiting for the form's timer, so BtnGps is enabled from the fix
    // already present.
    form.TimerGpsTimer();
    ASSERT_TRUE(form.BtnGps->isEnabled());
    form.BtnGps->click();
    const QString sx = form.s_x, sy = form.s_y;
    ASSERT_FALSE(sx.isEmpty());
    // BtnOkClick must succeed for account 1 before its point row is read back.
    ASSERT_TRUE(form.BtnOkClick());
    const auto row = db->selectOne("SELECT x_coord,y_coord FROM point,account "
                                   "WHERE account.account_id = 1 AND point.point_id = account.point_id");
    ASSERT_TRUE(row);
    EXPECT_DOUBLE_EQ(row->value(0).toDouble(), polvane::StringToCoord(sx, true));
    EXPECT_DOUBLE_EQ(row->value(1).toDouble(), polvane::StringToCoord(sy, false));
    EXPECT_GT(row->value(0).toDouble(), 0);
    // Switches the GPS form off before it and the simulator go out of scope.
    gps.SetOff(true);
}

INSTANTIATE_TEST_SUITE_P(Engines, GpsBindingTest, ::testing::Values(polvane::test::StoreEngine::SQLite),
                         polvane::test::storeEngineName);

} // namespace
