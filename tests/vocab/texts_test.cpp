/*
 * Checks the text helpers against fixed expectations: names of operations, events and commands,
 * meter and task texts, durations, versions and designations, number helpers, text filters,
 * addresses and XML escaping.
 */
#include "common/vocab/address.h"
#include "common/vocab/numbers.h"
#include "common/vocab/textfilters.h"
#include "common/vocab/texts.h"

#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace polvane;

TEST(Texts, OperationsEventsAndCommands)
{
    EXPECT_EQ(OperationName(1), QStringLiteral("запись группы-адреса"));
    EXPECT_EQ(OperationName(10), QStringLiteral("запись часового пояса"));
    // Codes without a name, including 0, come back as "(?)" followed by the code. Code 28 has a
    // name, yet it is not among the listed codes 1 to 10.
    EXPECT_EQ(OperationName(11), QStringLiteral("(?) 11"));
    EXPECT_EQ(OperationName(0), QStringLiteral("(?) 0"));
    EXPECT_EQ(OperationName(28), QStringLiteral("запрещение размыкания по магн. полю"));
    EXPECT_EQ(ListedOperationCodes(), QList<int>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    EXPECT_EQ(EventText(0, 5), QString());
    // Bits 0 and 2 give two texts, each closed by a semicolon.
    EXPECT_EQ(EventText(0b101, 5), QStringLiteral("магнитное поле;превышение тока;"));
    EXPECT_EQ(EventText(1u << 15, 5), QStringLiteral("дисплей;"));
    // A bit's text depends on the second argument: bit 15 has a text for 5 and none for 61, and
    // for 62 bits 15 and 21 together give a single text.
    EXPECT_EQ(EventText(1u << 15, 61), QString());
    EXPECT_EQ(EventText((1u << 15) | (1u << 21), 62), QStringLiteral("Переток по фазе C;"));
    EXPECT_EQ(EventText(1u << 22, 5), QString()); // bits without a text

    EXPECT_EQ(CommandName(2), QStringLiteral("hdlc"));
    EXPECT_EQ(CommandName(12), QStringLiteral("инициативный выход"));
    EXPECT_EQ(CommandName(13), QStringLiteral("(?) 13"));

    // The number is padded with zeros to six places, followed by a blank and the designation even
    // when that is empty. Longer numbers are kept whole, and the minus sign takes up a digit
    // place.
    EXPECT_EQ(MeterText(0, ""), QStringLiteral("000000 "));
    EXPECT_EQ(MeterText(1234567, "Велт 123"), QStringLiteral("1234567 Велт 123"));
    EXPECT_EQ(MeterText(-12, "X"), QStringLiteral("000-12 X"));
    // The address and the meter text are joined by a blank, and a colon and the text for code 3
    // follow.
    EXPECT_EQ(TaskText("Лесная 5 12", MeterText(4711, "Велт 123"), 3),
              QStringLiteral("Лесная 5 12 004711 Велт 123: установка времени"));
}

TEST(Numbers, DurationsVersionsDesignations)
{
    struct Case { qint64 seconds; const char *reader; const char *reporter; };
    // From one day on, the reader form puts a blank after the day mark and the reporter form puts
    // none. 3*86400+3723 is 3 days, 1 hour, 2 minutes and 3 seconds.
    const Case cases[] = {
        {0, "00:00:00", "00:00:00"},
        {86399, "23:59:59", "23:59:59"},
        {86400, "1д. 00:00:00", "1д.00:00:00"},
        {3 * 86400 + 3723, "3д. 01:02:03", "3д.01:02:03"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DurationTextReader(c.seconds), QString::fromUtf8(c.reader));
        EXPECT_EQ(DurationTextReporter(c.seconds), QString::fromUtf8(c.reporter));
    }
    // 261 is 0x0105. The high and low bytes are written in hex with a point between them, the low
    // byte always in two digits, which gives 1.05.
    EXPECT_EQ(VersionText(261), QStringLiteral("1.05"));
    EXPECT_EQ(VersionText(0x1A0B), QStringLiteral("1A.0B"));
    const struct
    {
        int version;
        const char *trimmed;
    } versionCases[] = {
        {0x0105, "1.5"}, {0x0210, "2.10"}, {0x0A10, "A.10"}, {0x1A0B, "1A.B"},
        {0x0100, "1.0"}, {0x0001, "0.1"},  {0, ""},          {-5, ""},
    };
    // The trimmed form also drops the low byte's leading zero while keeping at least one digit,
    // and it gives an empty text for 0 and for negative values.
    for (const auto &c : versionCases)
        EXPECT_EQ(VersionTextTrimmed(c.version), QString::fromUtf8(c.trimmed)) << c.version;
    // The low byte is written as two hex digits after the point and the rest in hex before it, so
    // 0x12301 gives 123.01.
    EXPECT_EQ(DesignationText(0x12301), QStringLiteral("Велт 123.01"));
    EXPECT_EQ(DesignationText(0x1234AB), QStringLiteral("Велт 1234.AB"));
    EXPECT_EQ(ZeroPad(42, 5), QStringLiteral("00042"));
    // ZeroPad never cuts a longer number.
    EXPECT_EQ(ZeroPad(1234567, 6), QStringLiteral("1234567"));
    // Each pair of decimal digits becomes one byte: 1234 gives 12 in the high byte and 34 in the
    // low.
    EXPECT_EQ(TwoDigitGroups(1234), 12 * 256 + 34);
    // These four cases fit reading the byte as signed and spreading -128..127 over 0..100: 255 is
    // -1, and 127*100/255 truncates to 49.
    EXPECT_EQ(LevelPercent(128), 0);
    EXPECT_EQ(LevelPercent(127), 100);
    EXPECT_EQ(LevelPercent(255), 49);
    EXPECT_EQ(LevelPercent(0), 50); // never negative
    // Slots 1 to 5 fill columns 1 to 5 of row 1 and slots 6 to 10 fill row 2; slot 0 gives row and
    // column 0.
    const int slotCases[][3] = {{0, 0, 0}, {1, 1, 1}, {5, 5, 1}, {6, 1, 2}, {10, 5, 2}};
    for (const auto &s : slotCases) {
        EXPECT_EQ(SlotColumn(s[0]), s[1]) << s[0];
        EXPECT_EQ(SlotRow(s[0]), s[2]) << s[0];
    }
}

TEST(TextFilters, FiltersAndAddresses)
{
    EXPECT_EQ(DigitsOnly("a1-2,3 б4"), QStringLiteral("1234"));
    // Only the start is checked: the minus and the digits come first.
    EXPECT_TRUE(NumericText("-12x3").startsWith("-123"));
    const QChar dash = QLatin1Char('-');
    // Parts are trimmed. The given separator goes before the flat and a blank goes elsewhere, and
    // a blank flat is dropped along with its separator.
    EXPECT_EQ(AddressText(" Лесная ", " 5 ", " 12 ", dash), QStringLiteral("Лесная 5-12"));
    EXPECT_EQ(AddressText("Лесная", "5", "12"), QStringLiteral("Лесная 5 12"));
    EXPECT_EQ(AddressText("Лесная", "", "12", dash), QStringLiteral("Лесная-12"));
    EXPECT_EQ(AddressText("Лесная", "5", " "), QStringLiteral("Лесная 5"));
    // An empty part goes together with its separator: no leading blank or dash.
    EXPECT_EQ(AddressText("", "777", ""), QStringLiteral("777"));
    EXPECT_EQ(AddressText("  ", "777", "3"), QStringLiteral("777 3"));
    EXPECT_EQ(AddressText("", "777", "3", dash), QStringLiteral("777-3"));
    EXPECT_EQ(AddressText("", "", "3", dash), QStringLiteral("3"));
    EXPECT_EQ(AddressText("", "", ""), QString());
}

TEST(TextFilters, XmlEscaping)
{
    const QString text = QStringLiteral("a\"b'c>d<e & f");
    // The ampersand is escaped too (first), so an escaped text is well-formed.
    EXPECT_EQ(XmlEscape(text), QStringLiteral("a&quot;b&apos;c&gt;d&lt;e &amp; f"));
    EXPECT_EQ(XmlUnescape(XmlEscape(text)), text);
    // Entity names are matched without regard to case.
    EXPECT_EQ(XmlUnescape("&QUOT;&Lt;&amp;"), QStringLiteral("\"<&"));

    // Well-formed for any text and back exactly.
    for (const QString &t : {text, QStringLiteral("&lt; стоит & как есть"), QStringLiteral("&amp;&")}) {
        const QString escaped = XmlEscape(t);
        QXmlStreamReader xml(QStringLiteral("<a>") + escaped + QStringLiteral("</a>"));
        xml.readNextStartElement();
        EXPECT_EQ(xml.readElementText(), t);
        EXPECT_FALSE(xml.hasError());
        EXPECT_EQ(XmlUnescape(escaped), t);
    }
    // Decimal and hex character references decode to the same letter, and an unknown entity stays
    // as written.
    EXPECT_EQ(XmlUnescape("&#1071;&#x42F;&bogus;"), QStringLiteral("ЯЯ&bogus;"));
}
