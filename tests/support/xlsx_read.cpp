/*
 * Reads a workbook without a zip or spreadsheet library. The file's bytes are searched for the ZIP
 * end record, the central directory is walked into ZipItem entries, and a named entry is unpacked
 * with zlib's raw inflate. ReadXlsx unpacks the numbered worksheet, the shared string table and
 * the styles, turns the styles into a bold flag per style index, and then walks the sheet's cells,
 * resolving shared strings by index. Missing shared strings or styles only leave texts empty and
 * cells not bold.
 */
#include "xlsx_read.h"

#include <QFile>
#include <QVector>
#include <QXmlStreamReader>

#include <zlib.h>

namespace polvane::test {

namespace {

// Unsigned little-endian value of size bytes starting at at: the bytes 01 02 read with size 2 give
// 0x0201.
quint32 le(const QByteArray &b, qsizetype at, int size)
{
    quint32 v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | static_cast<quint8>(b.at(at + i));
    return v;
}

struct ZipItem
{
    QString name;
    // 0 means stored and 8 means deflate; inflateItem gives an empty result for any other method.
    quint32 method = 0;
    quint32 compressed = 0;
    quint32 size = 0;
    // Where the entry's local header starts in the file.
    quint32 localOffset = 0;
};

QVector<ZipItem> zipItems(const QByteArray &zip)
{
    QVector<ZipItem> items;
    qsizetype eocd = -1;
    // The end record is at least 22 bytes long and may be followed by a comment of up to 65535
    // bytes, so the search runs backwards from the last place the record fits and goes no further
    // than that.
    for (qsizetype i = zip.size() - 22; i >= 0 && i >= zip.size() - 22 - 65535; --i) {
        if (le(zip, i, 4) == 0x06054b50) {
            eocd = i;
            break;
        }
    }
    if (eocd < 0)
        return items;
    // The total entry count is at offset 10 of the end record and the central directory's start is
    // at offset 16.
    const quint32 count = le(zip, eocd + 10, 2);
    qsizetype at = le(zip, eocd + 16, 4);
    for (quint32 n = 0; n < count; ++n) {
        // A record that runs past the end or lacks its signature makes the whole list empty, not
        // partial.
        if (at + 46 > zip.size() || le(zip, at, 4) != 0x02014b50)
            return {};
        ZipItem item;
        item.method = le(zip, at + 10, 2);
        item.compressed = le(zip, at + 20, 4);
        item.size = le(zip, at + 24, 4);
        const quint32 nameLen = le(zip, at + 28, 2);
        const quint32 extraLen = le(zip, at + 30, 2);
        const quint32 commentLen = le(zip, at + 32, 2);
        item.localOffset = le(zip, at + 42, 4);
        item.name = QString::fromUtf8(zip.mid(at + 46, nameLen));
        items << item;
        // Each central record is 46 fixed bytes followed by the name, the extra field and the
        // comment.
        at += 46 + nameLen + extraLen + commentLen;
    }
    return items;
}

QByteArray inflateItem(const QByteArray &zip, const ZipItem &item)
{
    const qsizetype local = item.localOffset;
    if (local + 30 > zip.size() || le(zip, local, 4) != 0x04034b50)
        return {};
    // The local header's own name and extra lengths decide where the data starts, because they
    // need not match the central record's.
    const qsizetype data = local + 30 + le(zip, local + 26, 2) + le(zip, local + 28, 2);
    const QByteArray packed = zip.mid(data, item.compressed);
    if (item.method == 0)
        return packed;
    if (item.method != 8)
        return {};
    QByteArray out(qsizetype(item.size), '\0');
    z_stream zs = {};
    // Negative window bits select raw deflate without a zlib header, which is how zip stores its
    // data.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        return {};
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData()));
    zs.avail_in = uInt(packed.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    // One call into a buffer of the recorded size. Any result other than the stream's end, for
    // example when the size is too small, gives an empty array.
    const int rc = inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    return rc == Z_STREAM_END ? out : QByteArray();
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// "BC12" -> (11, 54).
bool cellRef(const QString &ref, int *row, int *col)
{
    int c = 0, i = 0;
    while (i < ref.size() && ref.at(i).isLetter()) {
        // Letters are base-26 digits with A as 1, so "AA" is 27, which is column 26 counted from
        // 0.
        c = c * 26 + (ref.at(i).toUpper().unicode() - 'A' + 1);
        ++i;
    }
    bool ok = false;
    const int r = ref.mid(i).toInt(&ok);
    // A reference without letters or without a row number is refused.
    if (!ok || c == 0)
        return false;
    *row = r - 1;
    *col = c - 1;
    return true;
}

// Reads the text of the current element's <t> children up to its end.
QString readRichText(QXmlStreamReader &xml, const QString &end)
{
    QString text;
    while (!xml.atEnd()) {
        xml.readNext();
        // Every <t> inside is appended, so rich text split into runs comes back as one string.
        if (xml.isStartElement() && xml.name() == QLatin1String("t"))
            text += xml.readElementText();
        else if (xml.isEndElement() && xml.name() == end)
            break;
    }
    return text;
}

QStringList sharedStrings(const QByteArray &xmlText)
{
    QStringList out;
    QXmlStreamReader xml(xmlText);
    while (!xml.atEnd()) {
        xml.readNext();
        // Each <si> is taken in order, so a position in the list is the shared string index the
        // cells use.
        if (xml.isStartElement() && xml.name() == QLatin1String("si"))
            out << readRichText(xml, QStringLiteral("si"));
    }
    return out;
}

// Style index -> bold, from cellXfs and fonts.
QVector<bool> boldStyles(const QByteArray &xmlText)
{
    QVector<bool> fontBold;
    QVector<bool> styles;
    QXmlStreamReader xml(xmlText);
    bool inFonts = false, inXfs = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            // Fonts are numbered in the order of their <font> elements, and a <b> marks the font
            // opened last.
            if (xml.name() == QLatin1String("fonts"))
                inFonts = true;
            else if (xml.name() == QLatin1String("cellXfs"))
                inXfs = true;
            else if (inFonts && xml.name() == QLatin1String("font"))
                fontBold << false;
            else if (inFonts && xml.name() == QLatin1String("b") && !fontBold.isEmpty())
                fontBold.last() = true;
            else if (inXfs && xml.name() == QLatin1String("xf")) {
                // A missing fontId reads as 0. xf elements outside cellXfs are ignored, because
                // inXfs is only set inside it.
                const int font = xml.attributes().value(QLatin1String("fontId")).toInt();
                // The position in styles is the style index, and a font index past the fonts read
                // counts as not bold.
                styles << (font < fontBold.size() && fontBold.at(font));
            }
        } else if (xml.isEndElement()) {
            if (xml.name() == QLatin1String("fonts"))
                inFonts = false;
            else if (xml.name() == QLatin1String("cellXfs"))
                inXfs = false;
        }
    }
    return styles;
}

} // namespace

