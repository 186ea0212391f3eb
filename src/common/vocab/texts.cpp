/*
 * Names configuration operations, meter event flags, network commands and breaker options from
 * fixed tables. Codes start at 1 and index their table at code minus one; bits index from 0. Every
 * table text passes through TextHook. A code outside its table becomes "(?) " followed by the
 * number.
 */
#include "common/vocab/texts.h"

#include <QList>

#include <iterator>

namespace polvane {

namespace {

const char *const kOperations[] = {
    "запись группы-адреса",
    "изменение радиоканала",
    "установка времени",
    "запись номеров ДД",
    "запись лимита мощности",
    "опции отключения нагрузки",
    "запись периода профиля",
    "режим измер. акт. обр. энерг.",
    "подстройка времени",
    "запись часового пояса",
};

const char *const kEvents[] = {
    "магнитное поле",
    "разбаланс каналов",
    "превышение тока",
    "превышение мощности",
    "U < 0,9 Uсогл",
    "U > 1,1 Uсогл",
    "U > 1,15 Uном",
    "обратная активная",
    "пломба клеммника",
    "пломба корпуса",
    "ошибка записи в EEPROM",
    "ошибка измерительного блока",
    "ток при отсутствии напряжения",
    "перефазировка",
    "время не установлено",
    "дисплей",
    "магнитное поле есть",
    "разбаланс токов есть",
    "однотарифный режим",
    "Переток по фазе A",
    "Переток по фазе B",
    "Переток по фазе C",
};

const char *const kCommands[] = {
    "маршрут",
    "hdlc",
    "к сегменту",
    "поиск",
    "маяк",
    "записать пульт",
    "таблица радиовидимости",
    "телеметрия",
    "инициировать маяк",
    "тип",
    "исключить из сегмента",
    "инициативный выход",
};

constexpr int kDisplayBit = 15;

QString unknown(int code)
{
    return QStringLiteral("(?) ") + QString::number(code);
}

} // namespace

QString TextHook(const QString &text)
{
    return text;
}

QString OperationName(int code)
{
    // Code 0, negative codes and codes above 10 other than 28 fall through to unknown().
    if (code >= 1 && code <= int(std::size(kOperations)))
        return TextHook(QString::fromUtf8(kOperations[code - 1]));
    if (code == 28)
        return TextHook(QStringLiteral("запрещение размыкания по магн. полю"));
    return unknown(code);
}

QList<int> ListedOperationCodes()
{
    QList<int> codes;
    // Stops at the first name that holds a "?", which for these tables only unknown() gives. So
    // codes 1..10 are listed, 11 ends the loop, and 28 is never reached. No text TextHook returns
    // may contain a "?".
    for (int code = 1; !OperationName(code).contains(QLatin1Char('?')); ++code)
        codes << code;
    return codes;
}

QString TaskText(const QString &pointText, const QString &meterText, int operationCode)
{
    return pointText + QLatin1Char(' ') + meterText + QStringLiteral(": ") + OperationName(operationCode);
}

QString EventText(quint32 flags, int typeId)
{
    QString out;
    // Only bits 0..21 have texts; any higher bits of flags are ignored.
    for (int bit = 0; bit < int(std::size(kEvents)); ++bit) {
        if (!(flags & (1u << bit)))
            continue;
        if (bit == kDisplayBit && (typeId == 61 || typeId == 62))
            continue;
        // Example: flags 0x5 give the texts of bits 0 and 2, each followed by ";".
        out += TextHook(QString::fromUtf8(kEvents[bit])) + QLatin1Char(';');
    }
    return out;
}

QString CommandName(int code)
{
    if (code >= 1 && code <= int(std::size(kCommands)))
        return TextHook(QString::fromUtf8(kCommands[code - 1]));
    return unknown(code);
}

QStringList BreakerOptionCaptions()
{
    return {QStringLiteral("по току (Imax + 5%)"), QStringLiteral("по напряжению (Uсогл + 15%)"),
            QStringLiteral("по магнитному полю"), QStringLiteral("ток без напряжения"),
            QStringLiteral("по разбалансу каналов"), QStringLiteral("по пломбе")};
}

QString BreakerOptionsText(int mask)
{
    const QStringList captions = BreakerOptionCaptions();
    QString text;
    // Only bits 0..5 are read. Example: mask 5 gives the first and third captions, each followed
    // by ";".
    for (int i = 0; i < captions.size(); ++i)
        if (mask & (1 << i))
            text += captions.at(i) + QLatin1Char(';');
    return text;
}

} // namespace polvane
