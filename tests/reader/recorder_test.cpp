// Recording of finished meters: task records made here -> rows of the store
// and cells of the result list, on both engines.

#include "common/store/storecursor.h"
#include "reader/recording/recorder.h"
#include "reader/results/formmetering.h"
#include "refuse_inserts.h"
#include "store_fixture.h"
#include "test_support.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using polvane::TTask;
using reader::Recorder;

namespace {

// Fixed clock for the recorder, so every expected date and display time below is worked out from
// 2024-03-05 14:20:00. For example, billing day 1 hour 0 gives 2024-03-01 00:00.
const QDateTime kNow(QDate(2024, 3, 5), QTime(14, 20, 0));

// One AddMetering call as the sink received it: account, meter, result code and display text.
struct Cell
{
    QString account, meter;
    int code;
    QString text;
};

// Captures what the recorder reports to the result list, so tests can check cells, journal tasks
// and store failures without a form.
class Sink : public reader::ResultSink
{
public:
    QVector<Cell> cells;
    QStringList tasks, failures;
    void AddMetering(const QString &a, const QString &m, int code, const QString &text) override
    {
        cells.append({a, m, code, text});
    }
    // Journal tasks are logged as "<meter number>:<task type>", the form the tests compare
    // against.
    void AddTask(const TTask &t) override { tasks << t.s_number + ":" + QString::number(t.type_task); }
    // Collects the error text of each task that RecordingFailed reports; the tests below expect
    // calls here only for store failures.
    void RecordingFailed(const TTask &t) override { failures << t.error_string; }
    // Returns the text of the last cell with this code, or an empty string if there is none. Later
    // cells win, so when two tasks fill the same code only the later one is seen.
    QString at(int code) const
    {
        QString last;
        for (const Cell &c : cells)
            if (c.code == code)
                last = c.text;
        return last;
    }
    bool has(int code) const
    {
        return std::any_of(cells.begin(), cells.end(), [code](const Cell &c) { return c.code == code; });
    }
};

// Expected decimals are written with '.' and converted to the system locale's decimal point,
// matching how the recorder formats number cells. For example, "1234.50" becomes "1234,50" under a
// comma locale.
QString dec(const char *text)
{
    return QString::fromLatin1(text).replace('.', QLocale::system().decimalPoint());
}

// Builds a ready task of the given type for account 10 and unit 1, which SetUp seeds. Tests pass
// another possibility mask where behaviour depends on it, such as 0x101 in the three-phase test
// and 0x4000 where a missed reading is copied aside.
TTask meter(int type, int possibility = 0x1)
{
    TTask t;
    t.type_task = type;
    t.account_id = 10;
    t.unit_id = 1;
    t.possibility = possibility;
    t.s_account = "Лесная 'Дубки' 5";
    t.s_number = "100001 Велт KA.2";
    t.ready = true;
    return t;
}

class RecorderTest : public polvane::test::DefaultStoreTest
{
protected:
    // Returns early when the engine is skipped or the base setup failed; rec then stays null and
    // the test body must not run. Otherwise units 1 and 2 are seeded.
    void SetUp() override
    {
        DefaultStoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        exec("INSERT INTO unit(unit_id,number_,type_id,possibility) VALUES(1,100001,1,1)");
        exec("INSERT INTO unit(unit_id,number_,type_id,possibility) VALUES(2,100002,1,1)");
        // The clock lambda reads the clock member through this, so assigning clock in a test moves
        // the moment of the next recording.
        rec = std::make_unique<Recorder>(*db, [this] { return clock; });
    }

    // Runs a scalar query and marks the test failed without aborting when the query itself fails,
    // printing the SQL and the store error.
    int count(const QString &sql, const polvane::StoreParams &p = {})
    {
        bool ok = false;
        const int n = db->scalar(sql, p, &ok).toInt();
        EXPECT_TRUE(ok) << sql.toStdString() << ": " << db->lastError().toStdString();
        return n;
    }
    QVariant value(const QString &sql) { return db->scalar(sql); }

    // Records a batch through the 433 path. The tasks are passed by reference because a failed
    // task gets error and error_string set on it, which some tests inspect.
    std::vector<reader::TaskOutcome> record(std::vector<TTask> &tasks)
    {
        return reader::Record433(*rec, tasks, &sink);
    }

    // Makes inserts into the table be refused with this message, to simulate a store rejecting a
    // write.
    void failInsertsInto(const QString &table) { reader::test::refuseInserts(*db, table, "запись запрещена"); }

