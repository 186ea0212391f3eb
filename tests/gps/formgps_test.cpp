#include "links/gps/formgps.h"

#include "common/ui/lamp.h"
#include "common/ui/protocolwindow.h"
#include "platform/settings.h"
#include "simgps.h"
#include "test_support.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace polvane;
using polvane::test::waitFor;

namespace {

// Records what would have been set; never touches this machine's clock.
class FakeClock : public gps::SystemClock
{
public:
    FakeClock(bool allowed, QDateTime *set, qint64 offsetSecs = 0)
        : m_allowed(allowed), m_set(set), m_offset(offsetSecs) {}
    QDateTime Now() const override { return QDateTime::currentDateTimeUtc().addSecs(m_offset); }
    bool CanSet(QString *reason) const override
    {
        if (!m_allowed && reason)
            *reason = QStringLiteral("У программы нет права устанавливать системное время.");
        return m_allowed;
    }
    bool Set(const QDateTime &moment, QString *) override
    {
        *m_set = moment;
        return true;
    }

private:
    bool m_allowed;
    QDateTime *m_set;
    qint64 m_offset;
};

struct Message
{
    QString caption, text;
    bool error = false;
};

QString cell(const TFormGps &form, const char *list, int column)
{
    return form.findChild<QTreeWidget *>(QLatin1String(list))->topLevelItem(0)->text(column);
}

QColor shape(const TFormGps &form, const char *name)
{
    return form.findChild<TLamp *>(QLatin1String(name))->Color();
}

void click(QCheckBox *box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
}

} // namespace

