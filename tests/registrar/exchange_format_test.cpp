/*
 * Checks the exchange format helpers without a store: fixed-position date and time text, integers
 * and decimal-comma numbers, the Windows-1251 line writer, document decoding and element walking,
 * cp866 text, and the dBase table reader. Each test feeds literal inputs and compares them with
 * literal expectations, so the expected bytes here pin the format down. The dBase tests read one
 * table built byte by byte and others from the fixture writer. They also check that damaged
 * headers are refused with a message naming the file and the fault.
 */
#include "common/store/storecursor.h"
#include "common/vocab/cp866.h"
#include "dbf_writer.h"
#include "registrar/exchange/dbf.h"
#include "registrar/exchange/xmlformat.h"

#include <QBuffer>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace registrar::exchange;

namespace {

// GetXmlTime reads two digits at fixed positions for each of day, month, year, hour, minute and
// second, and ignores the characters between them. A two-digit year maps into the 2000s, so 99
// gives 2099. Short fields, missing seconds, letters and impossible dates or hours all give a null
// QDateTime.
TEST(ExchangeFormat, TimeByFixedPositions)
{
    const struct
    {
        const char *text;
        QDateTime expected;
    } cases[] = {
        {"05.03.24 07:08:09", QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))},
        {"31.12.99 23:59:59", QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59))},
        {"05-03-24T07:08:09", QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))}, // separators are not read
        {"31.02.24 00:00:00", {}},                                         // no such day
        {"01.01.24 24:00:00", {}},
        {"1.1.24 7:08:09", {}},
        {"01.01.24 07:08", {}},
        {"", {}},
        {"aa.bb.cc dd:ee:ff", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GetXmlTime(QString::fromUtf8(c.text)), c.expected) << c.text;
    EXPECT_EQ(XmlTimeText(QDate(2024, 3, 5), QTime(7, 8, 9)), QStringLiteral("05.03.24 07:08:09"));
    // An invalid date and time still produce text: the fixed fallback shown.
    EXPECT_EQ(XmlTimeText(QDate(), QTime()), QStringLiteral("30.12.99 00:00:00"));
    // From the store's texts directly: the same as through QDate and QTime,
    // missing or impossible parts included.
    const struct
    {
        const char *date, *time;
    } stored[] = {{"2024-03-05", "07:08:09"}, {"2026-12-31", "23:59:59.999"}, {"2000-01-01", "00:00"},
                  {"2026-02-30", "12:00:00"}, {"", ""},                   {"2026-05-07", "24:00:00"},
                  {"2026-5-7", "12:00:00"},   {"1999-12-31", "1x:00:00"}};
    // XmlTimeOfStore works on the raw bytes of the store's date and time columns. Each pair must
    // give the same text as parsing it to QDate and QTime first, including fractions, missing
    // seconds and invalid parts. All sizeof t.text bytes are compared, so the buffer must hold
    // exactly the 17 characters.
    for (const auto &c : stored) {
        const XmlTime t = XmlTimeOfStore(QByteArrayView(c.date), QByteArrayView(c.time));
        EXPECT_EQ(QString::fromLatin1(t.text, sizeof t.text),
                  XmlTimeText(polvane::storetext::parseDate(c.date, int(strlen(c.date))),
                              polvane::storetext::parseTime(c.time, int(strlen(c.time)))))
            << c.date << ' ' << c.time;
    }
}