    QDateTime clock = kNow;
    // The connection-loss test rebuilds this with its own clock.
    std::unique_ptr<Recorder> rec;
    // One sink per test, so cells accumulate over rounds inside a test, and at() shows the latest.
    Sink sink;
};

// One task of each type the 433 path supports, all for unit 1 and account 10, so they share one
// service row. Each must be recorded, and the checks below trace every task's values into journal
// rows, metering rows, cells and the service row.
TEST_P(RecorderTest, EveryTaskTypeGivesItsRowsAndCells)
{
    std::vector<TTask> tasks;
    TTask t = meter(1);
    t.group = 2;
    t.address = 7;
    tasks.push_back(t);
    t = meter(2);
    t.radio = 2; // channel 3
    tasks.push_back(t);
    t = meter(12);
    t.values[0] = 1234.5;
    t.values[1] = 0; // a reading of 0 is neither stored nor shown
    t.values[2] = 234.257;
    tasks.push_back(t);
    t = meter(13);
    t.d_t = QDateTime(QDate(2024, 3, 5), QTime(14, 20)).addSecs(-150);
    t.c_day = 1;
    t.c_hour = 0;
    t.values[8] = 1200;
    t.values[10] = 220; // billing register 10 -> tariff 2
    tasks.push_back(t);
    t = meter(14);
    t.status = 5;
    t.shift_time = -12;
    t.breaker_state = 3;
    t.period_profile = 30;
    tasks.push_back(t);
    t = meter(15);
    t.last_ddm[0] = kNow.addSecs(-900);
    tasks.push_back(t);
    t = meter(17);
    t.ddm = {70000, 1, 2, 0};
    tasks.push_back(t);
    t = meter(18);
    // 90061 s is 1 day, 1 h, 1 min and 1 s, shown as "1д. 01:01:01" in cell 19.
    t.work = 90061;
    tasks.push_back(t);
    t = meter(19);
    t.check_sum = 48879;
    tasks.push_back(t);
    t = meter(20);
    // Shown in cell 40 and stored in unit_power with type 7 as 1.234, that is divided by 1000,
    // while the service row keeps the raw 1234.
    t.power = 1234;
    tasks.push_back(t);
    t = meter(21);
    t.values[0] = 15.5;
    t.values[2] = 3.25;
    t.values[5] = 0.5;
    tasks.push_back(t);
    t = meter(22);
    // Shown as "2.3" in cell 39 and stored raw in the unit table.
    t.version = 0x0203;
    tasks.push_back(t);
    t = meter(23);
    t.values = {};
    t.values[0] = 230.5;
    t.values[1] = 5.25;
    t.values[2] = 50;
    t.values[3] = 1.5;
    tasks.push_back(t);

    const auto out = record(tasks);
    ASSERT_EQ(out.size(), tasks.size());
    // The failing task's index and reason are printed.
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_TRUE(out[i].recorded) << i << ": " << out[i].reason.toStdString();

    // Journal: channel 3 has operation 1 and param 3.
    EXPECT_EQ(count("SELECT COUNT(*) FROM task WHERE operation = 0 AND param = 519"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM task WHERE operation = 1 AND param = 3"), 1);
    // Among these tasks, only types 1 and 2 produce journal tasks reported to the sink.
    EXPECT_EQ(sink.tasks, (QStringList{"100001 Велт KA.2:1", "100001 Велт KA.2:2"}));

    // Readings now, billing readings at 2024-03-01 00:00.
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE date_m = :d", {{"d", QDate(2024, 3, 5)}}), 2);
    // Billing readings go on the billing moment. Day 1 hour 0, stepped back from 2024-03-05 14:20,
    // gives 2024-03-01. Register 10 is stored as tariff 2 and register 8 as tariff 0.
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE tariff = 2 AND w_ = 220 AND date_m = :d",
                    {{"d", QDate(2024, 3, 1)}}),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE tariff = 0 AND w_ = 1200 AND date_m = :d",
                    {{"d", QDate(2024, 3, 1)}}),
              1);
    EXPECT_EQ(sink.at(0), dec("1234.50"));
    EXPECT_FALSE(sink.has(1));
    // 234.257 is rounded to two decimals for display.
    EXPECT_EQ(sink.at(2), dec("234.26"));
    EXPECT_EQ(sink.at(8), dec("1200.00"));
    EXPECT_EQ(sink.at(10), dec("220.00"));
    EXPECT_EQ(sink.at(16), "2");
    // Cell 17 shows c_day and c_hour joined by a dot, here 1 and 0.
    EXPECT_EQ(sink.at(17), "1.0");

    // State: breaker byte 3 stored as 1.
    EXPECT_EQ(value("SELECT breaker FROM state_dlms").toInt(), 1);
    EXPECT_EQ(value("SELECT delta FROM state_dlms").toInt(), -12);
    // status stays NULL in state_dlms, although the same status 5 reaches the service row below.
    EXPECT_TRUE(value("SELECT status FROM state_dlms").isNull());
    EXPECT_EQ(sink.at(49), "-12");
    EXPECT_EQ(sink.at(51), "3");
    EXPECT_EQ(sink.at(52), "30");
    EXPECT_FALSE(sink.at(18).isEmpty());

    // Displays, operating time, checksum, power, version.
    EXPECT_EQ(sink.at(21), "05.03.2024 14:05:00");
    EXPECT_EQ(sink.at(22), "70000");
    EXPECT_FALSE(sink.has(24)); // single-phase: display 1 only
    EXPECT_EQ(sink.at(19), "1д. 01:01:01");
    EXPECT_EQ(sink.at(20), "48879");
    // Cell 40 is filled twice, first by the type 20 power and then by the type 23 values. at()
    // would see only the last, so the earlier cell is searched for directly.
    EXPECT_TRUE(std::any_of(sink.cells.begin(), sink.cells.end(),
                            [](const Cell &c) { return c.code == 40 && c.text == dec("1.234"); }));
    EXPECT_EQ(sink.at(40), dec("230.50")); // type 23 came later
    EXPECT_EQ(sink.at(39), "2.3");
    EXPECT_EQ(value("SELECT version FROM unit WHERE unit_id = 1").toInt(), 0x0203);

