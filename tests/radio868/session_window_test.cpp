// The session window with the real serial driver and the hidden panel form,
// against the simulator program on a pseudo-terminal found among several
// ports.

#include "reader/radio868/formradio868.h"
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

#include <gtest/gtest.h>

using namespace polvane;

namespace {

class EndOfSession : public reader::radio868::SessionClient
{
public:
    int asks = 0;
    void AskStep868() override { ++asks; }
    void AddTo868List(quint32) override {}
};

} // namespace

TEST(Radio868SessionWindow, FindsTheModemAndReadsAMeter)
{
    const QString link = test::sandboxDir() + "/brena";
    QProcess sim;
    sim.start(test::binaryDir() + "/bin/polvane-sim-radio868", {"--link", link, "--background", "1"});
    ASSERT_TRUE(sim.waitForReadyRead(10000)) << qPrintable(sim.readAllStandardError());
    ASSERT_TRUE(QFileInfo(link).isSymLink());
    // a port that is there but silent comes first
    const QString other = test::sandboxDir() + "/silent";
    QProcess silent;
    silent.start(test::binaryDir() + "/bin/polvane-sim-radio868",
                 {"--link", other, "--network", test::sandboxDir() + "/missing.json"});
    silent.waitForFinished(5000);
    qputenv("POLVANE_EXTRA_PORTS", (other + ";" + link).toLocal8Bit());

    {
        reader::TFormRadio868 form;
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Радиомодем Brena(08)"));
        EXPECT_EQ(form.FormProtocol868()->windowTitle(), QStringLiteral("Протокол обмена"));
        EXPECT_EQ(form.FormF868()->windowTitle(), QStringLiteral("FormF868"));
        EXPECT_FALSE(form.FormF868()->isVisible());
        EXPECT_EQ(form.GetColorState(), QColor(0x80, 0x80, 0x80));
        ASSERT_TRUE(test::waitFor([&] { return form.Ready(); }, 30000));
        ASSERT_TRUE(test::waitFor([&] { return form.InfoValue(0) == QStringLiteral("777001"); }, 3000));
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
        t.n_aim = 100044;
        form.engine().task = {t};
        form.engine().SetStep(11);
        ASSERT_TRUE(test::waitFor([&] { return run.asks == 2; }, 60000))
            << form.FormProtocol868()->Lines().join('\n').toStdString();
        EXPECT_TRUE(form.engine().task[0].ready && !form.engine().task[0].error);
        EXPECT_DOUBLE_EQ(form.engine().task[0].values[0], 1000.0);
        if (qEnvironmentVariableIsSet("POLVANE_SHOTS")) {
            form.show();
            form.grab().save(qEnvironmentVariable("POLVANE_SHOTS") + "/formradio868.png");
        }
    }
    sim.terminate();
    sim.waitForFinished(5000);
}
