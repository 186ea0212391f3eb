// A test run through the real modem window and serial driver against the
// simulated network on a pseudo-terminal; every finished meter is recorded
// into a store and the 433 MHz result window.

#include "common/store/store.h"
#include "links/modem433/formradiomodem.h"
#include "reader/recording/recorder.h"
#include "reader/results/formmetering.h"
#include "test_support.h"

#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using polvane::TTask;

namespace {

// One meter that TestRun serves; each field is copied into every task built for it.
struct MeterDef
{
    int number;
    quint8 address;
    int possibility;
    // Must match a unit row the test inserts (1..3) for anything to be stored; it also gives
    // account_id as 100 + unit_id and the account text "Лесная <unit_id>", which is the row key of
    // the result window.
    int unit_id;
    // Stored in s_number; the cell checks look results up under this exact text.
    QString text;
};

// Serves the meters one after another and records each at AskStep.
class TestRun : public polvane::modem433::AskStepClient
{
public:
    // Holds references only, so the form, recorder and window must outlive the run, as they do
    // inside the test's block.
    TestRun(polvane::TFormRadioModem &form, reader::Recorder &recorder, reader::TFormMetering &window)
        : m_form(form), m_recorder(recorder), m_window(window)
    {
    }

    // Meters still to serve; AskStep takes them from the front, so they are polled in list order.
    QVector<MeterDef> meters;
    // One entry per finished meter in poll order, holding the tasks as the form returned them,
    // errors included; the test reads it by index 0..2 in that order.
    QVector<std::vector<TTask>> recorded;
    bool ended = false;

    // The form calls this each time it wants the next step: first the meter just finished is
    // recorded, then the next meter is started or the run is ended.
    void AskStep() override
    {
        // False on the first call, so nothing is recorded before any meter has been handed over.
        if (m_inFlight) {
            // The tasks are read back from the form, so their results and error flags are the ones
            // the exchange filled in.
            std::vector<TTask> tasks = m_form.Tasks();
            reader::Record433(m_recorder, tasks, &m_window);
            recorded.append(tasks);
            m_inFlight = false;
        }
        // Loops so that a meter whose tasks SetTasks refuses is skipped and the next one is tried
        // within the same call.
        while (!meters.isEmpty()) {
            const MeterDef m = meters.takeFirst();
            std::vector<TTask> tasks;
            // The silent meter gets few tasks: each waits out its retries.
            const QVector<int> types = m.number == 100004 ? QVector<int>{11, 12}
                                                          : QVector<int>{11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 22, 23};
            for (const int type : types) {
                TTask t;
                t.type_task = type;
                t.n_aim = t.n_mediator = m.number;
                t.group = 1;
                t.address = t.address_mediator = m.address;
                t.possibility = m.possibility;
                // For unit_id 2 this gives account 102 and the account text "Лесная 2".
                t.account_id = 100 + m.unit_id;
                t.unit_id = m.unit_id;
                t.s_account = QStringLiteral("Лесная %1").arg(m.unit_id);
                t.s_number = m.text;
                tasks.push_back(t);
            }
            // On success only this meter is in flight; the next callback records it before another
            // one starts.
            if (m_form.SetTasks(std::move(tasks))) {
                m_inFlight = true;
                return;
            }
        }
        // Reached only once the queue is empty and no SetTasks call succeeded here; the flag
        // releases the test's wait.
        ended = true;
        m_form.SetMode(19);
    }

private:
    polvane::TFormRadioModem &m_form;
    reader::Recorder &m_recorder;
    reader::TFormMetering &m_window;
    bool m_inFlight = false;
};

// Expected numbers are written with '.', which is swapped for the system decimal point, so
// "1234.50" becomes "1234,50" under a comma locale.
QString dec(const QString &text)
{
    return QString(text).replace('.', QLocale::system().decimalPoint());
}

} // namespace

