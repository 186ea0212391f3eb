/*
 * Builds DBF file images in memory for tests. The header is a 32-byte block, then 32 bytes per
 * column, then one terminator byte. Each record is a one-byte deletion mark followed by every
 * field padded to its column width.
 */
#include "dbf_writer.h"

#include <QFile>

namespace polvane::test {

namespace {

// Little-endian: for example, 300 is written as 0x2C at `at` and 0x01 at `at + 1`.
void put16(QByteArray &b, int at, int v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}

} // namespace

QByteArray WriteDbf(const QVector<DbfColumn> &columns, const QVector<DbfRecord> &records,
                    unsigned char languageDriver)
{
    // For example, 3 columns give 32 + 96 + 1 = 129 bytes.
    const int headerLength = 32 + 32 * int(columns.size()) + 1;
    // Starts at 1 for the deletion mark.
    int recordLength = 1;
    for (const auto &c : columns)
        recordLength += c.length;
    QByteArray out(headerLength, '\0');
    out[0] = 0x03;
    out[1] = char(124);
    out[2] = 1;
    out[3] = 1;
    // The record count fills only bytes 4–5; bytes 6–7 stay zero.
    put16(out, 4, int(records.size()));
    put16(out, 8, headerLength);
    put16(out, 10, recordLength);
    out[29] = char(languageDriver);
    for (int i = 0; i < columns.size(); ++i) {
        const int at = 32 + 32 * i;
        // Names are cut to 10 bytes; the rest of the 32-byte descriptor stays zero.
        const QByteArray name = columns[i].name.left(10);
        for (int k = 0; k < name.size(); ++k)
            out[at + k] = name[k];
        out[at + 11] = columns[i].type;
        out[at + 16] = char(columns[i].length);
        out[at + 17] = char(columns[i].decimals);
    }
    out[headerLength - 1] = 0x0D;
    for (const auto &r : records) {
        out += r.deleted ? '*' : ' ';
        for (int i = 0; i < columns.size(); ++i) {
            // Values past the column width are cut, and a record with too few values gets blank
            // fields.
            QByteArray v = i < r.values.size() ? r.values[i].left(columns[i].length) : QByteArray();
            const QByteArray pad(columns[i].length - v.size(), ' ');
            // N and F columns are right-aligned; the others are left-aligned.
            out += (columns[i].type == 'N' || columns[i].type == 'F') ? pad + v : v + pad;
        }
    }
    out += char(0x1A);
    return out;
}

bool WriteDbfFile(const QString &path, const QVector<DbfColumn> &columns, const QVector<DbfRecord> &records,
                  unsigned char languageDriver)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray b = WriteDbf(columns, records, languageDriver);
    // Fails if the file cannot be opened or only part of the bytes were written.
    return f.write(b) == b.size();
}

} // namespace polvane::test
