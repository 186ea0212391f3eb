// The session window with the real serial driver and the hidden panel form,
// against the simulator program on a pseudo-terminal found among several
// ports.

#include "reader/radio868/formradio868.h"
#include "common/store/store.h"
#include "reader/run868/run868.h"
#include "reader/results/formtablefilter.h"

#include "common/ui/protocolwindow.h"
#include "links/radio868/frameradio.h"
#include "test_support.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QTreeWidget>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace polvane;

namespace {

// Session client that only counts requests for the next step; reported meter numbers are dropped.
class EndOfSession : public reader::radio868::SessionClient
{
public:
    int asks = 0;
    void AskStep868() override { ++asks; }
    void AddTo868List(quint32) override {}
};

// The run's end, as the main window gets it.
class EndOfRun : public reader::Run868Host
{
public:
    bool ended = false;
    QVector<int> TaskTags() const override { return {1, 3}; } // readings and state
    void GlobalStop() override { ended = true; }
};

} // namespace

TEST(Radio868SessionWindow, FindsTheModemAndReadsAMeter)
{
    // The simulator creates this path as a symlink to its pseudo-terminal.
    const QString link = test::sandboxDir() + "/brena";
    QProcess sim;
    sim.start(test::binaryDir() + "/bin/polvane-sim-radio868", {"--link", link, "--background", "1"});
    // Some output from the simulator means it is up. On a timeout, its error output is printed.
    ASSERT_TRUE(sim.waitForReadyRead(10000)) << qPrintable(sim.readAllStandardError());
    ASSERT_TRUE(QFileInfo(link).isSymLink());
    // a port that is there but silent comes first
    const QString other = test::sandboxDir() + "/silent";
    QProcess silent;
    silent.start(test::binaryDir() + "/bin/polvane-sim-radio868",
                 {"--link", other, "--network", test::sandboxDir() + "/missing.json"});
    // This simulator is given a network file that does not exist; the test only waits for it to
    // finish, leaving its port behind with nobody answering.
    silent.waitForFinished(5000);
    // The silent port is listed before the live one, with ';' between them, so the form has to
    // move past the silent port to find the modem.
    qputenv("POLVANE_EXTRA_PORTS", (other + ";" + link).toLocal8Bit());

    {
        reader::TFormRadio868 form;
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Радиомодем Brena(08)"));
        EXPECT_EQ(form.FormProtocol868()->windowTitle(), QStringLiteral("Протокол обмена"));
        EXPECT_EQ(form.FormF868()->windowTitle(), QStringLiteral("FormF868"));
        EXPECT_FALSE(form.FormF868()->isVisible());
        // The state colour is grey before the modem is found and green once it is ready.
        EXPECT_EQ(form.GetColorState(), QColor(0x80, 0x80, 0x80));
        ASSERT_TRUE(test::waitFor([&] { return form.Ready(); }, 30000));
        ASSERT_TRUE(test::waitFor([&] { return form.InfoValue(0) == QStringLiteral("777001"); }, 3000));
        // The third info value is the port in use; it must be the live link, not the silent one.
        ASSERT_TRUE(test::waitFor([&] { return form.InfoValue(2) == link; }, 3000));
        EXPECT_EQ(form.GetColorState(), QColor(0x00, 0xFF, 0x00));

        EndOfSession run;
        form.engine().setClient(&run);
        TTask t;
        t.type_task = 12;
        t.n_aim = 100013;
        t.password = "111111"; // the demo store's reading password
        form.engine().task = {t};
        form.engine().SetStep(11);
        // The limit is in real milliseconds here, since this test uses a real serial port and the
        // simulator program. On a timeout, the protocol is printed.
        ASSERT_TRUE(test::waitFor([&] { return run.asks == 1; }, 60000))
            << form.FormProtocol868()->Lines().join('\n').toStdString();
        ASSERT_TRUE(form.engine().task[0].ready);
        EXPECT_FALSE(form.engine().task[0].error);
        EXPECT_DOUBLE_EQ(form.engine().task[0].values[0], 1000.0);
        EXPECT_TRUE(form.FormProtocol868()->CanClear());
        EXPECT_GT(form.FormF868()->FrameRadio->engine().listenRows().size(), 0);
        // "Фильтровать" opens the table filter over the listened rows
        QTreeWidget *listen = form.FormF868()->FrameRadio->ListListen;
        ASSERT_TRUE(test::waitFor([&] { return listen->topLevelItemCount() > 0; }, 5000));
        int filterColumns = -1;
        // Called with the table filter when the filter action fires. It checks that the filter
        // works on the listen tree and, after Prepare, counts the columns it offers.
        form.runFilter = [&](reader::TFormTableFilter &filter) {
            EXPECT_EQ(filter.ListView, listen);
            filter.Prepare();
            filterColumns = filter.ComboColumn->count();
        };
        auto *listenFilter = form.FormF868()->findChild<QAction *>(QStringLiteral("ActionListenFilter"));
        ASSERT_TRUE(listenFilter);
        listenFilter->trigger();
        EXPECT_EQ(filterColumns, listen->columnCount());
        // the demo's ciphered meter with the keys the demo store gives it
        form.engine().SetSecurity(3, "DemoKeyEncrypt44", "DemoKeyAuthent44");
        // The same reading task, now sent to meter 100044 with mode 3 and those keys.
        t.n_aim = 100044;
        form.engine().task = {t};
        form.engine().SetStep(11);
        ASSERT_TRUE(test::waitFor([&] { return run.asks == 2; }, 60000))
            << form.FormProtocol868()->Lines().join('\n').toStdString();
        EXPECT_TRUE(form.engine().task[0].ready && !form.engine().task[0].error);
        EXPECT_DOUBLE_EQ(form.engine().task[0].values[0], 1000.0);

        // A run by plan over a store of the demo's meters: every tariff
        // reading and one state row of each answering meter are recorded,
        // one meter through a relay; the silent one records nothing.
        QTemporaryDir storeDir;
        QString error;
        auto store = Store::createAt(storeDir.path(), &error);
        ASSERT_TRUE(store) << error.toStdString();
        // Meters 100013, 100015, 100045 and 100060, at x = 130, 150, 450 and 600 on plan 1.
        const QList<int> points{13, 15, 45, 60};
        for (int point : points) {
            const StoreParams p{{"id", point}, {"n", 100000 + point}, {"x", 10 * point}};
            for (const char *sql :
                 {"INSERT INTO point (point_id, name) VALUES (:id, 'Лесная')",
                  "INSERT INTO account (account_id, street, house, trans_station, point_id) VALUES (:id, 'Лесная', "
                  "'1', 'ТП-1', :id)",
                  "INSERT INTO unit (unit_id, number_, type_id, possibility, passw) VALUES (:id, :n, 300, 5767168, "
                  "'111111')",
                  "INSERT INTO account_electro (account_id, unit_id) VALUES (:id, :id)",
                  "INSERT INTO clasure (plan_id, point_id, x, y) VALUES (1, :id, :x, 0)"})
                ASSERT_TRUE(store->exec(QString::fromUtf8(sql), p)) << store->lastError().toStdString();
        }
        EndOfRun host;
        reader::Run868 run868(*store, form.engine(), host);
        // Security goes back to mode 0 from the mode 3 set above before the run begins.
        form.engine().SetSecurity(0, {}, {});
        // The run becomes the session's client, so the EndOfSession counter gets no more calls.
        form.engine().setClient(&run868);
        ASSERT_TRUE(run868.StartCheck868(1));
        ASSERT_TRUE(test::waitFor([&] { return host.ended; }, 150000))
            << form.FormProtocol868()->Lines().mid(form.FormProtocol868()->Lines().size() - 40).join('\n').toStdString();
        // run868 is declared after the form, so it is destroyed first; clearing the client leaves
        // the engine no pointer to it.
        form.engine().setClient(nullptr);
        EXPECT_EQ(run868.global_868, 1); // 100015 through a relay
        const auto count = [&](const QString &sql) { return store->scalar(sql).toInt(); };
        for (int point : points) {
            SCOPED_TRACE(point);
            // Only point 60 is expected to stay silent.
            const bool answers = point != 60;
            // tariffs 0 and 1 of the simulated meters hold values, the rest 0
            EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM metering WHERE unit_id = %1").arg(point)), answers ? 2 : 0);
            EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM metering WHERE unit_id = %1 AND tariff = 0 AND w_ = 1000")
                                .arg(point)),
                      answers ? 1 : 0);
            EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM state_dlms WHERE unit_id = %1").arg(point)), answers ? 1 : 0);
        }
        // A screenshot of the shown form is saved only when the variable names a directory.
        if (qEnvironmentVariableIsSet("POLVANE_SHOTS")) {
            form.show();
            form.grab().save(qEnvironmentVariable("POLVANE_SHOTS") + "/formradio868.png");
        }
    }
    // The simulator in the background is stopped only after the form has closed its port.
    sim.terminate();
    sim.waitForFinished(5000);
}
