/*
 * Tests the protocol window's line buffer, its saving and its default suffix, and the lamp's state
 * colours. Lines grow past MaxLines only while clearing is disallowed; once it is allowed, the
 * next added line starts an empty buffer. A saved file holds the lines joined by newlines with a
 * final newline, and saving into a folder that does not exist fails with a message. The lamp test
 * grabs the widget and checks its painted centre pixel.
 */
#include "common/ui/lamp.h"
#include "common/ui/protocolwindow.h"

#include "test_support.h"

#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QRegularExpression>

#include <gtest/gtest.h>

using polvane::TFormProtocol;

TEST(ProtocolWindow, EmptiesPastTheLimitOnlyWhileClearingIsAllowed)
{
    TFormProtocol w;
    // Adding MaxLines + 1 lines does not empty the buffer, so it is already over the limit before
    // clearing is switched off.
    for (int i = 0; i <= TFormProtocol::MaxLines; ++i)
        w.AddLine(QString::number(i));
    EXPECT_EQ(w.LineCount(), TFormProtocol::MaxLines + 1);

    w.SetCanClear(false);
    w.AddLine(QStringLiteral("kept"));
    EXPECT_EQ(w.LineCount(), TFormProtocol::MaxLines + 2);

    w.SetCanClear(true);
    w.AddLine(QStringLiteral("first after clearing"));
    EXPECT_EQ(w.Lines(), QStringList{QStringLiteral("first after clearing")});
}

TEST(ProtocolWindow, StampsLinesAndSavesThemWhole)
{
    TFormProtocol w;
    // A stamp is the time as hh:mm:ss.zzz followed by one space. AddLine adds no stamp.
    w.AddStamped(QStringLiteral("Send: 01 02 FF"));
    w.AddLine(QStringLiteral("Прием: ответ"));
    ASSERT_EQ(w.LineCount(), 2);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} Send: 01 02 FF$"))
                    .match(w.Lines().first()).hasMatch());

    const QString path = polvane::test::sandboxDir() + QStringLiteral("/log.txt");
    ASSERT_TRUE(w.SaveTo(path));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), w.Lines().join(QLatin1Char('\n')) + QLatin1Char('\n'));

    QString error;
    EXPECT_FALSE(w.SaveTo(QStringLiteral("/nonexistent-folder/x.txt"), &error));
    EXPECT_FALSE(error.isEmpty());

    w.BtnClearClick();
    EXPECT_EQ(w.LineCount(), 0);
}

// "Сохранить" adds ".txt" only when the file name itself has no extension.
TEST(TFormProtocol, DefaultExtensionLooksAtTheFileNameOnly)
{
    // Dots in folder names do not count as an extension; only the last path part is looked at.
    const struct
    {
        const char *chosen;
        const char *saved;
    } cases[] = {
        {"/home/op/log", "/home/op/log.txt"},
        {"/home/op.ivanov/log", "/home/op.ivanov/log.txt"},
        {"/data/v1.2/exchange", "/data/v1.2/exchange.txt"},
        {"/home/op/log.txt", "/home/op/log.txt"},
        {"/home/op/log.csv", "/home/op/log.csv"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TFormProtocol::WithDefaultSuffix(QString::fromUtf8(c.chosen)), QString::fromUtf8(c.saved)) << c.chosen;
}

TEST(TLamp, StateColoursAndShapes)
{
    using polvane::DeviceState;
    const QPalette palette;
    EXPECT_EQ(polvane::StateColor(DeviceState::Off, palette), palette.color(QPalette::Button));
    EXPECT_EQ(polvane::StateColor(DeviceState::Searching, palette), QColor(0x80, 0x80, 0x80));
    EXPECT_EQ(polvane::StateColor(DeviceState::Ready, palette), QColor(0x00, 0xFF, 0x00));
    EXPECT_EQ(polvane::StateColor(DeviceState::Fault, palette), QColor(0xFF, 0x00, 0x00));

    polvane::TLamp lamp(nullptr, QSize(13, 8), polvane::TLamp::Shape::Rectangle);
    EXPECT_EQ(lamp.size(), QSize(13, 8));
    lamp.SetState(DeviceState::Ready);
    EXPECT_EQ(lamp.Color(), QColor(0x00, 0xFF, 0x00));
    const QImage image = lamp.grab().toImage();
    // (6, 4) is the centre of the 13x8 rectangle, so the fill colour is checked away from any
    // border.
    EXPECT_EQ(QColor(image.pixel(6, 4)), QColor(0x00, 0xFF, 0x00));
}
