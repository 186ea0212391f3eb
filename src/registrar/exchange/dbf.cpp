/*
 * Reads dBase III/IV tables held whole in memory. parse validates the header, collects the field
 * descriptors with their offsets inside a record, and checks that the stated record count fits in
 * the bytes. The accessors then slice records straight from the kept bytes. text trims padding and
 * decodes with the code page chosen from the header; value and integer convert that text by field
 * type. Every failure in parse goes through fail, which clears the fields and data, so a failed
 * table reads as empty with an error.
 */
#include "registrar/exchange/dbf.h"

#include "common/vocab/cp1251.h"
#include "common/vocab/cp866.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace registrar::exchange {

namespace {

// 2 GiB; larger files are refused before they are read into memory.
constexpr qint64 MaxTableSize = qint64(1) << 31;

// Little-endian 16-bit read: the bytes 0x34, 0x12 give 0x1234.
int le16(const QByteArray &d, int at)
{
    return static_cast<unsigned char>(d[at]) | (static_cast<unsigned char>(d[at + 1]) << 8);
}

quint32 le32(const QByteArray &d, int at)
{
    return quint32(le16(d, at)) | (quint32(le16(d, at + 2)) << 16);
}

} // namespace

bool DbfTable::fail(const QString &why)
{
    m_error = QStringLiteral("Таблица %1: %2").arg(m_name, why);
    m_fields.clear();
    m_count = 0;
    m_data.clear();
    return false;
}

bool DbfTable::open(const QString &path)
{
    m_name = QFileInfo(path).fileName();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return fail(f.errorString());
    if (f.size() > MaxTableSize)
        return fail(QStringLiteral("файл слишком велик"));
    const QByteArray data = f.readAll();
    return parse(data, m_name);
}

bool DbfTable::parse(const QByteArray &data, const QString &name)
{
    m_name = name;
    m_error.clear();
    m_fields.clear();
    m_count = 0;
    if (data.size() < 33)
        return fail(QStringLiteral("нет заголовка"));
    // Only the low three bits of the first byte carry the version; 3 and 4 are accepted.
    const int version = static_cast<unsigned char>(data[0]) & 0x07;
    if (version != 3 && version != 4)
        return fail(QStringLiteral("не таблица dBase (байт версии 0x%1)")
                        .arg(static_cast<unsigned char>(data[0]), 2, 16, QLatin1Char('0')));
    const quint32 count = le32(data, 4);
    m_headerLength = le16(data, 8);
    m_recordLength = le16(data, 10);
    const unsigned char driver = static_cast<unsigned char>(data[29]);
    m_cp1251 = driver == 0xC9 || driver == 0x57;
    if (m_headerLength < 33 || m_headerLength > data.size())
        return fail(QStringLiteral("неверная длина заголовка %1").arg(m_headerLength));
    if (m_recordLength < 1)
        return fail(QStringLiteral("неверная длина записи %1").arg(m_recordLength));
    // Offset 1 skips the deletion flag that begins every record.
    int offset = 1;
    // Descriptors are 32 bytes each, starting at byte 32. The walk ends at a 0x0D byte or when the
    // next descriptor would pass the header length.
    for (int at = 32; at + 32 <= m_headerLength; at += 32) {
        if (static_cast<unsigned char>(data[at]) == 0x0D)
            break;
        DbfField f;
        const QByteArray rawName = data.mid(at, 11);
        const int zero = rawName.indexOf('\0');
        f.name = QString::fromLatin1(zero < 0 ? rawName : rawName.left(zero)).trimmed();
        f.type = data[at + 11];
        f.length = static_cast<unsigned char>(data[at + 16]);
        f.decimals = static_cast<unsigned char>(data[at + 17]);
        // For character fields the decimals byte is the high byte of the length: length 16 with
        // decimals 1 gives 16 | 256 = 272.
        if (f.type == 'C')
            f.length |= f.decimals << 8; // long character fields
        f.offset = offset;
        offset += f.length;
        if (offset > m_recordLength)
            return fail(QStringLiteral("поле %1 выходит за длину записи %2").arg(f.name).arg(m_recordLength));
        m_fields.push_back(f);
    }
    if (m_fields.isEmpty())
        return fail(QStringLiteral("нет полей"));
    // Counts the records that fit after the header: 1,000 bytes with a 97-byte header and 50-byte
    // records give 18, so a stated count of 19 is refused.
    const qint64 room = (qint64(data.size()) - m_headerLength) / m_recordLength;
    if (qint64(count) > room)
        return fail(QStringLiteral("заголовок называет %1 записей, в файле только %2").arg(count).arg(room));
    m_count = int(count);
    m_data = data;
    return true;
}

