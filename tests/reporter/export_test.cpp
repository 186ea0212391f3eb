// The readings document: structure, order, escaping and failures.
#include "common/vocab/cp1251.h"
#include "reporter/export/readingsdoc.h"
#include "reporter/export/readingstags.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace reporter;

namespace {

// Builds one list row. The caption is the street followed by " 1", and the account and counter
// tags come from the same street and meter, so rows that share both fall under one account and
// counter element. Only the type name may be varied.
ReadingsDocRow row(const QString &street, const QString &meter, const QString &when, const QString &tariff,
                   const QString &value, const QString &typeName = "Тип")
{
    // The account tag gets house "1" and an empty flat, and the counter tag a fixed third argument
    // "2", so rows differ only in street, meter and type name.
    return {street + " 1", meter, when, tariff, value, AccountTag(street, "1", ""), CounterTag(meter, typeName, "2")};
}

// One start element as the reader met it: its name and all of its attributes.
struct Element
{
    QString name;
    QXmlStreamAttributes attributes;
};

// Reads the document back through the code page and the XML reader.
QVector<Element> readBack(const QByteArray &doc, QString *error)
{
    // The bytes are decoded from the code page first and the reader gets text, so a read-back
    // checks both the code-page conversion and the XML escaping.
    QXmlStreamReader reader(polvane::FromCp1251(doc));
    QVector<Element> out;
    while (!reader.atEnd()) {
        // Only start elements are kept, in document order, so nesting shows up as the sequence of
        // names.
        if (reader.readNext() == QXmlStreamReader::StartElement)
            out.push_back({reader.name().toString(), reader.attributes()});
    }
    // The error is written only when parsing failed, so callers test the string they passed in for
    // emptiness.
    if (reader.hasError())
        *error = reader.errorString();
    return out;
}

// A fixed moment makes the header's datetime attribute exact. It is written with a two-digit year,
// as the expected bytes below show.
const QDateTime kNow(QDate(2026, 12, 13), QTime(4, 5, 6));

TEST(ReadingsDoc, EmptyListGivesThreeLines)
{
    QByteArray doc;
    QString e;
    ASSERT_TRUE(BuildReadingsDoc({}, kNow, &doc, &e));
    // With no rows the document is just the declaration, the opening message element carrying the
    // moment and the closing tag, each line ended by CR LF.
    EXPECT_EQ(doc, QByteArray("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
                              "<message class=\"Prell02\" version=\"2\" datetime=\"13.12.26 04:05:06\">\r\n"
                              "</message>\r\n"));
}

TEST(ReadingsDoc, OrderAndNesting)
{
    // The values use decimal commas, which number parsing reads under this locale. The C locale is
    // set back at the end.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // The rows are out of order. The output groups under "Вязовая 1" first, then "Лесная 1" with
    // its two readings sorted by time, then "Лесная 2 1", even though that last one shares meter
    // 000777 with the first.
    const QVector<ReadingsDocRow> rows{
        row("Лесная", "000123", "05.11.2026 10:00:00", "ночь", "12,5"),
        row("Вязовая", "000777", "05.11.2026", "1", "170"), // a group row: date only
        row("Лесная", "000123", "03.11.2026 10:00:00", "день", "1234567,891"),
        row("Лесная 2", "000777", "05.11.2026 10:00:00", "1", "3"),
    };
    QByteArray doc;
    QString e;
    ASSERT_TRUE(BuildReadingsDoc(rows, kNow, &doc, &e)) << e.toStdString();
    const auto elements = readBack(doc, &e);
    ASSERT_TRUE(e.isEmpty()) << e.toStdString();
    QStringList names, measures;
    for (const Element &el : elements) {
        names << el.name;
        if (el.name == "measure")
            measures << el.attributes.value("datetime").toString() + "|" + el.attributes.value("tariff").toString()
                            + "|" + el.attributes.value("value").toString();
    }
    EXPECT_EQ(names, (QStringList{"message", "account", "counter", "measure", "account", "counter", "measure", "measure",
                                  "account", "counter", "measure"}));
    // The date-only group row is written as midnight, every year shortens to two digits, and
    // values keep their comma text even with seven integer digits.
    EXPECT_EQ(measures, (QStringList{"05.11.26 00:00:00|1|170", "03.11.26 10:00:00|день|1234567,891",
                                     "05.11.26 10:00:00|ночь|12,5", "05.11.26 10:00:00|1|3"}));
    QLocale::setDefault(QLocale::c());
}

// The cells as the reports write them and the same moments and values in
// other shapes the list may hold give the same bytes; impossible dates fail.
TEST(ReadingsDoc, CellShapesGiveSameBytes)
{
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const QVector<ReadingsDocRow> written{row("Лесная", "000123", "05.11.2026 10:20:30", "1", "12,5"),
                                          row("Лесная", "000123", "06.11.2026", "2", "-0,25"),
                                          row("Лесная", "000123", "07.11.2026 00:00:00", "1", "170")};
    // These are the same moments and values in other shapes: padding spaces, a dot decimal,
    // minutes without seconds, a trailing zero, "170,0" for "170" and a date-only cell for
    // explicit midnight. The bytes must match exactly.
    const QVector<ReadingsDocRow> other{row("Лесная", "000123", " 05.11.2026 10:20:30 ", "1", "12.5"),
                                        row("Лесная", "000123", "06.11.2026 00:00", "2", " -0,250"),
                                        row("Лесная", "000123", "07.11.2026", "1", "170,0")};
    QByteArray a, b;
    QString e;
    ASSERT_TRUE(BuildReadingsDoc(written, kNow, &a, &e)) << e.toStdString();
    ASSERT_TRUE(BuildReadingsDoc(other, kNow, &b, &e)) << e.toStdString();
    EXPECT_EQ(a, b);
    // Values in the reports' shape and in another one give the same text.
    const QStringList values{"0,0001", "0,00001", "-0,5", "007,250", "123456789012345", "1234567890123456",
                             "99999999999999,9", "0", "-0,00", "1,10000000000000001"};
    // Each value must give the same bytes with a comma and with a dot. The list includes 15- and
    // 16-digit integers, "-0,00" and a fraction with more digits than a double keeps.
    for (const QString &v : values) {
        QString dotted = v;
        dotted.replace(',', '.');
        QByteArray x, y;
        ASSERT_TRUE(BuildReadingsDoc({row("Лесная", "000123", "05.11.2026 10:20:30", "1", v)}, kNow, &x, &e));
        ASSERT_TRUE(BuildReadingsDoc({row("Лесная", "000123", "05.11.2026 10:20:30", "1", dotted)}, kNow, &y, &e));
        EXPECT_EQ(x, y) << v.toStdString();
    }
    EXPECT_TRUE(a.contains("<measure datetime=\"05.11.26 10:20:30\" tariff=\"1\" value=\"12,5\">"));
    // A day that does not exist, hour 24 and dashes instead of dots must each make the build fail.
    for (const QString &bad : {QStringLiteral("31.02.2026 10:00:00"), QStringLiteral("05.11.2026 24:00:00"),
                               QStringLiteral("05-11-2026 10:00:00")}) {
        QByteArray doc;
        EXPECT_FALSE(BuildReadingsDoc({row("Лесная", "000123", bad, "1", "1")}, kNow, &doc, &e)) << bad.toStdString();
    }
    QLocale::setDefault(QLocale::c());
}

// Attribute values with quotes, apostrophes, ampersands, angle brackets, a tab and characters
// outside the code page must come back unchanged after escaping and decoding.
TEST(ReadingsDoc, EveryAttributeReadsBackEqual)
{
    const QString street = "Ул. \"Ёлки\" & <Палки> 'Ω' ☃";
    const QString type = "Тип <&> \"x\" 'y' Ω\tz";
    const QVector<ReadingsDocRow> rows{row(street, "000001", "01.11.2026 00:00:00", "1", "1", type)};
    QByteArray doc;
    QString e;
    ASSERT_TRUE(BuildReadingsDoc(rows, kNow, &doc, &e));
    EXPECT_TRUE(doc.contains("&#937;")); // Ω has no code in the code page
    const auto elements = readBack(doc, &e);
    ASSERT_TRUE(e.isEmpty()) << e.toStdString();
    ASSERT_GE(elements.size(), 3);
    EXPECT_EQ(elements[1].attributes.value("street").toString(), street);
    // An XML reader turns a literal tab in an attribute into a space, so this equality holds only
    // if the tab is written as a character reference.
    EXPECT_EQ(elements[2].attributes.value("typename").toString(), type);
    // A character XML cannot hold becomes a blank.
    EXPECT_EQ(XmlAttributeValue(QString("a") + QChar(0x01) + "b"), "a b");
}

TEST(ReadingsDoc, FailureWritesNoFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.xml");
    QString e;
    // The value is not a number, so building this document fails before anything is written.
    const QVector<ReadingsDocRow> bad{row("Лесная", "000123", "05.11.2026 10:00:00", "1", "не число")};
    EXPECT_FALSE(WriteReadingsDoc(path, bad, kNow, &e));
    EXPECT_FALSE(e.isEmpty());
    EXPECT_FALSE(QFile::exists(path));
    const QVector<ReadingsDocRow> good{row("Лесная", "000123", "05.11.2026 10:00:00", "1", "1")};
    // A path inside a folder that does not exist fails and leaves no file there.
    EXPECT_FALSE(WriteReadingsDoc(dir.filePath("missing/out.xml"), good, kNow, &e));
    EXPECT_FALSE(QFile::exists(dir.filePath("missing/out.xml")));
    ASSERT_TRUE(WriteReadingsDoc(path, good, kNow, &e)) << e.toStdString();
    EXPECT_TRUE(QFile::exists(path));
    // An earlier file: unchanged by a failure, replaced by a success, and
    // nothing else left in the folder.
    const auto bytes = [&] {
        QFile f(path);
        // An unreadable file reads as empty bytes, which can never equal a written document.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray first = bytes();
    // A failed build must leave the earlier file exactly as it was, byte for byte.
    EXPECT_FALSE(WriteReadingsDoc(path, bad, kNow, &e));
    EXPECT_EQ(bytes(), first);
    const QVector<ReadingsDocRow> other{row("Лесная", "000123", "05.11.2026 10:00:00", "1", "2")};
    ASSERT_TRUE(WriteReadingsDoc(path, other, kNow, &e)) << e.toStdString();
    EXPECT_NE(bytes(), first);
    EXPECT_TRUE(bytes().contains("value=\"2\""));
    // Hidden entries are listed too, so a leftover working file, dot-named or not, would show up
    // beside out.xml.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.xml"});
    // A folder in the way is left as it stands.
    ASSERT_TRUE(QDir(dir.path()).mkpath("taken/inside"));
    // The path names a folder with content. Writing there fails, and the folder and its subfolder
    // stay.
    EXPECT_FALSE(WriteReadingsDoc(dir.filePath("taken"), other, kNow, &e));
    EXPECT_TRUE(QFileInfo(dir.filePath("taken/inside")).isDir());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"out.xml"});
}

} // namespace
