// Texts of states, units and date-times.
#include "dlms/decoding.h"

#include <gtest/gtest.h>

using namespace polvane::dlms;

namespace {

// Builds a 12-byte date-time: year high and low byte (2026 gives 0x07 and 0xEA), month, day, then
// a fixed day of week 7 and 10:20:30.00, the two deviation bytes given as hex, and the status byte
// last.
QByteArray moment(const char *deviation, quint8 status, int year = 2026, int month = 12, int day = 13)
{
    QByteArray v;
    v.append(char(year >> 8));
    v.append(char(year & 0xFF));
    v.append(char(month));
    v.append(char(day));
    v.append(char(7));
    v.append(char(10));
    v.append(char(20));
    v.append(char(30));
    v.append(char(0));
    // The deviation should be four hex digits so the value keeps the 12 bytes the decoders read;
    // an 11-byte value decodes to empty text further down.
    v.append(QByteArray::fromHex(deviation));
    v.append(char(status));
    return v;
}

} // namespace

TEST(Decoding, StatesAndUnits)
{
    EXPECT_EQ(FaultText(0), QStringLiteral("Ok"));
    EXPECT_EQ(FaultText(0x05), QStringLiteral("Неисправность: измеритель;ИП;"));
    EXPECT_EQ(StateText(32, 255, 0), QStringLiteral("Выключение питания"));
    EXPECT_EQ(StateText(0, 2, 0), QStringLiteral("ББ > ДДМ"));
    // State 5 of type 0 has no text, so the result is an empty string rather than a placeholder.
    EXPECT_EQ(StateText(0, 5, 0), QString());
    // 0xC8 sets three bits (0x80, 0x40 and 0x08), and the result has three lines joined by
    // newlines.
    EXPECT_EQ(StateText(32, 0xC8, 0), QStringLiteral("ДДМ не описан\nДата и время таймера не установлены\nНет связи с ДДМ"));
    EXPECT_EQ(StateText(34, 0x90, 0), QStringLiteral("Фаза C: отсутствует фаза"));
    EXPECT_EQ(StateText(0, 1, 1), QStringLiteral("Неисправность: измеритель;"));
    // 433 MHz meter types show their event flags; 61 and 62 have no display bit.
    EXPECT_EQ(StateText(58, 0x8001, 0), QStringLiteral("магнитное поле;дисплей;"));
    EXPECT_EQ(StateText(62, 0x8001, 0), QStringLiteral("магнитное поле;"));
    EXPECT_EQ(UnitName(30), QStringLiteral("Вт.ч."));
    EXPECT_EQ(UnitName(1), QString());
    EXPECT_EQ(InfluenceName(2), QStringLiteral("Магнитное поле"));
    // An unknown influence code falls back to "(?) " followed by the number.
    EXPECT_EQ(InfluenceName(9), QStringLiteral("(?) 9"));
}

TEST(Decoding, DeviationAndSummerTime)
{
    struct Case {
        const char *deviation;
        quint8 status;
        const char *text;
    };
    // The deviation is signed minutes shown in whole hours: 0xFFC4 is -60 and gives "-1", 0x00B4
    // is 180 and gives "+3", and 0x8000 means undefined. Status 0x80 takes one hour off, so +3
    // becomes +2 and -1 becomes -2.
    const Case cases[] = {
        {"ffc4", 0x00, "-1"},
        {"00b4", 0x00, "+3"},
        {"8000", 0x00, "не определен"},
        {"00b4", 0x80, "+2"},
        // summer time with a deviation of 0 is an hour behind, not +1092
        {"0000", 0x80, "-1"},
        {"ffc4", 0x80, "-2"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DeviationText(moment(c.deviation, c.status)), QString::fromUtf8(c.text)) << c.deviation;
    EXPECT_EQ(SummerTimeText(moment("0000", 0x80)), QStringLiteral("да"));
    // A value too short to hold the status byte yields empty text instead of being read past its
    // end.
    EXPECT_EQ(SummerTimeText(QByteArray(3, '\0')), QString());
    EXPECT_EQ(DeviationText(QByteArray(11, '\0')), QString());
}

TEST(Decoding, DateTimeText)
{
    const QString plain = DateTimeText(moment("0000", 0x00));
    EXPECT_TRUE(plain.endsWith(QStringLiteral("10:20:30"))) << plain.toStdString();
    EXPECT_FALSE(plain.startsWith(QStringLiteral("(?)")));
    // Status 0x01 marks the time as doubtful and adds a "(?) " prefix, while 0xFF adds none.
    EXPECT_TRUE(DateTimeText(moment("0000", 0x01)).startsWith(QStringLiteral("(?) ")));
    // With the same doubtful status, 2000-01-01 is not printed at all.
    EXPECT_EQ(DateTimeText(moment("0000", 0x01, 2000, 1, 1)), QString());
    EXPECT_FALSE(DateTimeText(moment("0000", 0xFF)).startsWith(QStringLiteral("(?)")));
    // Month 13 is out of range, so there is no text.
    EXPECT_EQ(DateTimeText(moment("0000", 0x00, 2026, 13, 1)), QString());
    EXPECT_EQ(DateTimeText(QByteArray(5, '\0')), QString());
}