QStringList XlsxSheet::row(int r) const
{
    QStringList out;
    for (int c = 0; c < columnCount; ++c)
        out << text(r, c);
    return out;
}

int XlsxSheet::findRow(const QString &firstCell) const
{
    for (int r = 0; r < rowCount; ++r)
        if (text(r, 0) == firstCell)
            return r;
    return -1;
}

// Reads the whole file again on each call; a file that cannot be read gives an empty list.
QStringList ZipEntries(const QString &path)
{
    QStringList names;
    for (const ZipItem &item : zipItems(readAll(path)))
        names << item.name;
    return names;
}

QByteArray ZipEntry(const QString &path, const QString &name)
{
    const QByteArray zip = readAll(path);
    for (const ZipItem &item : zipItems(zip))
        if (item.name == name)
            return inflateItem(zip, item);
    return {};
}

XlsxSheet ReadXlsx(const QString &path, int sheet)
{
    XlsxSheet out;
    const QByteArray zip = readAll(path);
    if (zip.isEmpty()) {
        out.error = QStringLiteral("cannot read ") + path;
        return out;
    }
    const QVector<ZipItem> items = zipItems(zip);
    auto entry = [&](const QString &name) {
        for (const ZipItem &item : items)
            if (item.name == name)
                return inflateItem(zip, item);
        return QByteArray();
    };
    // The sheet number picks the file name sheetN.xml directly; the workbook's own sheet list is
    // not read.
    const QByteArray sheetXml = entry(QStringLiteral("xl/worksheets/sheet%1.xml").arg(sheet));
    if (sheetXml.isEmpty()) {
        out.error = QStringLiteral("no worksheet %1 in %2").arg(sheet).arg(path);
        return out;
    }
    const QStringList shared = sharedStrings(entry(QStringLiteral("xl/sharedStrings.xml")));
    const QVector<bool> bold = boldStyles(entry(QStringLiteral("xl/styles.xml")));

    QXmlStreamReader xml(sheetXml);
    while (!xml.atEnd()) {
        xml.readNext();
        // Only <c> elements matter; the rows around them are not read, because each cell carries
        // its own reference.
        if (!xml.isStartElement() || xml.name() != QLatin1String("c"))
            continue;
        int r = 0, c = 0;
        if (!cellRef(xml.attributes().value(QLatin1String("r")).toString(), &r, &c)) {
            out.error = QStringLiteral("cell without a reference");
            return out;
        }
        const QString type = xml.attributes().value(QLatin1String("t")).toString();
        const int style = xml.attributes().value(QLatin1String("s")).toInt();
        XlsxCell cell;
        cell.bold = style < bold.size() && bold.at(style);
        QString value;
        // Reads up to the cell's end. <v> holds a value or a shared string index and <is> holds an
        // inline rich string; a cell with neither keeps an empty text.
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("v"))
                value = xml.readElementText();
            else if (xml.isStartElement() && xml.name() == QLatin1String("is"))
                value = readRichText(xml, QStringLiteral("is"));
            else if (xml.isEndElement() && xml.name() == QLatin1String("c"))
                break;
        }
        // For type s the value is an index into the shared strings, and an index out of range
        // gives an empty text.
        if (type == QLatin1String("s"))
            cell.text = shared.value(value.toInt());
        else
            cell.text = value;
        // A cell without a type counts as a number.
        cell.number = type.isEmpty() || type == QLatin1String("n");
        out.cells.insert({r, c}, cell);
        out.rowCount = std::max(out.rowCount, r + 1);
        out.columnCount = std::max(out.columnCount, c + 1);
    }
    // A parse error is reported, but the cells read before it are kept.
    if (xml.hasError())
        out.error = xml.errorString();
    return out;
}

} // namespace polvane::test
