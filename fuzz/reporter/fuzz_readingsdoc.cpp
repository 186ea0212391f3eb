// Feeds arbitrary street, type, tariff and value texts (separated by NUL
// bytes) through the readings document and reads the result back: the
// document must be well-formed and every text must come back as written
// (characters XML cannot hold as blanks).
#include "common/vocab/cp1251.h"
#include "reporter/export/readingsdoc.h"
#include "reporter/export/readingstags.h"

#include <QXmlStreamReader>

#include <cstdlib>

namespace {

// Mirrors what the document is expected to do with a text: each code point outside the ranges XML
// allows becomes one space, so "a\x01b" is compared as "a b", while tabs, newlines and carriage
// returns stay.
QString cleaned(const QString &text)
{
    QString out;
    for (const char32_t c : text.toUcs4()) {
        const bool ok = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
                        || (c >= 0x10000 && c <= 0x10FFFF);
        out += ok ? QString::fromUcs4(&c, 1) : QStringLiteral(" ");
    }
    return out;
}

// Aborting is how libFuzzer learns that an expectation failed; the input is then kept as a crash.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Up to four NUL-separated fields are used; QList::value gives an empty array for a missing
    // field, so a short input simply yields empty texts.
    const QList<QByteArray> parts = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)).split('\0');
    const QString street = QString::fromUtf8(parts.value(0));
    const QString type = QString::fromUtf8(parts.value(1));
    const QString tariff = QString::fromUtf8(parts.value(2));
    const QString value = QString::fromUtf8(parts.value(3));
    // Both rows share one account and one counter but carry different dates, so one account, one
    // counter and two measures are expected; only the first row carries the fuzzed value, and
    // street also fills the house.
    const QVector<reporter::ReadingsDocRow> rows{
        {street, QStringLiteral("000001"), QStringLiteral("01.11.2026 10:00:00"), tariff, value,
         reporter::AccountTag(street, street, QString()), reporter::CounterTag(QStringLiteral("1"), type, QStringLiteral("2"))},
        {street, QStringLiteral("000001"), QStringLiteral("02.11.2026"), tariff, QStringLiteral("1"),
         reporter::AccountTag(street, street, QString()), reporter::CounterTag(QStringLiteral("1"), type, QStringLiteral("2"))}};
    QByteArray doc;
    QString error;
    if (!reporter::BuildReadingsDoc(rows, QDateTime(QDate(2026, 12, 13), QTime(1, 2, 3)), &doc, &error))
        return 0; // a value that is not a number: no document
    QXmlStreamReader reader(polvane::FromCp1251(doc));
    int accounts = 0, counters = 0, measures = 0;
    // Only start elements matter; each attribute is compared with the cleaned input it came from,
    // house included, because the account was built with street for both.
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto a = reader.attributes();
        if (reader.name() == QLatin1String("account")) {
            ++accounts;
            check(a.value(QLatin1String("street")) == cleaned(street));
            check(a.value(QLatin1String("house")) == cleaned(street));
        } else if (reader.name() == QLatin1String("counter")) {
            ++counters;
            check(a.value(QLatin1String("typename")) == cleaned(type));
        } else if (reader.name() == QLatin1String("measure")) {
            ++measures;
            check(a.value(QLatin1String("tariff")) == cleaned(tariff));
        }
    }
    // A parse error ends the loop early, so this also catches a document that is not well-formed;
    // the counts then show that no element was lost or repeated.
    check(!reader.hasError());
    check(accounts == 1 && counters == 1 && measures == 2);
    return 0;
}
