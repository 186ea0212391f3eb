#include "common/ui/protocolwindow.h"

#include "test_support.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using polvane::TFormProtocol;

TEST(ProtocolWindow, EmptiesPastTheLimitOnlyWhileClearingIsAllowed)
{
    TFormProtocol w;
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