// The window against the simulated receiver over a pseudo-terminal pair.
TEST(TFormGps, FindsTheSimulatedReceiverAndFollowsIt)
{
    sim::SimGpsOptions options;
    options.periodMs = 200; // still 4800 baud; fixes come faster to keep the test short
    options.talker = "GN";
    sim::SimGps receiver(options);
    QString error;
    ASSERT_TRUE(receiver.Open(&error)) << error.toStdString();
    receiver.Start();

    // A port that is not there comes first: the search logs it and moves on.
    const QStringList ports{test::sandboxDir() + QStringLiteral("/no-such-port"), receiver.SlavePath()};
    auto form = std::make_unique<TFormGps>(nullptr, [ports] { return ports; });
    Message last;
    form->SetMessageHandler([&last](const QString &c, const QString &t, bool e) { last = {c, t, e}; });
    QDateTime clockSetTo;
    form->SetClock(std::make_unique<FakeClock>(false, &clockSetTo));
    QSignalSpy positions(form.get(), &TFormGps::PositionChanged);

    EXPECT_TRUE(form->IsOff()) << "off until the operator switches the receiver on";
    EXPECT_EQ(form->GetColorState(), form->palette().color(QPalette::Button));
    auto *checkOff = form->findChild<QCheckBox *>(QStringLiteral("CheckOff"));
    auto *btnTime = form->findChild<QPushButton *>(QStringLiteral("BtnTime"));
    EXPECT_FALSE(btnTime->isEnabled());
    form->show();
    click(checkOff);
    ASSERT_FALSE(form->IsOff());
    EXPECT_EQ(form->GetColorState(), QColor(128, 128, 128));

    ASSERT_TRUE(waitFor([&] { return form->Correct(); }, 15000));
    EXPECT_EQ(form->LinkState(), gps::GpsLink::State::Receiving);
    EXPECT_EQ(form->PortName(), receiver.SlavePath());
    EXPECT_EQ(form->GetColorState(), QColor(0, 255, 0));
    EXPECT_EQ(shape(*form, "ShapeCom"), QColor(0, 255, 0));
    EXPECT_EQ(shape(*form, "ShapeGps"), QColor(0, 255, 0));
    EXPECT_EQ(form->findChild<QLabel *>(QStringLiteral("LabelCom"))->text(), receiver.SlavePath().mid(5));
    EXPECT_TRUE(form->Sy().startsWith(QStringLiteral("+5546."))) << form->Sy().toStdString();
    EXPECT_TRUE(form->Sx().startsWith(QStringLiteral("+03737."))) << form->Sx().toStdString();
    EXPECT_TRUE(cell(*form, "ListMain", 2).startsWith(QStringLiteral("55°46'.")));
    EXPECT_FALSE(cell(*form, "ListMain", 1).isEmpty());
    EXPECT_TRUE(waitFor([&] { return cell(*form, "ListAdditional", 3) == QStringLiteral("08"); }));
    EXPECT_TRUE(cell(*form, "ListAdditional", 0).endsWith(QStringLiteral(" км/ч")));
    EXPECT_FALSE(btnTime->isEnabled()) << "a fix, but no right to set the clock";
    ASSERT_FALSE(positions.isEmpty());
    EXPECT_TRUE(positions.last().at(2).toBool());

    // The exchange log: the missing port, the arrivals (in pieces at 4800 baud)
    // and the port found.
    QTest::keyClick(form.get(), Qt::Key_P, Qt::ControlModifier);
    ASSERT_TRUE(form->FormProtocolGps()->isVisible());
    const QString log = form->FormProtocolGps()->Lines().join('\n');
    EXPECT_TRUE(log.contains(QStringLiteral("no-such-port")));
    EXPECT_TRUE(log.contains(QStringLiteral("Receive: $GNRMC,"))) << "whole sentences";
    EXPECT_TRUE(log.contains(QStringLiteral("GPS-приёмник на порту ") + receiver.SlavePath()));

    // Without the right to set the clock the button is disabled and says why.
    EXPECT_FALSE(btnTime->isEnabled());
    EXPECT_TRUE(btnTime->toolTip().contains(QStringLiteral("нет права")));
    EXPECT_FALSE(clockSetTo.isValid());

    // With it, the operator confirms the old and the new time first.
    QStringList questions;
    bool answer = false;
    form->SetQuestionHandler([&](const QString &, const QString &text) {
        questions << text;
        return answer;
    });
    form->SetClock(std::make_unique<FakeClock>(true, &clockSetTo));
    ASSERT_TRUE(btnTime->isEnabled());
    EXPECT_TRUE(btnTime->toolTip().isEmpty());
    QTest::mouseClick(btnTime, Qt::LeftButton);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains(QStringLiteral("Сейчас: ")) && questions[0].contains(QStringLiteral("Будет: ")));
    EXPECT_FALSE(clockSetTo.isValid()) << "declined";
    answer = true;
    QTest::mouseClick(btnTime, Qt::LeftButton);
    EXPECT_EQ(questions.size(), 2) << "a small correction is asked once";
    EXPECT_FALSE(last.error);
    ASSERT_TRUE(clockSetTo.isValid());
    EXPECT_LT(std::abs(clockSetTo.secsTo(QDateTime::currentDateTimeUtc())), 30);

    // A jump of more than a day is asked a second time.
    clockSetTo = QDateTime();
    questions.clear();
    form->SetClock(std::make_unique<FakeClock>(true, &clockSetTo, -3 * 24 * 3600));
    int asked = 0;
    form->SetQuestionHandler([&](const QString &, const QString &text) {
        questions << text;
        return ++asked == 1; // yes to the first, no to the second
    });
    QTest::mouseClick(btnTime, Qt::LeftButton);
    ASSERT_EQ(questions.size(), 2);
    EXPECT_TRUE(questions[1].contains(QStringLiteral("больше чем на сутки")));
    EXPECT_FALSE(clockSetTo.isValid());
    form->SetQuestionHandler([](const QString &, const QString &) { return true; });
    QTest::mouseClick(btnTime, Qt::LeftButton);
    EXPECT_TRUE(clockSetTo.isValid());

    // The receiver loses its fix: question marks, red, no clock setting.
    receiver.SetNoFix(true);
    ASSERT_TRUE(waitFor([&] { return !form->Correct(); }));
    EXPECT_EQ(form->GetColorState(), QColor(255, 0, 0));
    EXPECT_EQ(cell(*form, "ListMain", 2), QStringLiteral("?"));
    EXPECT_FALSE(btnTime->isEnabled());

    // Switched off and on again: the choice is remembered for the next start.
    click(checkOff);
    EXPECT_EQ(form->LinkState(), gps::GpsLink::State::Off);
    click(checkOff);
    form.reset();
    EXPECT_FALSE(openSettings()->value(QStringLiteral("GpsOff")).toBool());
    EXPECT_EQ(openSettings()->value(QStringLiteral("GpsOff")).toString(), QStringLiteral("0"));
    EXPECT_EQ(openSettings()->value(QStringLiteral("GpsPort")).toString(), receiver.SlavePath())
        << "the receiver's port is tried first next time";
    TFormGps again(nullptr, [] { return QStringList(); });
    EXPECT_FALSE(again.IsOff());
    EXPECT_EQ(again.LinkState(), gps::GpsLink::State::Searching);
}

// Bad checksums from the receiver: the port is never taken for a receiver.
TEST(TFormGps, BadChecksumsAreNotAReceiver)
{
    sim::SimGpsOptions options;
    options.periodMs = 100;
    options.badChecksum = true;
    sim::SimGps receiver(options);
    QString error;
    ASSERT_TRUE(receiver.Open(&error)) << error.toStdString();
    receiver.Start();
    TFormGps form(nullptr, [&receiver] { return QStringList{receiver.SlavePath()}; });
    form.SetOff(false);
    ASSERT_TRUE(waitFor([&] {
        return form.FormProtocolGps()->Lines().join('\n').contains(QStringLiteral("контрольная сумма"));
    }));
    EXPECT_EQ(form.LinkState(), gps::GpsLink::State::Searching);
    EXPECT_FALSE(form.Correct());
    form.SetOff(true);
}

// The receiver's port: 4800 baud, read only, both modem lines off.
TEST(TFormGps, PortOpensWithDtrAndRtsOff)
{
    const SerialSettings s = gps::GpsSerialDriver::PortSettings();
    EXPECT_EQ(s.baud, 4800);
    EXPECT_TRUE(s.readOnly);
    EXPECT_FALSE(s.dtr);
    EXPECT_FALSE(s.rts);
    EXPECT_FALSE(s.ninthBit);

    // A small dialog: no minimise or maximise buttons.
    TFormGps form(nullptr, [] { return QStringList(); });
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
}