int DbfTable::field(const QString &name) const
{
    for (int i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

bool DbfTable::deleted(int record) const
{
    // The flag byte at the start of a record is '*' when the record is deleted; record must be
    // below recordCount.
    return m_data.at(m_headerLength + qint64(record) * m_recordLength) == '*';
}

QByteArray DbfTable::raw(int record, int field) const
{
    const DbfField &f = m_fields.at(field);
    // Shares the table's bytes without copying, so the result must not outlive the table.
    return QByteArray::fromRawData(m_data.constData() + m_headerLength + qint64(record) * m_recordLength + f.offset,
                                   f.length);
}

QString DbfTable::text(int record, int field) const
{
    const QByteArray r = raw(record, field);
    int end = int(r.size());
    // Trailing blanks and NULs are cut, but only leading blanks.
    while (end > 0 && (r[end - 1] == ' ' || r[end - 1] == '\0'))
        --end;
    int begin = 0;
    while (begin < end && r[begin] == ' ')
        ++begin;
    const QByteArray part(r.constData() + begin, end - begin);
    return m_cp1251 ? polvane::FromCp1251(part) : polvane::FromCp866(part);
}

QVariant DbfTable::value(int record, int field) const
{
    const char type = m_fields.at(field).type;
    const QString t = text(record, field);
    switch (type) {
    case 'C':
        return t;
    case 'N':
    case 'F': {
        bool ok = false;
        const double v = t.toDouble(&ok);
        // NaN and infinite parses count as missing values.
        return ok && std::isfinite(v) ? QVariant(v) : QVariant();
    }
    case 'D': {
        // "yyyyMMdd" by position.
        if (t.size() != 8)
            return {};
        // Digits 0–3 build the year, 4–5 the month and 6–7 the day. Any non-digit, or a month or
        // day that QDate rejects, gives null.
        int parts[3] = {0, 0, 0};
        for (int k = 0; k < 8; ++k) {
            if (!t[k].isDigit())
                return {};
            int &p = parts[k < 4 ? 0 : (k < 6 ? 1 : 2)];
            p = p * 10 + t[k].digitValue();
        }
        const QDate d(parts[0], parts[1], parts[2]);
        return d.isValid() ? QVariant(d) : QVariant();
    }
    case 'L':
        if (t == QLatin1String("T") || t == QLatin1String("t") || t == QLatin1String("Y") || t == QLatin1String("y"))
            return true;
        if (t == QLatin1String("F") || t == QLatin1String("f") || t == QLatin1String("N") || t == QLatin1String("n"))
            return false;
        return {};
    default:
        return {};
    }
}

bool DbfTable::integer(int record, int field, qint64 *v) const
{
    const QString t = text(record, field);
    bool ok = false;
    // Plain integer text is taken first. Otherwise a whole-valued number such as "12.00" gives 12,
    // while "12.5" or a magnitude above 9e15 gives false.
    const qint64 n = t.toLongLong(&ok, 10);
    if (ok) {
        *v = n;
        return true;
    }
    const double d = t.toDouble(&ok);
    if (!ok || !std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9e15)
        return false;
    *v = qint64(d);
    return true;
}

QString FindFileNoCase(const QString &folder, const QString &fileName)
{
    const QDir dir(folder);
    // The first directory entry that is equal apart from letter case wins; entry order decides
    // between names that differ only in case.
    const QStringList names = dir.entryList(QDir::Files);
    for (const QString &n : names)
        if (n.compare(fileName, Qt::CaseInsensitive) == 0)
            return dir.filePath(n);
    return {};
}

} // namespace registrar::exchange
