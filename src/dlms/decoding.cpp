/*
 * Turns raw values read from meters into display texts. These cover the fault bits and state words
 * of several device variants, unit codes, and the 12-byte date-time octet string (date and time,
 * deviation from UTC, summer-time bit), along with yes/no, on/off and influence kinds. StateText
 * is the dispatcher: a non-zero flag868 sends any variant to FaultText, variants 58, 59, 61 and 62
 * go to EventText, and each other variant decodes the word bit by bit or as a code. Empty texts
 * mean nothing to show.
 */
#include "dlms/decoding.h"

#include "common/vocab/texts.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>

namespace polvane::dlms {

namespace {

// Reads the byte unsigned so values above 0x7F do not sign-extend. It does no bounds check, so
// callers test the size first.
quint8 at(const QByteArray &b, int i)
{
    return quint8(b.at(i));
}

QString phaseText35(QChar letter, int field)
{
    const QString head = QStringLiteral("Фаза ") + letter + QStringLiteral(" : ");
    // The two-bit phase field: 0 gives an empty text, which StateText's add drops, so a healthy
    // phase adds no line.
    switch (field) {
    case 1:
        return head + QStringLiteral("нет связи с ДДМ (или ДДМ не установлен)");
    case 2:
        return head + QStringLiteral("разбаланс каналов");
    case 3:
        return head + QStringLiteral("отсутствует");
    default:
        return {};
    }
}

QString phaseText34(QChar letter, int field)
{
    const QString head = QStringLiteral("Фаза ") + letter + QStringLiteral(": ");
    switch (field) {
    case 1:
        return head + QStringLiteral("нет связи с ДДМ");
    case 2:
        return head + QStringLiteral("номер ДДМ не установлен");
    case 3:
        return head + QStringLiteral("отсутствует фаза");
    default:
        return {};
    }
}

} // namespace

QString FaultText(quint32 word)
{
    static const char *const names[8] = {"измеритель", "ЧРВ", "ИП", "индикатор", "память",
                                         "блок тактирования", "перезапуск измерителя", "сторожевой таймер"};
    QString faults;
    for (int bit = 0; bit < 8; ++bit) {
        if (word & (1u << bit))
            faults += QString::fromUtf8(names[bit]) + QLatin1Char(';');
    }
    return faults.isEmpty() ? QStringLiteral("Ok") : QStringLiteral("Неисправность: ") + faults;
}

QString StateText(int variant, quint32 word, int flag868)
{
    // Only the low byte of flag868 is tested. Any non-zero value there overrides the variant.
    if ((flag868 & 0xFF) != 0)
        return FaultText(word);
    QStringList lines;
    // add skips empty texts as well as false conditions, so phase fields of 0 leave no blank
    // lines.
    auto add = [&lines](bool condition, const QString &text) {
        if (condition && !text.isEmpty())
            lines << text;
    };
    switch (variant) {
    case 32:
        // A whole word of 255 means power off and is tested before the single bits, which would
        // all be set.
        if (word == 255)
            return QStringLiteral("Выключение питания");
        add(word & 0x80, QStringLiteral("ДДМ не описан"));
        add(word & 0x40, QStringLiteral("Дата и время таймера не установлены"));
        add(word & 0x20, QStringLiteral("Неисправность таймера календаря"));
        add(word & 0x10, QStringLiteral("Флаг статуса"));
        // The low nibble is a code, not bits: 0x98 gives "ДДМ не описан", "Флаг статуса" and "Нет
        // связи с ДДМ".
        switch (word & 0x0F) {
        case 7: lines << QStringLiteral("Связь с ДДМ восстановлена"); break;
        case 8: lines << QStringLiteral("Нет связи с ДДМ"); break;
        case 13: lines << QStringLiteral("ДДМ < ББ"); break;
        case 14: lines << QStringLiteral("ДДМ > ББ"); break;
        case 15: lines << QStringLiteral("ДДМ - ББ > 5%"); break;
        default: break;
        }
        break;
    case 33:
        add(word & 0x80, QStringLiteral("Разрешен переход на летнее время"));
        add(word & 0x40, QStringLiteral("Дата и время таймера не установлены"));
        add(word & 0x20, QStringLiteral("Неисправность таймера календаря"));
        break;
    case 34: {
        if (word == 255)
            return QStringLiteral("Выключение питания");
        // Phase A is in bits 0–1 and phase B in bits 2–3. Phase C is made from bits 4 and 7
        // together: 0x10 alone, 0x80 alone, or both as 0x90 for "отсутствует фаза".
        add(true, phaseText34(QLatin1Char('A'), int(word & 0x03)));
        add(true, phaseText34(QLatin1Char('B'), int((word >> 2) & 0x03)));
        const bool c4 = word & 0x10;
        const bool c7 = word & 0x80;
        add(c4 && !c7, QStringLiteral("Фаза C: нет связи с ДДМ"));
        add(c7 && !c4, QStringLiteral("Фаза C: номер ДДМ не установлен"));
        add(c4 && c7, QStringLiteral("Фаза C: отсутствует фаза"));
        add(word & 0x40, QStringLiteral("Дата и время таймера не установлены"));
        add(word & 0x20, QStringLiteral("Неисправность таймера календаря"));
        break;
    }
    case 35:
        if (word == 255)
            return QStringLiteral("Выключение питания");
        add(word & 0x80, QStringLiteral("Флаг статуса."));
        // Variant 35 packs three two-bit fields into bits 0–5. For example, 0x0D gives phase A
        // field 1, phase B field 3 and phase C field 0 (no line).
        add(true, phaseText35(QLatin1Char('A'), int(word & 0x03)));
        add(true, phaseText35(QLatin1Char('B'), int((word >> 2) & 0x03)));
        add(true, phaseText35(QLatin1Char('C'), int((word >> 4) & 0x03)));
        add(word & 0x40, QStringLiteral("Нет учёта времени"));
        break;
    case 58:
    case 59:
    case 61:
    case 62:
        lines << EventText(word, variant);
        break;
    default:
        // Any other variant takes the whole word as a code. Values other than 0, 1 and 2 give an
        // empty text.
        if (word == 0)
            lines << QStringLiteral("норма");
        else if (word == 1)
            lines << QStringLiteral("ДДМ > ББ");
        else if (word == 2)
            lines << QStringLiteral("ББ > ДДМ");
        break;
    }
    // Lines are joined with newlines; trimming removes the edges that a leading or trailing line
    // break would leave.
    return lines.join(QLatin1Char('\n')).trimmed();
}

QString UnitName(int code)
{
    switch (code) {
    case 5: return QStringLiteral("ч");
    case 6: return QStringLiteral("мин");
    case 7: return QStringLiteral("c");
    case 9: return QStringLiteral("°C");
    case 27: return QStringLiteral("Вт");
    case 28: return QStringLiteral("ВА");
    case 29: return QStringLiteral("вар");
    case 30: return QStringLiteral("Вт.ч.");
    case 31: return QStringLiteral("ВА.ч.");
    case 32: return QStringLiteral("вар.ч.");
    case 33: return QStringLiteral("А");
    case 35: return QStringLiteral("В");
    case 38: return QStringLiteral("Ом");
    case 44: return QStringLiteral("Гц");
    case 48: return QStringLiteral("ВВч");
    case 49: return QStringLiteral("ААч");
    case 56: return QStringLiteral("%");
    default: return {};
    }
}

// The layout is bytes 0–1 year (high byte first), 2 month, 3 day, 5–7 hour, minute and second, 8
// hundredths, 9–10 deviation and 11 status; byte 4 is not read. An invalid date or time, such as
// an unspecified field, gives an empty text.
QString DateTimeText(const QByteArray &v)
{
    if (v.size() != 12)
        return {};
    const int year = (at(v, 0) << 8) | at(v, 1);
    const QDate date(year, at(v, 2), at(v, 3));
    const int hundredths = at(v, 8);
    // Hundredths above 100 are taken as 0 milliseconds.
    const QTime time(at(v, 5), at(v, 6), at(v, 7), hundredths <= 100 ? hundredths * 10 : 0);
    if (!date.isValid() || !time.isValid())
        return {};
    const quint8 status = at(v, 11);
    QString prefix;
    // The mask 0x7B leaves out status bits 2 and 7 (summer time). Any other set bit marks the
    // value doubtful, except a status of 255. A doubtful 2000-01-01 is treated as no date at all.
    if ((status & 0x7B) != 0 && status != 255) {
        if (date == QDate(2000, 1, 1))
            return {};
        prefix = QStringLiteral("(?) ");
    }
    // The default locale decides the short date format; the time is always 24-hour.
    const QLocale locale;
    return prefix + locale.toString(date, QLocale::ShortFormat) + QLatin1Char(' ')
           + time.toString(QStringLiteral("HH:mm:ss"));
}

QString SummerTimeText(const QByteArray &v)
{
    if (v.size() != 12)
        return {};
    // Summer time is bit 7 of the status byte.
    return YesNoText(at(v, 11) & 0x80);
}

QString DeviationText(const QByteArray &v)
{
    if (v.size() != 12)
        return {};
    // The deviation is in minutes, bytes 9–10; 0x8000 means unspecified.
    const int raw = (at(v, 9) << 8) | at(v, 10);
    if (raw == 0x8000)
        return QStringLiteral("не определен");
    // Signed before the summer hour is taken off, so that -0 and small
    // deviations do not wrap round to large positive ones.
    int d = raw > 0x7FFF ? raw - 0x10000 : raw;
    // The summer hour is tested through SummerTimeText's text, so it depends on YesNoText
    // returning "да". Raw 0xFFC4 is -60, and with the summer bit it becomes -120, giving "-2".
    if (SummerTimeText(v) == QStringLiteral("да"))
        d -= 60;
    // Integer division truncates toward zero: 90 minutes gives "+1", and -30 gives "0" without a
    // sign.
    if (d < 0)
        return QString::number(d / 60);
    return QLatin1Char('+') + QString::number(d / 60);
}

QString YesNoText(bool value)
{
    return value ? QStringLiteral("да") : QStringLiteral("нет");
}

QString OnOffText(bool value)
{
    return value ? QStringLiteral("включено") : QStringLiteral("выключено");
}

QString InfluenceName(int kind)
{
    switch (kind) {
    case 0: return QStringLiteral("Пломба корпуса");
    case 1: return QStringLiteral("Пломба клеммника");
    case 2: return QStringLiteral("Магнитное поле");
    // Unknown kinds are shown as "(?) " followed by the number rather than left empty.
    default: return QStringLiteral("(?) ") + QString::number(kind);
    }
}

} // namespace polvane::dlms
