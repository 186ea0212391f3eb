// The modem window with its real serial driver against the simulated modem
// on a pseudo-terminal.

#include "links/modem433/formradiomodem.h"

#include "common/ui/protocolwindow.h"
#include "platform/settings.h"
#include "test_support.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using namespace polvane;

namespace {

class EndOfRun : public modem433::AskStepClient
{
public:
    explicit EndOfRun(TFormRadioModem &form) : m_form(form) {}
    std::vector<TTask> pending;
    std::vector<TTask> result;
    bool ended = false;

    void AskStep() override
    {
        if (!pending.empty()) {
            m_form.SetTasks(std::move(pending));
            pending.clear();
            return;
        }
        result = m_form.Tasks();
        ended = true;
        m_form.SetMode(19);
    }

private:
    TFormRadioModem &m_form;
};

} // namespace

TEST(ModemWindow, DrivesTheSimulatedModemOverAPseudoTerminal)
{
    const QString link = test::sandboxDir() + "/alda433";
    QProcess sim;
    sim.start(test::binaryDir() + "/bin/polvane-sim-modem433", {"--link", link});
    ASSERT_TRUE(sim.waitForReadyRead(10000)) << qPrintable(sim.readAllStandardError());
    ASSERT_TRUE(QFileInfo(link).isSymLink());
    qputenv("POLVANE_EXTRA_PORTS", link.toLocal8Bit());

    {
        TFormRadioModem form;
        EXPECT_FALSE(form.Ready());
        EXPECT_EQ(form.GetColorState(), QColor(0x80, 0x80, 0x80));
        ASSERT_TRUE(test::waitFor([&] { return form.Ready() && form.engine().Correct(); }, 60000));
        EXPECT_EQ(form.PortName(), link);
        EXPECT_EQ(form.InfoValue(0), "123456");
        EXPECT_EQ(form.InfoValue(1), "1.23");
        ASSERT_TRUE(test::waitFor([&] { return form.PortLampGreen(); }, 2000));
        EXPECT_EQ(form.InfoValue(3), link);
        EXPECT_EQ(form.InfoToolTip(3), link) << "the whole path, however the cell is cut";
        EXPECT_FALSE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
        EXPECT_EQ(form.GetColorState(), QColor(0x00, 0xFF, 0x00));

        // One meter, two tasks: its number and its readings per tariff.
        EndOfRun run(form);
        form.setClient(&run);
        TTask number;
        number.type_task = 11;
        number.n_aim = 100001;
        number.group = 1;
        number.address = 10;
        number.s_number = "100001 Велт KA.2";
        TTask readings = number;
        readings.type_task = 12;
        run.pending = {number, readings};
        int good = 0;
        QObject::connect(&form, &TFormRadioModem::frameGood, [&] { ++good; });
        form.SetMode(5);
        form.SendCommand(false);
        ASSERT_TRUE(test::waitFor([&] { return run.ended; }, 20000));
        ASSERT_EQ(run.result.size(), 2u);
        EXPECT_FALSE(run.result[0].error) << qPrintable(run.result[0].error_string);
        EXPECT_DOUBLE_EQ(run.result[1].values[1], 1000.25);
        EXPECT_GE(good, 4);
        const QStringList lines = form.FormProtocolModem()->Lines();
        EXPECT_TRUE(lines.contains("* 100001 Велт KA.2 *"));
        EXPECT_TRUE(lines.filter(" Received: ").size() > 4);

        // Back to idle polling in mode 0.
        EXPECT_TRUE(test::waitFor([&] { return form.Mode() == 0 && form.engine().Step() == 3; }, 10000));

        form.CheckOffClick(true);
        EXPECT_TRUE(form.Ready());
        EXPECT_TRUE(form.InfoValue(0).isEmpty()) << "a switched-off modem shows no number";
        EXPECT_TRUE(form.InfoValue(1).isEmpty());
        EXPECT_EQ(form.GetColorState(), form.palette().color(QPalette::Button));
        form.setClient(nullptr);
    }
    // The window keeps its switch (as 0/1, like every setting), its channel
    // and the port the modem was found on.
    EXPECT_EQ(openSettings()->value("RadioModemOff").toString(), "1");
    EXPECT_EQ(openSettings()->value("ModemPort").toString(), link);

    sim.terminate();
    EXPECT_TRUE(sim.waitForFinished(5000));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}

// The port another device keeps in its setting (the receiver's) never gets a
// byte from the modem's search, even while that device's window is off.
TEST(ModemWindow, LeavesTheReceiversPortAlone)
{
    // A recording pseudo-terminal: whatever is written to its slave end can
    // be read at the master.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString recording = QString::fromLocal8Bit(::ptsname(master));
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY); // keeps the pair alive

    const QString link = test::sandboxDir() + "/alda433-second";
    QProcess sim;
    sim.start(test::binaryDir() + "/bin/polvane-sim-modem433", {"--link", link});
    ASSERT_TRUE(sim.waitForReadyRead(10000)) << qPrintable(sim.readAllStandardError());
    // The receiver's port is listed first: without the registry it would be
    // probed first.
    qputenv("POLVANE_EXTRA_PORTS", (recording + ";" + link).toLocal8Bit());
    openSettings()->setValue("GpsPort", recording);
    openSettings()->remove("ModemPort");
    openSettings()->setValue("RadioModemOff", 0);
    {
        TFormRadioModem form;
        ASSERT_TRUE(test::waitFor([&] { return form.Ready() && form.engine().Correct(); }, 60000));
        EXPECT_EQ(form.PortName(), link);
        test::waitFor([] { return false; }, 2000); // idle polling goes on meanwhile
    }
    char buffer[256];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    EXPECT_LE(got, 0) << "the receiver's port got " << got << " bytes";

    ::close(slave);
    ::close(master);
    sim.terminate();
    EXPECT_TRUE(sim.waitForFinished(5000));
    openSettings()->remove("GpsPort");
    qunsetenv("POLVANE_EXTRA_PORTS");
}
