#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QPair>
#include <QString>
#include <QVector>

#include <cstring>

class QIODevice;
class QXmlStreamReader;

// The common pieces of the exchange documents: their date-time and number
// forms, the line-by-line writer and the decoding of a document's bytes.
namespace registrar::exchange {

// "dd.mm.yy hh:nn:ss" read by fixed positions; an invalid QDateTime when a
// field is not a number or the date or time is impossible.
QDateTime GetXmlTime(const QString &text);
QString XmlTimeText(const QDate &date, const QTime &time);
QString XmlTimeText(const QDateTime &moment);
// The same text of a date and a time as the store gives them ("YYYY-MM-DD",
// "HH:MM:SS..."), made from the digits without QDate or QTime; a date or
// time that is missing or impossible is written as XmlTimeText writes it.
struct XmlTime
{
    char text[17];
};
XmlTime XmlTimeOfStore(QByteArrayView date, QByteArrayView time);

// The integer of a text, or NotInteger (also for an empty text).
constexpr int NotInteger = -65535;
int GetXmlInt(const QString &text);
// The number with "," as decimal separator ("." is read too); 0 with
// *ok false when the text is not a number.
double GetXmlFloat(const QString &text, bool *ok = nullptr);
// Decimal text with "," as separator, whatever the locale: the fewest
// digits that read back as the same number, never with an exponent.
QString XmlFloatText(double value);
// The same text written at out (room for XmlFloatRoom characters); its length.
constexpr int XmlFloatRoom = 340;
int PutXmlFloat(char *out, double value);

// The meter number a document carries: the number as the outside system
// wrote it when it reads as the same integer, else the stored number.
QString GetNumber(qint64 number, const QString &numberXml);
// The type name a document carries: the meter's own report name when set.
QString TypeNameOf(const QString &reportName, const QString &catalogueName);

// The first line of every document.
constexpr const char *DocumentHeader = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>";

// Writes a document line by line in Windows-1251: one tab per level below
// the root, every element closed by an end tag on a line of its own.
// Attribute values are escaped; characters outside the code page become
// numeric references. Lines are buffered and written in large parts.
class XmlLineWriter
{
public:
    using Attributes = QVector<QPair<QString, QString>>;

    explicit XmlLineWriter(QIODevice *out) : m_out(out) {}
    XmlLineWriter(const XmlLineWriter &) = delete;
    XmlLineWriter &operator=(const XmlLineWriter &) = delete;

    void header();
    // With blankBeforeEnd every attribute is followed by a blank, so the tag
    // ends with " >" (service data).
    void start(int level, const QString &name, const Attributes &attributes, bool blankBeforeEnd = false);
    void end(int level, const QString &name);
    // A line made in parts straight into the buffer, for the lines that come
    // by the million (measures): begin, attributes, finish; names plain ASCII.
    void begin(int level, const char *name);
    void attribute(const char *name, qint64 value);
    void attribute(const char *name, const XmlTime &time);
    // A text value, escaped as start() does.
    void attribute(const char *name, const QString &value);
    void floatAttribute(const char *name, double value);
    void finish();
    void end(int level, const char *name);

    // Writes what is buffered; false when the device failed.
    bool flush();
    bool failed() const { return m_failed; }

private:
    void lineDone();
    // Bytes copied into the buffer's room (QByteArray's own appends go
    // through a general insert, too slow for millions of short pieces).
    void put(const char *bytes, qsizetype size)
    {
        if (m_room - m_used < size)
            grow(size);
        std::memcpy(m_data + m_used, bytes, size_t(size));
        m_used += size;
    }
    void put(const QByteArray &bytes) { put(bytes.constData(), bytes.size()); }
    void grow(qsizetype size);
    void attributeName(const char *name);
    void indent(int level);

    QIODevice *m_out;
    QByteArray m_bytes;    // the room; the first m_used bytes are written
    char *m_data = nullptr;
    qsizetype m_room = 0, m_used = 0;
    QByteArray m_text;     // a text value made ready for the document
    bool m_failed = false;
};

// An attribute of the reader's current element; empty when missing.
QString Attribute(const QXmlStreamReader &xml, const char *name);
// The lookup key of a point's address: an empty text and NULL are the same.
QString AddressKey(const QString &street, const QString &house, const QString &flat = QString());

// The text of a document's bytes, decoded as its declaration says
// (windows-1251 or UTF-8; no declaration: UTF-8). A bare "&" that starts
// no reference (older documents wrote it so) is read as itself. False with
// *error naming the fault for an unknown encoding.
bool DecodeDocument(const QByteArray &bytes, QString *text, QString *error);

// Moves to the next start element; false at the end of the document or on
// an error, which *error then names with its line. A document type
// declaration ends the reading (no entities are resolved).
bool NextElement(QXmlStreamReader &xml, QString *error);
// The reader's error, or "" when none, with the line.
QString ReaderError(const QXmlStreamReader &xml);

} // namespace registrar::exchange