    // Powers: type 20 -> (7, 0, 1.234); type 21 k=0,2,5 -> (0,0),(5,0),(5,1); type 23 four values.
    EXPECT_EQ(count("SELECT COUNT(*) FROM unit_power WHERE type = 7 AND phase = 0 AND power = 1.234"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unit_power WHERE type = 0 AND phase = 0 AND power = 15.5"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unit_power WHERE type = 5 AND phase = 0 AND power = 3.25"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unit_power WHERE type = 5 AND phase = 1 AND power = 0.5"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unit_power WHERE type = 10 AND phase = 0 AND power = 1.5"), 1);
    EXPECT_EQ(sink.at(27), dec("15.50"));
    EXPECT_EQ(sink.at(32), dec("0.50"));
    EXPECT_EQ(sink.at(42), dec("50.00"));
    EXPECT_EQ(sink.at(43), dec("1.50"));

    // One open service row with every value.
    EXPECT_EQ(count("SELECT COUNT(*) FROM additional_info"), 1);
    const auto row = db->selectOne("SELECT err,c_day,c_hour,status,last_seance,ddm,works,summa,power,complete "
                                   "FROM additional_info");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value("err").toInt(), 2);
    EXPECT_EQ(row->value("c_day").toInt(), 1);
    EXPECT_EQ(row->value("c_hour").toInt(), 0);
    EXPECT_EQ(row->value("status").toInt(), 5);
    // last_seance holds minutes since display 1 time: 900 s before kNow gives 15. The three-phase
    // test below gives 2 and 3 for 120 s and 180 s.
    EXPECT_EQ(row->value("last_seance").toInt(), 15);
    EXPECT_EQ(row->value("ddm").toInt(), 70000);
    EXPECT_EQ(row->value("works").toInt(), 90061);
    EXPECT_EQ(row->value("summa").toInt(), 48879);
    EXPECT_EQ(row->value("power").toInt(), 1234);
    // The row stays open, with complete false, until OpenRun starts a new run.
    EXPECT_FALSE(row->value("complete").toBool());
}

// Possibility 0x101 selects the three-phase case: displays B and C and the phase values appear,
// which a single-phase meter skips.
TEST_P(RecorderTest, ThreePhaseMetersShowEveryDisplayAndPhase)
{
    std::vector<TTask> tasks;
    TTask t = meter(15, 0x101);
    t.last_ddm = {kNow.addSecs(-60), kNow.addSecs(-120), kNow.addSecs(-180)};
    tasks.push_back(t);
    t = meter(17, 0x101);
    t.ddm = {70001, 70002, 70003, 0};
    tasks.push_back(t);
    t = meter(23, 0x101);
    for (int k = 0; k < 7; ++k)
        t.values[size_t(k)] = 100 + k;
    tasks.push_back(t);
    record(tasks);
    // Cells 23 and 25 show displays B and C: kNow minus 120 s gives 14:18, and kNow minus 180 s
    // gives 14:17.
    EXPECT_EQ(sink.at(23), "05.03.2024 14:18:00");
    EXPECT_EQ(sink.at(25), "05.03.2024 14:17:00");
    EXPECT_EQ(sink.at(26), "70003");
    EXPECT_FALSE(sink.has(43)); // k = 3 is not a three-phase value
    // values[6] = 106 is the phase-3 value. It is shown in cell 46 and stored as type 10, phase 3.
    EXPECT_EQ(sink.at(46), dec("106.00"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM unit_power WHERE type = 10"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unit_power WHERE type = 10 AND phase = 3 AND power = 106"), 1);
    const auto row = db->selectOne("SELECT last_seance_b,last_seance_c,ddm_b,ddm_c FROM additional_info");
    ASSERT_TRUE(row);
    // Minutes since displays B and C: 120 s gives 2, 180 s gives 3.
    EXPECT_EQ(row->value(0).toInt(), 2);
    EXPECT_EQ(row->value(1).toInt(), 3);
    EXPECT_EQ(row->value(2).toInt(), 70002);
    EXPECT_EQ(row->value(3).toInt(), 70003);
}

TEST(BillingMoment, StepsBackOnTheCalendar)
{
    const QDateTime clock(QDate(2024, 3, 5), QTime(14, 20));
    // Each case gives a start moment, a billing day and hour, and the expected latest moment at or
    // before the start. From 2024-04-15, day 31 gives 2024-03-31 because April has no 31st. From
    // 2024-03-05, day 30 gives 2024-01-30 because February 2024 has no 30th. Day 0 or 32, hour -1
    // or 24, or an invalid start gives no moment.
    struct Case
    {
        QDateTime from;
        int day, hour;
        QDateTime expected; // invalid: none
    } cases[] = {
        {clock, 1, 0, QDateTime(QDate(2024, 3, 1), QTime(0, 0))},
        {clock, 5, 14, QDateTime(QDate(2024, 3, 5), QTime(14, 0))},
        {clock, 5, 15, QDateTime(QDate(2024, 2, 5), QTime(15, 0))},
        {QDateTime(QDate(2024, 4, 15), QTime(1, 0)), 31, 0, QDateTime(QDate(2024, 3, 31), QTime(0, 0))},
        {clock, 30, 23, QDateTime(QDate(2024, 1, 30), QTime(23, 0))}, // no 30 February
        {clock, 0, 0, {}},
        {clock, 32, 0, {}},
        {clock, 1, 24, {}},
        {clock, 1, -1, {}},
        {QDateTime(), 1, 0, {}},
    };
    for (const Case &c : cases) {
        const auto m = Recorder::BillingMoment(c.from, c.day, c.hour);
        EXPECT_EQ(m.has_value(), c.expected.isValid()) << c.day << "/" << c.hour;
        // The value is compared only when both sides have one; the line above already checks
        // presence.
        if (m && c.expected.isValid()) {
            EXPECT_EQ(*m, c.expected) << c.day << "/" << c.hour;
        }
    }
}

