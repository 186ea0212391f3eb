// The reader window: its controls, settings across a restart, damaged
// settings, and its protocol window.

#include "common/ui/protocolwindow.h"
#include "platform/portregistry.h"
#include "platform/settings.h"
#include "reader/radioreader/formradioreader.h"
#include "reader/radioreader/packet.h"
#include "test_support.h"

#include <QProcess>

#include <QCheckBox>
#include <QComboBox>

#include <gtest/gtest.h>

using namespace polvane;
using ::reader::TFormRadioReader;

// The first window shows the defaults of cleared settings and takes new choices; the second, built
// after the first is gone, must show those choices again, and the third must fall back to defaults
// on values it cannot use.
TEST(ReaderWindow, CaptionsListsAndSettingsSurviveARestart)
{
    PortRegistry::ResetForTests();
    // Cleared so every combo starts from its default and no earlier test's choice leaks in.
    openSettings()->clear();
    // Switched off so the test never touches a port.
    openSettings()->setValue("RadioReaderOff", 1);
    {
        // Kept in its own block so the settings below are read only after this window has been
        // destroyed.
        TFormRadioReader w;
        EXPECT_EQ(w.windowTitle(), "Радиоридер Alda");
        EXPECT_EQ(w.FormProtocolReader->windowTitle(), "Протокол обмена");
        EXPECT_EQ(w.ComboShift->count(), 128);
        EXPECT_EQ(w.ComboFilter->count(), 8);
        EXPECT_EQ(w.ComboFilter->currentIndex(), 0);
        EXPECT_EQ(w.ComboVelo->currentIndex(), 2);
        EXPECT_EQ(w.ComboShift->currentIndex(), 0);
        EXPECT_EQ(w.ComboReader->currentIndex(), 2);
        EXPECT_FALSE(w.Ready());
        EXPECT_TRUE(w.CheckOff->isChecked());
        w.ComboFilter->setCurrentIndex(5);
        w.ComboShift->setCurrentIndex(65);
        w.ComboReader->setCurrentIndex(1);
        // The shift combo's index goes to the link unchanged: index 65 gives shift 65.
        EXPECT_EQ(w.link().Settings().shift, 65);
    }
    const auto s = openSettings();
    EXPECT_EQ(s->value("RadioFilter").toInt(), 5);
    EXPECT_EQ(s->value("RadioShift").toInt(), 65);
    EXPECT_EQ(s->value("RadioReader").toInt(), 1);
    {
        TFormRadioReader w;
        EXPECT_EQ(w.ComboFilter->currentIndex(), 5);
        EXPECT_EQ(w.ComboShift->currentIndex(), 65);
        EXPECT_EQ(w.ComboReader->currentIndex(), 1);
        EXPECT_TRUE(w.CheckOff->isChecked());
    }
    // Damaged values take their defaults.
    s->setValue("RadioFilter", 9);
    // Each value is out of reach: filter 9 has no entry among the 8, "x" is not a number, shift
    // 300 is past the 128 entries, and reader -1 is below zero.
    s->setValue("RadioVelo", "x");
    s->setValue("RadioShift", 300);
    s->setValue("RadioReader", -1);
    // Synced so the next window reads the damaged values.
    s->sync();
    TFormRadioReader w;
    EXPECT_EQ(w.ComboFilter->currentIndex(), 0);
    EXPECT_EQ(w.ComboVelo->currentIndex(), 2);
    EXPECT_EQ(w.ComboShift->currentIndex(), 0);
    EXPECT_EQ(w.ComboReader->currentIndex(), 2);
}

namespace {

// Stands in for both the unit and the link's client. It keeps the number of every frame that
// decodes and drops the rest.
struct Heard : ::reader::ReaderUnit, polvane::reader::ReaderLinkClient
{
    QList<quint32> numbers;
    bool Ready() const override { return true; }
    void SetMode(int) override {}
    void SendCommand(bool) override {}
    void ResetModeCounter() override {}
    void RadioPacket(const QByteArray &frame) override
    {
        polvane::reader::BroadcastPacket p;
        if (polvane::reader::DecodePacket(frame, &p))
            numbers << p.number;
    }
};

} // namespace

TEST(ReaderWindow, ListensToTheSimulatedUnitOverAPseudoTerminal)
{
    PortRegistry::ResetForTests();
    openSettings()->clear();
    const QString link = polvane::test::sandboxDir() + "/reader433";
    QProcess sim;
    sim.start(polvane::test::binaryDir() + "/bin/polvane-sim-reader", {"--link", link, "--interval", "150"});
    // Waits for the simulator's first output, so the link exists before the window looks for
    // ports.
    ASSERT_TRUE(sim.waitForReadyRead(10000)) << qPrintable(sim.readAllStandardError());
    // Puts the simulator's link among the ports the window may try.
    qputenv("POLVANE_EXTRA_PORTS", link.toLocal8Bit());
    {
        TFormRadioReader w;
        Heard heard;
        w.setClient(&heard);
        // The window is ready and has filled its first info row, so the unit has answered.
        ASSERT_TRUE(polvane::test::waitFor([&] { return w.Ready() && !w.InfoValue(0).isEmpty(); }, 60000));
        ASSERT_TRUE(polvane::test::waitFor([&] { return w.PortLampGreen(); }, 5000));
        EXPECT_EQ(w.InfoValue(3), link);
        // Mode 11 is then sent as a command, which lets the unit's broadcasts through.
        w.SetMode(11);
        w.SendCommand(false);
        // The default list: every well-formed packet once per write it came
        // in; the malformed ones are dropped.
        ASSERT_TRUE(polvane::test::waitFor([&] { return heard.numbers.contains(11); }, 60000))
            << w.FormProtocolReader->Lines().join('\n').toStdString();
        // 1 comes twice and 990001 and 990002 are numbers the store does not know; the gaps are
        // the malformed packets.
        EXPECT_EQ(heard.numbers, (QList<quint32>{1, 2, 3, 1, 4, 5, 990001, 990002, 9, 10, 11}));
        EXPECT_EQ(w.InfoValue(2), "радиоридер");
        EXPECT_EQ(PortRegistry::KnownPort(TFormRadioReader::PortSetting), link);
        // Cleared first because heard is destroyed before w, being declared after it.
        w.setClient(nullptr);
    }
    sim.terminate();
    sim.waitForFinished(5000);
    qunsetenv("POLVANE_EXTRA_PORTS");
}
