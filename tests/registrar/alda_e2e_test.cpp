// A whole configuration run of Registrar's real main window, its modem and
// GPS windows and their serial drivers, against the simulator programs on
// pseudo-terminals: a small generated run area whose meters partly differ
// from the store (address, clock, another password) and one silent meter.
// The differing values end up in the meters (the simulator's state file),
// and the `task` rows are exactly the acknowledged writes.

#include "generator.h"
#include "simarea.h"

#include "common/plan/planview.h"
#include "common/store/store.h"
#include "links/gps/formgps.h"
#include "links/modem433/formradiomodem.h"
#include "platform/settings.h"
#include "registrar/configrun/configrun.h"
#include "registrar/formmain.h"
#include "simprogram.h"
#include "test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace polvane;
using registrar::TFormMain;

namespace {

// The meters of a network or state file by number.
QHash<qint64, QJsonObject> metersOf(const QString &file)
{
    QFile f(file);
    QHash<qint64, QJsonObject> out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QJsonValue v : QJsonDocument::fromJson(f.readAll()).object().value("meters").toArray())
        out.insert(v.toObject().value("number").toInteger(), v.toObject());
    return out;
}

} // namespace

TEST(AldaEndToEnd, PlanRunWritesTheDifferencesAndRecordsAcknowledgedWritesOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString storeDir = dir.path() + "/Db", simDir = dir.path() + "/Sim";
    const QString stateFile = simDir + "/state.json";
    QString error;
    {
        auto store = Store::createAt(storeDir, &error);
        ASSERT_TRUE(store) << error.toStdString();
        storegen::Options o;
        // Radio, PLC only, PLC behind radio, not heard directly, silent,
        // another address, a clock ahead, another password (point 12).
        o.points = 13;
        o.days = 1;
        o.plans = 1;
        o.lastDay = QDate::currentDate().addDays(-1);
        storegen::Totals totals;
        ASSERT_TRUE(storegen::fill(*store, o, &totals, &error)) << error.toStdString();
        ASSERT_TRUE(storegen::makeRunArea(*store, o.points, simDir, &error)) << error.toStdString();
    }
    const QHash<qint64, QJsonObject> field = metersOf(simDir + "/network-config.json");
    ASSERT_FALSE(field.isEmpty());

    openSettings("Registrar")->clear(); // clears the shared entries too: first
    test::RunAreaSimulators sims;
    ASSERT_TRUE(sims.start(simDir, "network-config.json", {"--state", stateFile})) << qPrintable(sims.error);
    const auto settings = openSettings();
    settings->setValue("DbPath", storeDir);
    settings->sync();

    QStringList messages;
    TFormMain::Hooks hooks;
    hooks.lockIterations = 100000;
    hooks.message = [&](QWidget *, const QString &caption, const QString &text) { messages << caption + ": " + text; };
    hooks.warn = hooks.message;
    hooks.info = hooks.message;
    hooks.ask = [](QMessageBox::Icon, const QString &, const QString &, QMessageBox::StandardButtons) {
        return QMessageBox::Ok;
    };
    hooks.migrator = [](const StoreLocation &) { return true; };
    auto w = std::make_unique<TFormMain>(hooks);
    w->FormGps->SetQuestionHandler([](const QString &, const QString &) { return false; });
    w->FormGps->SetMessageHandler([](const QString &, const QString &, bool) {});
    w->show();
    ASSERT_TRUE(test::waitFor(
        [&] { return w->FormRadioModem->Ready() && w->FormRadioModem->engine().Correct(); }, 60000))
        << w->FormRadioModem->engine().Step();
    ASSERT_TRUE(test::waitFor([&] { return w->FormGps->Correct(); }, 30000));

    w->PlanView->ComboPlan->setCurrentIndex(w->PlanView->ComboPlan->findText("План 1"));
    w->PlanView->LoadPlanFromDb();
    ASSERT_TRUE(w->PlanView->HasPlan());
    w->CheckGroup->setChecked(true);
    w->CheckTime->setChecked(true);
    w->CheckPult->setChecked(true);
    w->CheckLimit->setChecked(true);
    const registrar::ConfigOptions options = w->TaskOptions();

    // The state tick enables the run once the modem answers; the receiver's
    // fix gives the own position, so no click is asked.
    ASSERT_TRUE(test::waitFor([&] { return w->ActionGroupAddress->isEnabled(); }, 10000));
    w->ActionGroupAddress->trigger();
    EXPECT_FALSE(w->Run->f_point);
    if (w->Run->f_point)
        w->PlanClick(Qt::LeftButton, QPoint(100, 52));
    ASSERT_EQ(w->CurrentRunState(), TFormMain::RunState::Running) << messages.join('\n').toStdString();
    ASSERT_TRUE(test::waitFor([&] { return !messages.isEmpty(); }, 480000))
        << "done " << w->Run->done.size() << ", left " << w->Run->todo.size();
    EXPECT_EQ(messages, QStringList{"Задания: Задания выполнены"});

    // Every meter of the run against what the simulated meters now hold.
    const QHash<qint64, QJsonObject> state = metersOf(stateFile);
    ASSERT_EQ(state.size(), field.size());
    const auto store = [] { return Store::current(); };
    const auto rows = store()->select(
        "SELECT unit.unit_id, unit.number_, unit.type_id, unit.possibility, unit.pult, unit.\"limit\", "
        "plm_net.l_group, plm_net.l_address FROM unit JOIN plm_net ON plm_net.unit_id = unit.unit_id "
        "JOIN account_electro ON account_electro.unit_id = unit.unit_id "
        "JOIN account ON account.account_id = account_electro.account_id "
        "JOIN clasure ON clasure.point_id = account.point_id AND clasure.plan_id = 1");
    ASSERT_TRUE(rows) << store()->lastError().toStdString();
    int written = 0, refused = 0, silent = 0;
    for (const auto &r : *rows) {
        const int unit = r.value(0).toInt();
        const qint64 number = r.value(1).toLongLong();
        SCOPED_TRACE(number);
        const auto taskRows = [&](const QString &where) {
            return store()->scalar("SELECT COUNT(*) FROM task WHERE unit_id = :u AND " + where, {{"u", unit}}).toInt();
        };
        const QJsonObject m = field.value(number);
        const bool answers = !m.isEmpty() && !m.value("silent").toBool();
        const bool passwordRight = m.value("password").toString() == "111111";
        if (!answers || !passwordRight) {
            // Nothing was acknowledged: no rows, and the meter is as it was.
            EXPECT_EQ(taskRows("1=1"), 0);
            if (!m.isEmpty()) {
                EXPECT_EQ(state.value(number).value("address"), m.value("address"));
            }
            silent += !answers;
            refused += answers;
            continue;
        }
        ++written;
        const QVector<int> types = registrar::TaskTypes(options, r.value(2).toInt(), r.value(3).toInt());
        EXPECT_EQ(taskRows("1=1"), types.size());
        const QJsonObject now = state.value(number);
        const int group = r.value(6).toInt(), address = r.value(7).toInt();
        EXPECT_EQ(taskRows("operation = 0"), 1);
        EXPECT_EQ(now.value("group").toInt(), group);
        EXPECT_EQ(now.value("address").toInt(), address);
        if (types.contains(3)) {
            EXPECT_EQ(taskRows("operation = 2"), 1);
            EXPECT_LT(std::abs(now.value("clock_offset").toInteger()), 600) << m.value("clock_offset").toInteger();
        }
        if (types.contains(4)) {
            EXPECT_EQ(store()->scalar("SELECT COUNT(*) FROM task WHERE unit_id = :u AND operation = 3 AND param = :p",
                                      {{"u", unit}, {"p", r.value(4)}}).toInt(), 1);
            EXPECT_EQ(now.value("displays").toArray().at(0).toInteger(), r.value(4).toLongLong());
        }
        if (types.contains(5)) {
            const int limit = r.value(5).toInt() == 0 ? 65535 : r.value(5).toInt();
            EXPECT_EQ(store()->scalar("SELECT COUNT(*) FROM task WHERE unit_id = :u AND operation = 4 AND param = :p",
                                      {{"u", unit}, {"p", limit}}).toInt(), 1);
            EXPECT_EQ(now.value("limit").toInt(), limit);
        }
    }
    // The area has each case at least once.
    EXPECT_GE(written, 8);
    EXPECT_EQ(silent, 1);
    EXPECT_EQ(refused, 1);
    // The differing address and clock were among the writes.
    int mendedAddresses = 0, mendedClocks = 0;
    for (auto it = field.constBegin(); it != field.constEnd(); ++it) {
        const QJsonObject now = state.value(it.key());
        const bool good = !it->value("silent").toBool() && it->value("password").toString() == "111111";
        mendedAddresses += good && now.value("address") != it->value("address");
        mendedClocks += good && it->value("clock_offset").toInteger() != 0 && now.value("clock_offset").toInteger() < 600;
    }
    EXPECT_GE(mendedAddresses, 1);
    EXPECT_GE(mendedClocks, 1);
    w->ActionStop->trigger();
    w.reset();
}