// Day 0 or hour 24 gives no billing moment. The billing reading is dropped (no cell 8, no metering
// row, cell 16 "0"), yet the task is still recorded and its c_day and c_hour still reach cell 17
// and the service row.
TEST_P(RecorderTest, AnImpossibleBillingMomentKeepsTheRestOfTheTask)
{
    for (const auto &[day, hour] : {std::pair{0, 0}, {1, 24}}) {
        std::vector<TTask> tasks;
        TTask t = meter(13);
        t.d_t = kNow;
        t.c_day = day;
        t.c_hour = hour;
        t.values[8] = 500;
        tasks.push_back(t);
        const auto out = record(tasks);
        ASSERT_TRUE(out[0].recorded);
        EXPECT_FALSE(sink.has(8));
        EXPECT_EQ(sink.at(17), QString("%1.%2").arg(day).arg(hour));
        EXPECT_EQ(sink.at(16), "0");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering"), 0);
    // The second round's hour 24 has overwritten the first in the meter's single service row.
    EXPECT_EQ(value("SELECT c_hour FROM additional_info").toInt(), 24);
    EXPECT_EQ(count("SELECT COUNT(*) FROM additional_info"), 1);
}

// Two rounds at the same clock. The reading at the same moment is not stored twice and is not an
// error, while the service row's summa takes the newer check sum, 101.
TEST_P(RecorderTest, TheSameMeterTwiceStaysRecordedWithOneOpenRow)
{
    for (int round = 0; round < 2; ++round) {
        std::vector<TTask> tasks;
        TTask t = meter(12);
        t.values[0] = 10;
        tasks.push_back(t);
        t = meter(19);
        t.check_sum = 100 + round;
        tasks.push_back(t);
        const auto out = record(tasks);
        EXPECT_TRUE(out[0].recorded) << out[0].reason.toStdString();
        EXPECT_TRUE(out[1].recorded);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering"), 1); // the same moment: the duplicate is no error
    EXPECT_EQ(count("SELECT COUNT(*) FROM additional_info"), 1);
    EXPECT_EQ(value("SELECT summa FROM additional_info").toInt(), 101);
    EXPECT_TRUE(sink.failures.isEmpty());

    // A new run: the old row closes, the meter gets a new open one.
    ASSERT_TRUE(rec->OpenRun());
    std::vector<TTask> tasks{meter(19)};
    record(tasks);
    EXPECT_EQ(count("SELECT COUNT(*) FROM additional_info"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM additional_info WHERE complete = false"), 1);
}

// A refused insert into unit_power fails only the type 20 task. Its error text is "Ошибка записи:
// " plus the store message, it goes to RecordingFailed, and neither its cell 40 nor its power
// value is kept. The meter's other tasks are recorded.
TEST_P(RecorderTest, AStoreFailureFailsOnlyItsTask)
{
    failInsertsInto("unit_power");
    std::vector<TTask> tasks;
    TTask t = meter(12);
    t.values[0] = 10;
    tasks.push_back(t);
    t = meter(20);
    t.power = 1500;
    tasks.push_back(t);
    t = meter(18);
    t.work = 60;
    tasks.push_back(t);
    const auto out = record(tasks);
    EXPECT_TRUE(out[0].recorded);
    EXPECT_FALSE(out[1].recorded);
    EXPECT_TRUE(out[2].recorded);
    EXPECT_TRUE(tasks[1].error);
    EXPECT_TRUE(tasks[1].error_string.startsWith("Ошибка записи: ")) << tasks[1].error_string.toStdString();
    EXPECT_TRUE(tasks[1].error_string.contains("запись запрещена")) << tasks[1].error_string.toStdString();
    EXPECT_EQ(sink.failures, QStringList{tasks[1].error_string});
    // The failed task leaves no cell and no service value; the others stay.
    EXPECT_FALSE(sink.has(40));
    EXPECT_EQ(sink.at(0), dec("10.00"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering"), 1);
    EXPECT_TRUE(value("SELECT power FROM additional_info").isNull());
    EXPECT_EQ(value("SELECT works FROM additional_info").toInt(), 60);
}

// When the meter's service row cannot be written, every task of that meter fails. Nothing of it
// reaches the metering table or the sink, and both failures are reported.
TEST_P(RecorderTest, AFailedServiceRowFailsTheMetersTasks)
{
    failInsertsInto("additional_info");
    std::vector<TTask> tasks;
    TTask t = meter(12);
    t.values[0] = 10;
    tasks.push_back(t);
    t = meter(19);
    tasks.push_back(t);
    const auto out = record(tasks);
    EXPECT_FALSE(out[0].recorded);
    EXPECT_FALSE(out[1].recorded);
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering"), 0);
    EXPECT_TRUE(sink.cells.isEmpty());
    EXPECT_EQ(sink.failures.size(), 2);
}

// NaN or infinity in any value fails the task with the response-data error, not a store error.
// RecordingFailed is therefore not called, and nothing is left, not even values[0] = 5, which came
// before the bad value.
TEST_P(RecorderTest, NonFiniteValuesFailTheTask)
{
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        std::vector<TTask> tasks;
        TTask t = meter(12);
        t.values[0] = 5;
        t.values[3] = bad;
        tasks.push_back(t);
        t = meter(21);
        t.values[1] = -bad;
        tasks.push_back(t);
        const auto out = record(tasks);
        EXPECT_FALSE(out[0].recorded);
        EXPECT_EQ(out[0].reason, "Ошибка: Неверные данные ответа");
        EXPECT_FALSE(out[1].recorded);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unit_power"), 0);
    EXPECT_TRUE(sink.cells.isEmpty());
    EXPECT_TRUE(sink.failures.isEmpty()); // not a store failure
}

// With possibility bit 0x4000, a task that failed with no answer copies the meter's latest stored
// reading into last_KR under today's date. That is 88.5 from 2024-03-01, not the older 77.5. The
// task's own error text becomes its reason.
TEST_P(RecorderTest, AMissedRadioMeterReadingIsCopiedAsideAndRemovedOnItsNextReading)
{
    exec("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) "
         "VALUES(10,1,'2024-02-01','10:00:00.000',0,77.5)");
    exec("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) "
         "VALUES(10,1,'2024-03-01','09:00:00.000',0,88.5)");
    std::vector<TTask> tasks{meter(12, 0x4000)};
    tasks[0].error = true;
    tasks[0].error_string = "Нет ответа";
    const auto out = record(tasks);
    EXPECT_FALSE(out[0].recorded);
    EXPECT_EQ(out[0].reason, "Нет ответа");
    const auto kr = db->selectOne("SELECT date_m,date_old,w_old FROM last_KR");
    ASSERT_TRUE(kr);
    EXPECT_EQ(kr->value(0).toDate(), kNow.date());
    EXPECT_EQ(kr->value(1).toDate(), QDate(2024, 3, 1));
    EXPECT_DOUBLE_EQ(kr->value(2).toDouble(), 88.5);

    // A meter without bit 0x4000 copies nothing.
    tasks = {meter(12, 0x1)};
    tasks[0].error = true;
    record(tasks);
    EXPECT_EQ(count("SELECT COUNT(*) FROM last_KR"), 1);

    // Ten minutes later, a successful reading on the same day removes the meter's last_KR row.
    clock = kNow.addSecs(600);
    tasks = {meter(12, 0x4000)};
    tasks[0].values[0] = 90;
    tasks[0].values[1] = 5;
    EXPECT_TRUE(record(tasks)[0].recorded);
    EXPECT_EQ(count("SELECT COUNT(*) FROM last_KR"), 0);
}

// Recorded readings clear the meter's missed readings of their days (today's
// and the billing day's) and nothing else; a task that fails after writing
// leaves what it would have cleared.
TEST_P(RecorderTest, RecordedReadingsClearOnlyTheirDaysOfLastKR)
{
    // Adds a missed reading for the unit on the given day.
    const auto missed = [this](int unit, const char *day) {
        exec(QString("INSERT INTO last_KR(account_id,unit_id,date_m,date_old,w_old) "
                     "VALUES(10,%1,'%2','2024-01-01',1)").arg(unit).arg(day));
    };
    // Unit 1 has missed readings today, on the billing day (2024-03-01 for day 1 hour 0) and on
    // 2024-02-01; unit 2 has one today. Recording unit 1 must clear only its first two.
    missed(1, "2024-03-05");
    missed(1, "2024-03-01");
    missed(1, "2024-02-01");
    missed(2, "2024-03-05");
    std::vector<TTask> tasks;
    TTask t = meter(12);
    t.values[0] = 10;
    tasks.push_back(t);
    t = meter(13);
    t.d_t = kNow;
    t.c_day = 1;
    t.c_hour = 0;
    t.values[8] = 9;
    tasks.push_back(t);
    const auto out = record(tasks);
    ASSERT_TRUE(out[0].recorded && out[1].recorded);
    EXPECT_EQ(count("SELECT COUNT(*) FROM last_KR WHERE unit_id = 1 AND date_m = '2024-02-01'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM last_KR WHERE unit_id = 2"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM last_KR"), 2);

    // Unit 2: its reading task fails on a value after its first reading.
    tasks.clear();
    t = meter(12);
    t.unit_id = 2;
    t.values[0] = 10;
    // values[1] is NaN after a valid values[0], so the task fails after its first reading. That
    // reading is not kept, and unit 2's missed reading stays.
    t.values[1] = std::numeric_limits<double>::quiet_NaN();
    tasks.push_back(t);
    EXPECT_FALSE(record(tasks)[0].recorded);
    EXPECT_EQ(count("SELECT COUNT(*) FROM last_KR WHERE unit_id = 2"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE unit_id = 2"), 0);
}

// The last of a meter's clean-up goes to the store with its commit: when the
// clean-up is refused the meter is written again and only its task fails
// (nothing of it stays, its missed reading is kept), and the next meter is
// recorded; a commit the server refuses fails the meter's task and leaves
// nothing of it.
TEST_P(RecorderTest, TheCleanUpSentWithTheCommitFailsOnlyItsMeter)
{
    // Both units get a missed reading today. Deleting unit 2's reading is refused below, so unit
    // 2's clean-up fails while unit 1's goes through.
    for (const int unit : {1, 2})
        exec(QString("INSERT INTO last_KR(account_id,unit_id,date_m,date_old,w_old) "
                     "VALUES(10,%1,'%2','2024-01-01',1)")
                 .arg(unit)
                 .arg(kNow.date().toString(Qt::ISODate)));
    reader::test::refuseInserts(*db, "last_KR", "очистка запрещена", "old.unit_id = 2", "DELETE");
    const auto readingOf = [](int unit) {
        std::vector<TTask> tasks{meter(12)};
        tasks[0].unit_id = unit;
        tasks[0].values[0] = 10;
        return tasks;
    };
    for (int turn = 0; turn < 3; ++turn) { // the store's statements are kept from the second on
        SCOPED_TRACE(turn);
        std::vector<TTask> refused = readingOf(2);
        EXPECT_FALSE(record(refused)[0].recorded);
        EXPECT_TRUE(refused[0].error_string.contains("очистка запрещена")) << refused[0].error_string.toStdString();
        EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE unit_id = 2"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM last_KR WHERE unit_id = 2"), 1);
        // No transaction may remain open after the failure, or the next meter's writes would land
        // in it.
        EXPECT_FALSE(db->inTransaction());
        clock = clock.addSecs(1);
    }
    std::vector<TTask> good = readingOf(1);
    EXPECT_TRUE(record(good)[0].recorded) << good[0].error_string.toStdString();
    EXPECT_EQ(count("SELECT COUNT(*) FROM last_KR WHERE unit_id = 1"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE unit_id = 1"), 1);

    // The commit-time check needs PostgreSQL's deferred constraint trigger, so other engines stop
    // here.
    if (db->engine() != polvane::Store::Engine::PostgreSQL)
        return;
    // A check the server makes only at the commit.
    exec("CREATE FUNCTION refuse_commit() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'фиксация запрещена'; "
         "END $$ LANGUAGE plpgsql");
    // DEFERRABLE INITIALLY DEFERRED makes the trigger fire only at commit, so every statement
    // succeeds and only the commit is refused.
    exec("CREATE CONSTRAINT TRIGGER refuse_commit AFTER INSERT ON metering DEFERRABLE INITIALLY DEFERRED "
         "FOR EACH ROW EXECUTE FUNCTION refuse_commit()");
    // Unit 1's missed reading is put back, so its survival shows that the refused commit left
    // nothing.
    exec(QString("INSERT INTO last_KR(account_id,unit_id,date_m,date_old,w_old) VALUES(10,1,'%1','2024-01-01',1)")
             .arg(kNow.date().toString(Qt::ISODate)));
    clock = clock.addSecs(1);
    std::vector<TTask> late = readingOf(1);
    EXPECT_FALSE(record(late)[0].recorded);
    EXPECT_TRUE(late[0].error_string.contains("фиксация запрещена")) << late[0].error_string.toStdString();
    // Only the reading from before remains.
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE unit_id = 1"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM last_KR WHERE unit_id = 1"), 1);
    EXPECT_FALSE(db->inTransaction());
}

// A reader's row goes to the store with its commit (one round trip on a
// server once its statements are kept there): whichever of its writes is
// refused, the meter fails with that cause and leaves nothing, its missed
// reading stays; once the store takes it again the row is recorded whole.
TEST_P(RecorderTest, AReaderRowsWritesGoWithItsCommit)
{
    const QString today = kNow.date().toString(Qt::ISODate);
    // Builds a reader row for unit 2 at the current clock, with one current value and one billing
    // value three days back. A full record writes two metering rows and one service row.
    const auto rowOf = [this] {
        reader::TFormMeteringReader::ReaderRow row;
        row.task.account_id = 10;
        row.task.unit_id = 2;
        row.task.s_account = "Лесная 'Дубки' 5";
        row.task.s_number = "100002 Тест";
        row.moment = clock;
        row.billingMoment = clock.addDays(-3);
        row.current[0] = 10;
        row.atBilling[0] = 5;
        row.works = 60;
        row.correction = row.status = row.summa = row.err = 0;
        return row;
    };
    struct Case
    {
        const char *table;
        const char *event;
    };
    // Each case refuses one of the row's writes: the reading insert, the service row insert, or
    // the clean-up delete from last_KR.
    for (const Case &c : {Case{"metering", "INSERT"}, Case{"additional_info", "INSERT"}, Case{"last_KR", "DELETE"}}) {
        SCOPED_TRACE(c.table);
        exec("DELETE FROM metering");
        exec("DELETE FROM additional_info");
        exec(QString("INSERT INTO last_KR(account_id,unit_id,date_m,date_old,w_old) VALUES(10,2,'%1','2024-01-01',1)")
                 .arg(today));
        reader::test::refuseInserts(*db, c.table, "запись запрещена", QString(), c.event);
        // Repeated turns check that a refusal leaves no open transaction and no partial row, so
        // the next attempt starts clean.
        for (int turn = 0; turn < 3; ++turn) {
            SCOPED_TRACE(turn);
            reader::TFormMeteringReader::ReaderRow row = rowOf();
            const reader::TaskOutcome out = reader::TFormMeteringReader::RecordReaderRow(*rec, row, &sink);
            EXPECT_FALSE(out.recorded);
            EXPECT_TRUE(out.reason.contains("запись запрещена")) << out.reason.toStdString();
            EXPECT_EQ(count("SELECT COUNT(*) FROM metering") + count("SELECT COUNT(*) FROM additional_info"), 0);
            EXPECT_EQ(count("SELECT COUNT(*) FROM last_KR WHERE unit_id = 2"), 1);
            EXPECT_FALSE(db->inTransaction());
            clock = clock.addSecs(1);
        }
        // The trigger from refuseInserts is named refuse; on a server, its function refuse() must
        // also be dropped.
        if (db->engine() == polvane::Store::Engine::SQLite) {
            exec("DROP TRIGGER refuse");
        } else {
            exec(QString("DROP TRIGGER refuse ON ") + c.table);
            exec("DROP FUNCTION refuse()");
        }
        reader::TFormMeteringReader::ReaderRow row = rowOf();
        const reader::TaskOutcome out = reader::TFormMeteringReader::RecordReaderRow(*rec, row, &sink);
        EXPECT_TRUE(out.recorded) << out.reason.toStdString();
        // Once the store takes writes again, the row is recorded whole and the missed reading is
        // cleared.
        EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE unit_id = 2"), 2);
        EXPECT_EQ(count("SELECT COUNT(*) FROM additional_info WHERE unit_id = 2"), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM last_KR WHERE unit_id = 2"), 0);
    }
}

// A meter's readings written in one statement (several when they are many)
// leave the rows that writing them one at a time leaves: a reading stored
// before keeps its value, one given twice is stored once, a tariff out of
// range goes in as the single-reading writer puts it, and the missed
// readings of exactly those days are cleared.
TEST_P(RecorderTest, ReadingsInOneStatementAreTheRowsOfOneEach)
{
    // Ten readings over four days (i/3 days back from 2024-03-05), with tariffs cycling 0, 1, 2
    // and values 100.5 + i. readings[4] is appended again as a duplicate, and readings[9] gets
    // tariff -1.
    std::vector<Recorder::Reading> readings;
    for (int i = 0; i < 10; ++i)
        readings.push_back({i % 3, kNow.addDays(-(i / 3)).addSecs(i), 100.5 + i});
    readings.push_back(readings[4]);
    readings[9].tariff = -1;
    const auto rowsOf = [this](int unit) {
        QStringList out;
        polvane::StoreCursor c(*db);
        EXPECT_TRUE(c.exec(QStringLiteral("SELECT date_m, time_m, tariff, w_ FROM metering WHERE unit_id = :u "
                                          "ORDER BY date_m, time_m, tariff"),
                           {{"u", unit}}));
        while (c.next())
            out << c.toString(0) + " " + c.toString(1) + " " + c.toString(2) + " " + c.toString(3);
        return out;
    };
    for (const int unit : {1, 2}) {
        // Each unit already has a row at readings[2]'s moment with tariff 2 (2 % 3) and value 1,
        // so readings[2] collides with it.
        db->exec("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) VALUES(10,:u,:d,:t,2,1)",
                 {{"u", unit}, {"d", readings[2].moment.date()}, {"t", readings[2].moment.time()}});
        // 2024-03-04 is the day of readings 3 to 5, so that missed reading must be cleared.
        // 2024-02-01 has no reading, so that one must stay.
        for (const char *day : {"2024-03-04", "2024-02-01"})
            exec(QString("INSERT INTO last_KR(account_id,unit_id,date_m,date_old,w_old) "
                         "VALUES(10,%1,'%2','2024-01-01',1)")
                     .arg(unit)
                     .arg(day));
        ASSERT_TRUE(db->transaction());
        if (unit == 1) {
            ASSERT_TRUE(rec->FixMeterings(10, unit, readings)) << rec->lastError().toStdString();
        } else {
            for (const Recorder::Reading &r : readings)
                ASSERT_TRUE(rec->FixMetering(10, unit, r.tariff, r.moment, r.value)) << rec->lastError().toStdString();
        }
        // The queued last_KR deletions are sent before the commit, then forgotten so they do not
        // carry over to the next unit.
        ASSERT_TRUE(rec->FlushCleared());
        ASSERT_TRUE(db->commit());
        rec->ForgetCleared();
    }
    const QStringList one = rowsOf(1);
    EXPECT_EQ(one.size(), 10); // ten readings, one of them given twice, one stored before
    EXPECT_EQ(one, rowsOf(2));
    // The row stored before keeps its value 1 instead of readings[2]'s 102.5.
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE unit_id = 1 AND w_ = 1"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM last_KR WHERE date_m = '2024-03-04'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM last_KR WHERE date_m = '2024-02-01'"), 2);
}

// The 868 path records each task through one MeterRecord, and Finish returns one outcome per task.
TEST_P(RecorderTest, WritersOfThe868Run)
{
    reader::MeterRecord r(*rec, &sink);
    TTask state = meter(14, 0x400000);
    state.status = 0x10;
    state.shift_time = 4;
    state.breaker_state = 1;
    state.bias = "+03:00";
    state.calendar_time = QDateTime(QDate(2024, 1, 1), QTime(0, 0));
    TTask tamper = meter(24, 0x400000);
    tamper.tampers[1] = {true, 3, 0xFFFFFFFFu, 20, QDateTime(QDate(2024, 2, 2), QTime(2, 2))};
    tamper.tampers[2] = {true, 1, 5, 5, QDateTime(QDate(2000, 1, 1), QTime(0, 0))};
    TTask config = meter(9, 0x400000);
    config.shift_time = -30;
    reader::Record868Task(r, state);
    reader::Record868Task(r, tamper);
    reader::Record868Task(r, config);
    const auto out = r.Finish();
    ASSERT_EQ(out.size(), 3u);
    for (const auto &o : out)
        EXPECT_TRUE(o.recorded) << o.reason.toStdString();
    const auto st = db->selectOne("SELECT status,breaker,bias,date_calendar,date_activation FROM state_dlms");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->value(0).toInt(), 0x10);
    EXPECT_EQ(st->value(1).toInt(), 1);
    EXPECT_EQ(st->value(2).toString(), "+03:00");
    EXPECT_EQ(st->value(3).toDate(), QDate(2024, 1, 1));
    // date_activation stays NULL; only calendar_time was given.
    EXPECT_TRUE(st->value(4).isNull());
    EXPECT_EQ(count("SELECT COUNT(*) FROM tamper"), 2);
    // For the tamper values given above, the store ends up with a NULL sec_total for type 1 and a
    // NULL date_tamper for type 2.
    EXPECT_TRUE(value("SELECT sec_total FROM tamper WHERE type_id = 1").isNull());
    EXPECT_TRUE(value("SELECT date_tamper FROM tamper WHERE type_id = 2").isNull());
    // The type 9 task's shift_time of -30 becomes a journal row with operation 8 and param -30.
    EXPECT_EQ(count("SELECT COUNT(*) FROM task WHERE operation = 8 AND param = -30"), 1);
    EXPECT_EQ(sink.at(47), "3");
    EXPECT_EQ(sink.at(53), "+03:00");
}

// FixAdditionalInfo accepts only known column names. An injected statement and an unknown name are
// refused, and the unit table survives.
TEST_P(RecorderTest, ServiceFieldsAreAFixedSet)
{
    EXPECT_TRUE(rec->FixAdditionalInfo("works", 5, 1));
    EXPECT_FALSE(rec->FixAdditionalInfo("works = 0; DROP TABLE unit; --", 5, 1));
    EXPECT_FALSE(rec->FixAdditionalInfo("kl", 5, 1));
    EXPECT_TRUE(db->hasTable("unit"));
    EXPECT_EQ(value("SELECT works FROM additional_info").toInt(), 5);
    // GetVeltType gives "Велт 123.01" for "12301" and an empty string for "KA2".
    EXPECT_EQ(Recorder::GetVeltType("KA2"), "");
    EXPECT_EQ(Recorder::GetVeltType("12301"), "Велт 123.01");
}

// Rolling back to a savepoint undoes only what came after it, so operation 2 is gone while 1 and 3
// commit.
TEST_P(RecorderTest, SavepointsUndoPartOfATransaction)
{
    ASSERT_TRUE(db->transaction());
    exec("INSERT INTO task(account_id,unit_id,operation) VALUES(1,1,1)");
    ASSERT_TRUE(db->savepoint("part"));
    exec("INSERT INTO task(account_id,unit_id,operation) VALUES(1,1,2)");
    ASSERT_TRUE(db->rollbackToSavepoint("part"));
    ASSERT_TRUE(db->savepoint("part"));
    exec("INSERT INTO task(account_id,unit_id,operation) VALUES(1,1,3)");
    ASSERT_TRUE(db->releaseSavepoint("part"));
    // Only plain names reach the statement.
    for (const char *name : {"part; DROP TABLE task", "1part", "", "part two", "точка", "a-b", "p\"q",
                             "x123456789012345678901234567890123456789012345678901234567890123"})
        EXPECT_FALSE(db->savepoint(QString::fromUtf8(name))) << name;
    // Letters, digits and underscores not led by a digit are accepted. The rejected list has a
    // leading digit, an empty name, a space, non-ASCII letters, punctuation and a 64-character
    // name.
    ASSERT_TRUE(db->savepoint("_Part_2"));
    ASSERT_TRUE(db->releaseSavepoint("_Part_2"));
    ASSERT_TRUE(db->commit());
    EXPECT_EQ(count("SELECT COUNT(*) FROM task"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM task WHERE operation = 2"), 0);
    // A savepoint outside a transaction is refused.
    EXPECT_FALSE(db->savepoint("outside"));
}

// Kills the test's own PostgreSQL backend from a second connection the first time the recorder
// reads the clock. Both tasks of that meter must fail with a write error and leave no cells, and
// the next meter must reconnect.
TEST_P(RecorderTest, AConnectionLostDuringAMeterFailsItsTasksAndTheNextMeterGoesOn)
{
    if (db->engine() != polvane::Store::Engine::PostgreSQL)
        GTEST_SKIP() << "a lost connection is a shared store's fault";
    const int pid = db->scalar("SELECT pg_backend_pid()").toInt();
    QString error;
    auto other = polvane::Store::openPostgres(db->location().connection, &error);
    ASSERT_TRUE(other) << error.toStdString();
    // The connection goes while the meter's transaction is open: at the
    // first reading's moment.
    bool kill = true;
    rec = std::make_unique<Recorder>(*db, [&] {
        if (kill) {
            kill = false;
            other->scalar("SELECT pg_terminate_backend(:p)", {{"p", pid}});
            // Waits up to 5000 ms for the backend to leave pg_stat_activity, so the recorder's
            // next statement runs after the connection is gone.
            polvane::test::waitFor(
                [&] { return other->scalar("SELECT COUNT(*) FROM pg_stat_activity WHERE pid = :p", {{"p", pid}}).toInt() == 0; },
                5000);
        }
        return clock;
    });
    std::vector<TTask> tasks{meter(12), meter(19)};
    tasks[0].values[0] = 5;
    const auto out = record(tasks);
    for (const auto &o : out) {
        EXPECT_FALSE(o.recorded);
        EXPECT_TRUE(o.reason.startsWith("Ошибка записи: ")) << o.reason.toStdString();
    }
    EXPECT_EQ(sink.failures.size(), 2);
    EXPECT_TRUE(sink.cells.isEmpty());

    // The next meter finds the store again.
    tasks = {meter(12)};
    tasks[0].unit_id = 2;
    tasks[0].values[0] = 7;
    const auto next = record(tasks);
    EXPECT_TRUE(next[0].recorded) << next[0].reason.toStdString();
    // Only the new reading is stored. additional_info stays empty because the killed meter left
    // nothing and a lone type 12 task writes no service row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM additional_info"), 0);
}

// Each RecorderTest runs once per engine from storeEngines(), named by storeEngineName.
INSTANTIATE_TEST_SUITE_P(Engines, RecorderTest, polvane::test::storeEngines(), polvane::test::storeEngineName);

} // namespace