// The chain runs against a separate simulator process; the store, form, recorder and result window
// are the real ones.
TEST(ReaderEndToEnd, RecordsWhatTheSimulatedMetersAnswer)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString error;
    auto store = polvane::Store::createAt(dir.path(), &error);
    ASSERT_TRUE(store) << error.toStdString();
    // Units 1..3 get numbers 100001..100003; meter 100004 belongs to unit 4, which has no unit
    // row.
    for (int unit = 1; unit <= 3; ++unit)
        ASSERT_TRUE(store->exec("INSERT INTO unit(unit_id,number_,type_id) VALUES(:u,:n,1)",
                                {{"u", unit}, {"n", 100000 + unit}}));

    const QString link = polvane::test::sandboxDir() + "/alda433-e2e";
    QProcess sim;
    sim.start(polvane::test::binaryDir() + "/bin/polvane-sim-modem433", {"--link", link});
    // The first output of the simulator is awaited before the link is checked; its error output is
    // printed if it never writes.
    ASSERT_TRUE(sim.waitForReadyRead(10000)) << qPrintable(sim.readAllStandardError());
    ASSERT_TRUE(QFileInfo(link).isSymLink());
    // Set before the form below is built, so the form sees the link path from its construction on.
    qputenv("POLVANE_EXTRA_PORTS", link.toLocal8Bit());

    {
        // Everything in this block is destroyed before the simulator is terminated.
        polvane::TFormRadioModem form;
        // Up to 60 s for the form to report ready and its engine correct before any task is set.
        ASSERT_TRUE(polvane::test::waitFor([&] { return form.Ready() && form.engine().Correct(); }, 60000));
        reader::Recorder recorder(*store);
        ASSERT_TRUE(recorder.OpenRun());
        reader::TFormMetering window;
        window.PrepareList();
        TestRun run(form, recorder, window);
        run.meters = {{100001, 10, 0x1, 1, "100001 Велт KA.2"},
                      {100002, 11, 262401, 2, "100002 Велт KH.12"},
                      {100004, 13, 0x1, 4, "100004 Велт KA.2"}};
        // The client is attached before SetMode and SendCommand, so the first AskStep already
        // reaches the run.
        form.setClient(&run);
        form.SetMode(5);
        form.SendCommand(false);
        // The long limit covers the silent meter, whose tasks each wait out their retries.
        ASSERT_TRUE(polvane::test::waitFor([&] { return run.ended; }, 240000));
        // Detached before run goes out of scope with the block.
        form.setClient(nullptr);
        // All three meters yield an entry, the silent one included.
        ASSERT_EQ(run.recorded.size(), 3);

        // Every task of the two answering meters is recorded.
        for (int m = 0; m < 2; ++m)
            for (const TTask &t : run.recorded[m])
                EXPECT_FALSE(t.error) << m << "/" << t.type_task << ": " << t.error_string.toStdString();

        // Finds a window cell by account text, meter caption and the caption the window gives a
        // result code.
        const auto cell = [&](int unit, const QString &meter, int code) {
            return window.CellOf(QStringLiteral("Лесная %1").arg(unit), meter, window.CaptionOf(code));
        };
        const QString m1 = "100001 Велт KA.2", m2 = "100002 Велт KH.12";
        // Readings now and at the billing day.
        EXPECT_EQ(cell(1, m1, 0), dec("1234.50"));
        EXPECT_EQ(cell(1, m1, 1), dec("1000.25"));
        EXPECT_EQ(cell(1, m1, 8), dec("1200.00"));
        EXPECT_EQ(cell(1, m1, 17), "25.0");
        EXPECT_EQ(cell(1, m1, 16), "0");
        EXPECT_EQ(cell(2, m2, 3), dec("500.00"));
        // State, service values, version, powers.
        EXPECT_FALSE(cell(1, m1, 18).isEmpty());
        EXPECT_EQ(cell(1, m1, 20), QString::number(0xBEEF));
        EXPECT_EQ(cell(1, m1, 39), "2.3");
        EXPECT_EQ(cell(1, m1, 22), "70000");
        EXPECT_EQ(cell(1, m1, 27), dec("15.50"));
        EXPECT_EQ(cell(2, m2, 26), "70003"); // three-phase: displays 2 and 3
        EXPECT_EQ(cell(2, m2, 51), "1");

        // Reads the first column of the first row of a query as an integer.
        const auto count = [&](const QString &sql) { return store->scalar(sql).toInt(); };
        EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE unit_id = 1 AND tariff = 0 AND w_ = 1234.5"), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE unit_id = 1 AND tariff = 0 AND w_ = 1200"), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE unit_id = 2"), 4);
        EXPECT_EQ(count("SELECT COUNT(*) FROM state_dlms WHERE unit_id = 1"), 1);
        EXPECT_EQ(count("SELECT version FROM unit WHERE unit_id = 1"), 0x0203);
        EXPECT_EQ(count("SELECT summa FROM additional_info WHERE unit_id = 1 AND complete = false"), 0xBEEF);
        EXPECT_GE(count("SELECT works FROM additional_info WHERE unit_id = 2"), 8000); // counts on per exchange
        EXPECT_EQ(count("SELECT COUNT(*) FROM additional_info"), 2);

        // The silent meter records nothing.
        EXPECT_TRUE(std::all_of(run.recorded[2].begin(), run.recorded[2].end(), [](const TTask &t) { return t.error; }));
        EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE unit_id = 4"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM additional_info WHERE unit_id = 4"), 0);
        // Only the two answering meters get a row in the result list.
        EXPECT_EQ(window.ListMetering->topLevelItemCount(), 2);
    }
    // Runs after the block, so the form and recorder are already destroyed when the simulator
    // stops.
    sim.terminate();
    EXPECT_TRUE(sim.waitForFinished(5000));
}
