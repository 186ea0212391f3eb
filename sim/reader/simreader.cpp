/*
 * Turns a broadcast list of text lines into byte packets for the simulated reader and hands them
 * out in writes. parseBroadcasts reads each line with its # comment stripped: meter lines go
 * through buildPacket, noise lines become raw hex bytes, and join N opens an entry that the next N
 * entries are appended to. SimReader keeps the entries and an index into them, and nextBroadcast
 * moves the index only while the wrapped modem is in mode 2.
 */
#include "simreader.h"

#include "links/modem433/frames.h"

#include <QFile>
#include <QRegularExpression>

namespace polvane::sim {

namespace {

// Little-endian: v = 0x123456 with width 3 gives bytes 56 34 12.
void put(QByteArray &b, int at, quint32 v, int width)
{
    for (int i = 0; i < width; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// A packet of the type from key=value fields; offsets count from L.
bool buildPacket(const QStringList &words, const QDateTime &now, QByteArray *out, QString *error)
{
    bool ok1 = false, ok2 = false;
    const int type = words.value(1).toInt(&ok1);
    const quint32 number = words.value(2).toUInt(&ok2);
    // Only types 32 to 36 are accepted, with a number that parses.
    if (!ok1 || !ok2 || type < 32 || type > 36) {
        *error = QStringLiteral("meter TYPE NUMBER expected");
        return false;
    }
    QMap<QString, QString> kv;
    for (int i = 3; i < words.size(); ++i) {
        const int eq = words[i].indexOf(QLatin1Char('='));
        // Rejects a word without '=' or with an empty key; a repeated key keeps its last value.
        if (eq <= 0) {
            *error = QStringLiteral("key=value expected: ") + words[i];
            return false;
        }
        kv.insert(words[i].left(eq), words[i].mid(eq + 1));
    }
    const auto num = [&](const QString &k, qint64 fallback) {
        bool ok = false;
        // Base 0 lets values be written as 0x90 or decimal; a missing or unparsable key gives the
        // fallback.
        const qint64 v = kv.value(k).toLongLong(&ok, 0);
        return ok ? v : fallback;
    };
    // The length byte counts what follows it: type 36 gives L = 13 and a 14-byte array, the others
    // L = 31 and 32 bytes.
    const int length = type == 36 ? 13 : 31;
    QByteArray f(length + 1, '\0');
    f[0] = char(length);
    f[1] = 0x00;
    // kind defaults to the type but can be set to anything, for packets of a wrong kind.
    f[2] = char(num(QStringLiteral("kind"), type));
    if (type == 36) {
        put(f, 3, number, 3);
        // Only whole readings: reading=3 stores 12000, bytes E0 2E 00 00.
        put(f, 6, quint32(num(QStringLiteral("reading"), 0) * 4000), 4);
        f[10] = char(num(QStringLiteral("shift"), 0));
        f[11] = char(num(QStringLiteral("level"), 0x90));
    } else {
        // The clock: an offset in minutes from now, or fixed "DD.MM hh:mm".
        QDateTime at = now.addSecs(60 * num(QStringLiteral("clock"), 0));
        int month = at.date().month(), day = at.date().day(), hour = at.time().hour(), minute = at.time().minute();
        // Written DD.MM_hh:mm because whitespace separates the fields; such a clock does not parse
        // as a number, so the offset is 0 and the match overrides the fields.
        static const QRegularExpression fixed(QStringLiteral("^(\\d+)\\.(\\d+)_(\\d+):(\\d+)$"));
        const auto m = fixed.match(kv.value(QStringLiteral("clock")));
        if (m.hasMatch()) {
            day = m.captured(1).toInt();
            month = m.captured(2).toInt();
            hour = m.captured(3).toInt();
            minute = m.captured(4).toInt();
        }
        // A month key overrides the month from either clock form.
        month = int(num(QStringLiteral("month"), month));
        // Meter 500101 (0x7A185) at 14:35 on 13 December: bytes 85 A1, A3 (35 plus the low hour
        // bits 2 in the top), 6B (hour bits 3, day 13) and 7C (month 12, number bits 16 to 19
        // equal to 7); number bits above 19 are lost.
        put(f, 3, number & 0xFFFF, 2);
        f[5] = char((minute & 0x3F) | ((hour & 3) << 6));
        f[6] = char(((hour >> 2) & 7) | ((day & 0x1F) << 3));
        f[7] = char((month & 0x0F) | (((number >> 16) & 0x0F) << 4));
        f[8] = char(num(QStringLiteral("checksum"), 0x5A));
        f[9] = char(num(QStringLiteral("correction"), 0));
        put(f, 10, quint32(num(QStringLiteral("work"), 120000)), 3);
        f[13] = char(num(QStringLiteral("state"), 0));
        // Low 16 bits of each billing and consumption value go in pairs at 14 and 20; billing bits
        // 16 to 19 go to the low then high nibble of byte 26 and to byte 27, while consumption
        // bits above 15 are lost.
        for (int k = 0; k < 3; ++k) {
            const quint32 billing = quint32(num(QStringLiteral("billing%1").arg(k + 1), k == 0 ? 1000 : 0));
            const quint32 used = quint32(num(QStringLiteral("consumption%1").arg(k + 1), k == 0 ? 25 : 0));
            put(f, 14 + 2 * k, billing & 0xFFFF, 2);
            put(f, 20 + 2 * k, used & 0xFFFF, 2);
            const int high = int((billing >> 16) & 0x0F);
            if (k == 0)
                f[26] = char((quint8(f[26]) & 0xF0) | high);
            else if (k == 1)
                f[26] = char((quint8(f[26]) & 0x0F) | (high << 4));
            else
                f[27] = char(high);
        }
        f[28] = char(num(QStringLiteral("shift"), 0));
        f[29] = char(num(QStringLiteral("level"), 0x90));
    }
    const quint16 crc = modem433::crc16(f, 1, length - 2);
    // The checksum is stored low byte first in the frame's last two bytes.
    f[length - 1] = char(crc & 0xFF);
    f[length] = char(crc >> 8);
    // crc=bad flips every bit of the high checksum byte so the frame fails its check.
    if (kv.value(QStringLiteral("crc")) == QLatin1String("bad"))
        f[length] = char(quint8(f[length]) ^ 0xFF);
    // cut keeps only the first N bytes, for truncated frames.
    if (kv.contains(QStringLiteral("cut")))
        f = f.left(int(num(QStringLiteral("cut"), f.size())));
    *out = f;
    return true;
}

} // namespace

bool parseBroadcasts(const QStringList &lines, const QDateTime &now, std::vector<BroadcastEntry> *out,
                     QString *error)
{
    out->clear();
    int join = 0;
    for (int i = 0; i < lines.size(); ++i) {
        // Text after # is dropped and blank lines skipped; error line numbers count from 1 over
        // all lines.
        const QString line = lines[i].section(QLatin1Char('#'), 0, 0).trimmed();
        if (line.isEmpty())
            continue;
        const QStringList words = line.split(QRegularExpression(QStringLiteral("\\s+")));
        QByteArray bytes;
        QString why;
        if (words[0] == QLatin1String("meter")) {
            if (!buildPacket(words, now, &bytes, &why)) {
                *error = QStringLiteral("line %1: %2").arg(i + 1).arg(why);
                return false;
            }
        } else if (words[0] == QLatin1String("noise")) {
            // The words are joined first, so "noise AA BB" and "noise AABB" give the same bytes.
            bytes = QByteArray::fromHex(words.mid(1).join(QString()).toLatin1());
        } else if (words[0] == QLatin1String("join")) {
            join = words.value(1).toInt();
            if (join < 2) {
                *error = QStringLiteral("line %1: join N (2 or more) expected").arg(i + 1);
                return false;
            }
            // join 2 followed by a meter and a noise line gives one write holding both; the line
            // after that starts its own entry.
            out->push_back({});
            continue;
        } else {
            *error = QStringLiteral("line %1: unknown entry %2").arg(i + 1).arg(words[0]);
            return false;
        }
        if (join > 0 && !out->empty()) {
            out->back().bytes += bytes;
            --join;
        } else {
            out->push_back({bytes});
        }
    }
    return true;
}

bool loadBroadcasts(const QString &path, const QDateTime &now, std::vector<BroadcastEntry> *out, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = file.errorString();
        return false;
    }
    // Text mode turns CRLF into LF before the split.
    return parseBroadcasts(QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')), now, out, error);
}

SimReader::SimReader(SimNetwork net, std::vector<BroadcastEntry> entries)
    : m_modem(std::move(net)), m_entries(std::move(entries))
{
}

QByteArray SimReader::nextBroadcast(int burst)
{
    // The index does not move here, so no entry is used up while the unit is not listening.
    if (m_modem.network().modemMode != 2)
        return {};
    QByteArray out;
    // burst below 1 counts as 1.
    for (int i = 0; i < qMax(1, burst) && m_next < m_entries.size(); ++i)
        out += m_entries[m_next++].bytes;
    return out;
}

} // namespace polvane::sim
