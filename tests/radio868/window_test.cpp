// The radio panel window with its real serial driver against the simulator
// program on a pseudo-terminal.

#include "links/radio868/frameradio.h"

#include "test_support.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QSettings>
#include <QProcess>
#include <QProgressBar>
#include <QSpinBox>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace polvane;
using namespace polvane::radio868;

TEST(Radio868Window, PanelOverAPseudoTerminal)
{
    const QString link = test::sandboxDir() + "/brena868";
    QProcess sim;
    sim.start(test::binaryDir() + "/bin/polvane-sim-radio868", {"--link", link});
    ASSERT_TRUE(sim.waitForReadyRead(10000)) << qPrintable(sim.readAllStandardError());
    ASSERT_TRUE(QFileInfo(link).isSymLink());

    TFormF868 form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("FormF868"));
    TFrameRadio &f = *form.FrameRadio;
    EXPECT_FALSE(f.action(PanelAction::Disconnect)->isEnabled());
    f.ComboPort->addItem(link);
    f.action(PanelAction::Connect)->trigger();
    ASSERT_TRUE(test::waitFor([&] { return f.engine().RadioReady(); }, 20000));
    f.Refresh();
    EXPECT_EQ(f.ListInfo->topLevelItem(0)->text(0), QStringLiteral("777001"));
    EXPECT_EQ(f.MemoRoute->toPlainText(), QStringLiteral("777001"));
    ASSERT_TRUE(test::waitFor([&] { return f.action(PanelAction::Find)->isEnabled(); }, 2000));

    // a search over the buttons, long enough for the simulated meters'
    // answers to arrive on a loaded machine
    form.findChild<QSpinBox *>(QStringLiteral("SpinFind"))->setValue(10);
    f.action(PanelAction::Find)->trigger();
    ASSERT_TRUE(test::waitFor([&] { return f.engine().Step() == 0 && f.ListFind->topLevelItemCount() > 0; }, 20000));
    EXPECT_GE(f.ListFind->topLevelItemCount(), 50);
    EXPECT_GT(f.ListListen->topLevelItemCount(), 0);
    // a double-click takes the meter as the target
    QTreeWidgetItem *row = f.ListFind->topLevelItem(2);
    f.ListFind->setCurrentItem(row);
    emit f.ListFind->itemDoubleClicked(row, 0);
    EXPECT_EQ(form.findChild<QSpinBox *>(QStringLiteral("SpinDestination"))->value(), row->text(0).toInt());

    // the spin boxes keep their values in the panel's own settings
    form.findChild<QSpinBox *>(QStringLiteral("SpinRadioCheck"))->setValue(7);
    EXPECT_EQ(openRadioSettings()->value(QStringLiteral("RadioCheck")).toInt(), 7);
    EXPECT_EQ(openRadioSettings()->value(QStringLiteral("Destination")).toInt(), row->text(0).toInt());

    // a picture of the panel for a person to look at, when asked for
    if (qEnvironmentVariableIsSet("POLVANE_SHOTS")) {
        form.resize(700, 900);
        for (QGroupBox *box : form.findChildren<QGroupBox *>())
            box->setChecked(true);
        form.show();
        form.grab().save(qEnvironmentVariable("POLVANE_SHOTS") + "/formf868.png");
    }
    f.action(PanelAction::Disconnect)->trigger();
    EXPECT_FALSE(f.engine().connected());
    sim.terminate();
    sim.waitForFinished(5000);
}
