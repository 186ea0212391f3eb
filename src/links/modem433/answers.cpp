/*
 * Helpers for 433 MHz modem and meter answers: decoding the meters' float register word, signal
 * levels, error texts, frame length and checksum checks, little-endian and BCD reading, and the
 * tariff walk. The walk picks the next register to ask. All functions are stateless except
 * TariffWalk, which updates the task it is given.
 */
#include "links/modem433/answers.h"

#include "links/modem433/frames.h"

#include <cmath>

namespace polvane::modem433 {

double CountFloat(quint32 word)
{
    if (word == 0)
        return 0.0;
    // Worked example: 0x80400000 has exponent 0x80 - 127 = 1, sign bit clear, and fraction
    // 0x400000 / 2^23 = 0.5, so the value is 1.5 * 2 = 3.0. 0x7F000000 is 1.0.
    const int exponent = int(word >> 24) - 127;
    const bool negative = word & 0x00800000u;
    const double fraction = double(word & 0x007FFFFFu) / double(1u << 23);
    const double value = std::ldexp(1.0 + fraction, exponent);
    return negative ? -value : value;
}

double GetPower(quint8 d)
{
    // The byte is read as signed, halved, and 74 is subtracted: 0x20 (32) gives -58 dBm, and 0xF0
    // (-16) gives -82 dBm.
    return double(qint8(d)) / 2.0 - 74.0;
}

QString ErrorText(int code, bool meterAnswer, int nextByte)
{
    switch (code) {
    case 1: return QStringLiteral("Ошибка: Неизвестная функция");
    case 2: return QStringLiteral("Ошибка: Неверная длина запроса");
    case 3: return QStringLiteral("Ошибка: Неверная контрольная сумма");
    case 4: return QStringLiteral("Ошибка: Неверные данные запроса");
    case 5: return QStringLiteral("Ошибка: Память защищена");
    case 6: return QStringLiteral("Ошибка: Доступ запрещен");
    case 7:
        // Codes 7 and 8 give the unknown-error text for modem answers.
        if (meterAnswer)
            return QStringLiteral("Ошибка: Таймаут Radio (Plc) %1 уровень").arg(nextByte);
        break;
    case 8:
        if (meterAnswer)
            return QStringLiteral("Ошибка: Неверный Plc-адрес");
        break;
    default: break;
    }
    return QStringLiteral("Неизвестная ошибка");
}

int SendDelayMs(int lengthByte)
{
    // For L = 12: (12 * 16 + 68) * 1.392 - 65 = 296.92, rounded to 297 ms.
    return int(std::lround((lengthByte * 16 + 68) * 1.392 - 65));
}

bool FrameComplete(const QByteArray &buf)
{
    // The first byte L counts the bytes after it, so the frame is L + 1 bytes long; extra bytes
    // beyond it are allowed.
    return !buf.isEmpty() && buf.size() >= quint8(buf[0]) + 1;
}

bool CorrectCheckSum(const QByteArray &buf)
{
    if (!FrameComplete(buf))
        return false;
    const int l = quint8(buf[0]);
    // With L below 3 there is no room for a function byte and two checksum bytes. The checksum is
    // compared low byte first at positions L-1 and L.
    if (l < 3)
        return false;
    const quint16 crc = crc16(buf, 1, l - 2);
    return quint8(buf[l - 1]) == (crc & 0xFF) && quint8(buf[l]) == (crc >> 8);
}

quint32 le(const QByteArray &buf, int offset, int width)
{
    quint32 v = 0;
    // Walks from the highest byte down, so the first byte ends up least significant: bytes 34 12
    // read as 0x1234.
    for (int i = width - 1; i >= 0; --i) {
        const int at = offset + i;
        v = (v << 8) | ((at >= 0 && at < buf.size()) ? quint8(buf[at]) : 0u);
    }
    return v;
}

int bcd(quint8 b)
{
    // 0x25 reads as 25; nibbles above 9 are not checked.
    return (b >> 4) * 10 + (b & 0x0F);
}

bool IsAnswer(const QByteArray &buf, int step, quint8 addrAnswer, int group)
{
    // Byte 2 must be 0xFF in every meter answer; at step 209 any such frame is accepted.
    if (buf.size() < 3 || quint8(buf[2]) != 0xFF)
        return false;
    if (step == 209)
        return true;
    const int function = quint8(buf[1]) & 0x7F;
    // Bit 7 of the function byte is masked off. Functions below 6 carry a three-byte address at
    // bytes 3..5; the others carry the address at byte 4 and the group at byte 3.
    if (function < 6)
        return buf.size() >= 6 && le(buf, 3, 3) == addrAnswer;
    if (buf.size() < 5 || quint8(buf[4]) != addrAnswer)
        return false;
    return group < 0 || quint8(buf[3]) == group;
}

bool TariffWalk(TTask &task, quint8 answerMask)
{
    // When the low three bits of tariff are zero (the first register), the mask of registers to
    // walk comes from the answer; later steps narrow the task's own copy.
    if ((task.tariff & 0x07) == 0)
        task.mask_tariff = answerMask;
    // Clears the bit of the register just answered. Example: tariff 0 with answer mask 0x0B leaves
    // 0x0A and moves to tariff 1. Tariff 1 then leaves 0x08 and moves to tariff 3. Tariff 3 leaves
    // 0 and the walk returns false.
    task.mask_tariff &= quint8(~(1u << (task.tariff % 8)));
    // Bit 0 is the total, asked first; only tariffs 1..7 are walked, so a
    // stray bit 0 cannot keep the walk going.
    for (int bit = 1; bit < 8; ++bit) {
        if (task.mask_tariff & (1u << bit)) {
            // The high bits of tariff are kept; only the low three bits change.
            task.tariff = quint8((task.tariff & ~0x07) | bit);
            return true;
        }
    }
    return false;
}

int ProfileMinutes(int code)
{
    // Codes 7..12 map to fixed minute counts; any other code is returned unchanged, so 5 gives 5.
    switch (code) {
    case 7: return 10;
    case 8: return 12;
    case 9: return 15;
    case 10: return 20;
    case 11: return 30;
    case 12: return 60;
    default: return code;
    }
}

} // namespace polvane::modem433