// GetXmlInt reports any text that is not a whole decimal number, empty text included, by returning
// NotInteger instead of setting a flag.
TEST(ExchangeFormat, Numbers)
{
    EXPECT_EQ(GetXmlInt(QStringLiteral("12")), 12);
    EXPECT_EQ(GetXmlInt(QStringLiteral("-3")), -3);
    EXPECT_EQ(GetXmlInt(QString()), NotInteger);
    EXPECT_EQ(GetXmlInt(QStringLiteral("1,5")), NotInteger);
    EXPECT_EQ(GetXmlInt(QStringLiteral("abc")), NotInteger);
    // GetXmlFloat takes a comma as the decimal separator. On failure, including 'nan', it returns
    // 0 and clears ok.
    bool ok = true;
    EXPECT_DOUBLE_EQ(GetXmlFloat(QStringLiteral("37,61"), &ok), 37.61);
    EXPECT_TRUE(ok);
    EXPECT_DOUBLE_EQ(GetXmlFloat(QStringLiteral("abc"), &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_DOUBLE_EQ(GetXmlFloat(QStringLiteral("nan"), &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(XmlFloatText(1234.5), QStringLiteral("1234,5"));
    EXPECT_EQ(XmlFloatText(-1), QStringLiteral("-1"));
    // Every digit a value needs to read back the same, and no exponent.
    EXPECT_EQ(XmlFloatText(1000000), QStringLiteral("1000000"));
    // XmlFloatText writes plain digits with a comma and no exponent. Tiny and huge values spell
    // out every zero, and negative zero prints as '0'.
    const struct
    {
        double value;
        const char *text;
    } exact[] = {{0.0, "0"},
                 {-0.0, "0"},
                 {1e-7, "0,0000001"},
                 {-0.001, "-0,001"},
                 {123456789.125, "123456789,125"},
                 {1.5e17, "150000000000000000"},
                 {1e22, "10000000000000000000000"},
                 {1.7976931348623157e308, nullptr}};
    for (const auto &c : exact) {
        const QString text = XmlFloatText(c.value);
        if (c.text)
            EXPECT_EQ(text, QString::fromLatin1(c.text)) << c.value;
        else // the largest number: its 17 digits and 292 zeros
            EXPECT_EQ(text, QStringLiteral("17976931348623157") + QString(292, QLatin1Char('0')));
    }
    // These values need many digits, and reading the written text back must give the identical
    // double, not just a close one.
    for (const double v : {21.166666666666668, 37.61799166666667, 0.1, 1e-7})
        EXPECT_EQ(GetXmlFloat(XmlFloatText(v)), v) << XmlFloatText(v).toStdString();
    // GetNumber keeps the stored text only when it names the same number. Leading zeros survive
    // for 123, but a text naming 124, or no text, gives the plain digits.
    EXPECT_EQ(GetNumber(123, QStringLiteral("000123")), QStringLiteral("000123"));
    EXPECT_EQ(GetNumber(123, QStringLiteral("124")), QStringLiteral("123"));
    EXPECT_EQ(GetNumber(123, QString()), QStringLiteral("123"));
}

// Writes a small document and checks every byte: CRLF line ends, one tab per depth level, entity
// escaping of the four characters, and numeric references for characters that Windows-1251 lacks.
TEST(ExchangeFormat, LineWriter)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    XmlLineWriter w(&buffer);
    w.header();
    w.start(0, QStringLiteral("message"), {{QStringLiteral("class"), QStringLiteral("Prell03")}});
    w.start(1, QStringLiteral("counter"), {{QStringLiteral("number"), QStringLiteral("'\"&<")}});
    // The final true puts a space before the start tag's closing bracket, as the expected text
    // shows.
    w.start(2, QStringLiteral("servicedata"),
            {{QStringLiteral("datetime"), QStringLiteral("01.02.24 00:00:00")}, {QStringLiteral("works"), QStringLiteral("5")}},
            true);
    w.end(2, QStringLiteral("servicedata"));
    // A line made in parts reads as one made whole.
    w.begin(2, "measure");
    w.attribute("datetime", XmlTimeOfStore("2024-02-01", "13:14:15"));
    w.attribute("tariff", qint64(2));
    w.floatAttribute("value", -0.25);
    w.attribute("note", QStringLiteral("a<Ж☺"));
    w.finish();
    w.end(2, "measure");
    w.start(1, QStringLiteral("account"), {{QStringLiteral("street"), QStringLiteral("Ледовая ☺")}});
    w.end(1, QStringLiteral("account"));
    w.end(0, QStringLiteral("message"));
    // Output stays buffered until flush, which must succeed before the buffer holds anything to
    // compare.
    ASSERT_TRUE(w.flush());
    const QByteArray expected = QByteArray("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
                                           "<message class=\"Prell03\">\r\n"
                                           "\t<counter number=\"&apos;&quot;&amp;&lt;\">\r\n"
                                           "\t\t<servicedata datetime=\"01.02.24 00:00:00\" works=\"5\" >\r\n"
                                           "\t\t</servicedata>\r\n"
                                           "\t\t<measure datetime=\"01.02.24 13:14:15\" tariff=\"2\" value=\"-0,25\" "
                                           "note=\"a&lt;\xC6&#9786;\">\r\n"
                                           "\t\t</measure>\r\n"
                                           "\t<account street=\"\xCB\xE5\xE4\xEE\xE2\xE0\xFF &#9786;\">\r\n"
                                           "\t</account>\r\n"
                                           "</message>\r\n");
    EXPECT_EQ(buffer.data(), expected);
}

// DecodeDocument takes the encoding from the XML declaration and accepts a bare '&' from older
// documents. A DTD entity, an unknown entity or a tag mismatch does not stop the decoding; it
// shows up later through NextElement as a message in error.
TEST(ExchangeFormat, DecodingAndReading)
{
    const struct
    {
        QByteArray bytes;
        QString attribute; // value of a on the root; "!" for an error
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"windows-1251\"?><m a=\"\xCB\xE5\xF1\"/>", QStringLiteral("Лес")},
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?><m a=\"\xD0\x9B\"/>", QStringLiteral("Л")},
        {"<m a=\"A & B &amp; C &#65;\"/>", QStringLiteral("A & B & C A")}, // a bare "&" of older documents
        {"<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY x \"y\">]><m a=\"&x;\"/>", QStringLiteral("!")},
        {"<m a=\"&nope;\"/>", QStringLiteral("!")},
        {"<m a=\"1\"><n></m>", QStringLiteral("!")},
    };
    for (const auto &c : cases) {
        QString text, error;
        ASSERT_TRUE(DecodeDocument(c.bytes, &text, &error)) << c.bytes.constData();
        QXmlStreamReader xml(text);
        // If the root cannot be reached, or a fault turns up while walking the rest, the result is
        // '!'. The empty loop walks to the end only to find such faults.
        QString value = QStringLiteral("!");
        if (NextElement(xml, &error)) {
            value = xml.attributes().value(QStringLiteral("a")).toString();
            while (NextElement(xml, &error)) {
            }
            if (!error.isEmpty())
                value = QStringLiteral("!");
        }
        EXPECT_EQ(value, c.attribute) << c.bytes.constData() << " " << error.toStdString();
    }
    QString text, error;
    // An encoding the decoder does not know is refused at once and is named in the message.
    EXPECT_FALSE(DecodeDocument("<?xml version=\"1.0\" encoding=\"koi8-u\"?><m/>", &text, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("koi8-u")));
    // The line of a broken document is named.
    ASSERT_TRUE(DecodeDocument("<m>\n<n>\n<o></n>\n</m>", &text, &error));
    QXmlStreamReader xml(text);
    error.clear();
    while (NextElement(xml, &error)) {
    }
    EXPECT_TRUE(error.startsWith(QStringLiteral("строка 3"))) << error.toStdString();
}

TEST(ExchangeFormat, Cp866)
{
    EXPECT_EQ(polvane::FromCp866(QByteArray("\x8B\xA5\xE1 \xF0\xAB\xAA\xA0 \xFC 1")), QStringLiteral("Лес Ёлка № 1"));
}

// Written byte by byte, so the fixture writer cannot hide a reader fault:
// dBase IV, cp866, fields STREET C(10) and NUMBER N(5,0), FLAG L(1),
// three records, the second deleted.
QByteArray handWrittenTable()
{
    // The 32-byte file header sets the version, the bytes after it, the record count, the header
    // and record lengths and the language byte; the rest stays zero.
    QByteArray h(32, '\0');
    h[0] = char(0x8B);
    h[1] = 124;
    h[2] = 5;
    h[3] = 17;
    h[4] = 3;              // records
    // 32 header bytes, three 32-byte field descriptors and the 0x0D terminator added after them
    // give 129.
    h[8] = char(32 + 3 * 32 + 1); // header length 129
    h[10] = 17;            // record length 1 + 10 + 5 + 1
    h[29] = 0x26;          // cp866
    // Each descriptor holds the name from byte 0, the type at 11, the length at 16 and the
    // decimals at 17. The lower-case 'number' checks that field lookup ignores case.
    const auto field = [](const char *name, char type, int length, int decimals) {
        QByteArray f(32, '\0');
        for (int i = 0; name[i]; ++i)
            f[i] = name[i];
        f[11] = type;
        f[16] = char(length);
        f[17] = char(decimals);
        return f;
    };
    QByteArray t = h + field("STREET", 'C', 10, 0) + field("number", 'N', 5, 0) + field("FLAG", 'L', 1, 0);
    t += char(0x0D);
    // Each record has a deletion mark, ten text bytes, five number bytes and one logical byte. The
    // second record starts with '*'. The third has a blank number and a '?' flag, and neither is a
    // value.
    t += QByteArray(" \x8B\xA5\xE1       ", 11) + QByteArray("  123", 5) + "T";
    t += QByteArray("*\x8F\xE0\xEF\xAC\xA0\xEF    ", 11) + QByteArray("    7", 5) + "F";
    t += QByteArray(" \xF0\xAB\xAA\xA0      ", 11) + QByteArray("     ", 5) + "?";
    // The 0x1A end-of-file mark follows the last record.
    t += char(0x1A);
    return t;
}

TEST(ExchangeFormat, DbfHandWritten)
{
    // The header's language byte makes the table report cp866, not Windows-1251. Text comes back
    // decoded and stripped of padding. A blank number fails integer and reads as null, and so does
    // the '?' logical.
    DbfTable table;
    ASSERT_TRUE(table.parse(handWrittenTable(), QStringLiteral("route.dbf"))) << table.error().toStdString();
    EXPECT_FALSE(table.windows1251());
    ASSERT_EQ(table.recordCount(), 3);
    const int street = table.field(QStringLiteral("Street")), number = table.field(QStringLiteral("NUMBER"));
    ASSERT_GE(street, 0);
    ASSERT_GE(number, 0);
    EXPECT_EQ(table.field(QStringLiteral("pers")), -1);
    EXPECT_FALSE(table.deleted(0));
    EXPECT_TRUE(table.deleted(1));
    EXPECT_EQ(table.text(0, street), QStringLiteral("Лес"));
    EXPECT_EQ(table.text(2, street), QStringLiteral("Ёлка"));
    qint64 n = 0;
    EXPECT_TRUE(table.integer(0, number, &n));
    EXPECT_EQ(n, 123);
    EXPECT_FALSE(table.integer(2, number, &n));
    EXPECT_TRUE(table.value(2, number).isNull());
    EXPECT_EQ(table.value(0, 2), QVariant(true));
    EXPECT_TRUE(table.value(2, 2).isNull());
}

// Each case expects parse to refuse the table with a message that starts with the table name and
// names the fault. The cases are a header cut short, a wrong version byte, a claimed 9 records the
// data cannot hold, and a record length of 5 below the 16 bytes the fields need. The last two are
// a header length of 255 and data cut by 10 bytes so three records no longer fit.
TEST(ExchangeFormat, DbfLyingHeaders)
{
    const QByteArray good = handWrittenTable();
    const auto with = [&](int at, char v) {
        QByteArray b = good;
        b[at] = v;
        return b;
    };
    const struct
    {
        QByteArray bytes;
        const char *fault;
    } cases[] = {
        {good.left(20), "нет заголовка"},
        {with(0, 0x02), "не таблица dBase"},
        {with(4, 9), "заголовок называет 9 записей"},
        {with(10, 5), "выходит за длину записи"},
        {with(8, char(0xFF)), "неверная длина заголовка"},
        {good.left(good.size() - 10), "заголовок называет 3 записей"},
    };
    for (const auto &c : cases) {
        DbfTable table;
        EXPECT_FALSE(table.parse(c.bytes, QStringLiteral("ma1.dbf")));
        EXPECT_TRUE(table.error().startsWith(QStringLiteral("Таблица ma1.dbf: "))) << table.error().toStdString();
        EXPECT_TRUE(table.error().contains(QString::fromUtf8(c.fault))) << table.error().toStdString();
    }
}

// WriteDbf takes field descriptors, record cell texts with an optional deleted flag, and a
// language byte, and with this byte the reader reports Windows-1251. A date is read from YYYYMMDD
// text, an N(10,2) cell as a double, and an empty date as null.
TEST(ExchangeFormat, DbfWrittenCp1251)
{
    using polvane::test::DbfColumn;
    const QByteArray bytes = polvane::test::WriteDbf(
        {{"PERS", 'N', 8, 0}, {"STREET", 'C', 20, 0}, {"DATE_MEAS", 'D', 8, 0}, {"MEAS_1", 'N', 10, 2}},
        {{{"42", "\xCB\xE5\xF1\xED\xE0\xFF", "20240303", "12.50"}}, {{"43", "x", "", ""}, true}}, 0x57);
    DbfTable table;
    ASSERT_TRUE(table.parse(bytes, QStringLiteral("t.dbf")));
    EXPECT_TRUE(table.windows1251());
    EXPECT_EQ(table.text(0, 1), QStringLiteral("Лесная"));
    EXPECT_EQ(table.value(0, 2), QVariant(QDate(2024, 3, 3)));
    EXPECT_DOUBLE_EQ(table.value(0, 3).toDouble(), 12.5);
    EXPECT_TRUE(table.deleted(1));
    EXPECT_TRUE(table.value(1, 2).isNull());
}

} // namespace
