#pragma once

#include <QString>
#include <QStringList>

// The texts by which the suite names configuration operations, meter event
// flags and radio network commands.
namespace polvane {

// Every fixed text of the tables passes through here before display (the one
// place to translate them; today it returns the text unchanged).
QString TextHook(const QString &text);

// Configuration operation by code (1..10, 28); "(?) <code>" for any other.
// task.operation in the store holds the code minus one.
QString OperationName(int code);

// The operation codes from 1 on, up to the first unknown one (1..10): the
// list Reporter's task filter offers.
QList<int> ListedOperationCodes();

// A task line of Reader's lists: point text, " ", meter text, ": ", operation name.
QString TaskText(const QString &pointText, const QString &meterText, int operationCode);

// Event flags of a 433 MHz meter: the text of each set bit 0..21 followed by
// ";", in bit order. Bit 15 ("дисплей") is left out for meter types 61 and 62.
QString EventText(quint32 flags, int typeId);

// The load breaker options: the caption of each set bit 0..5 of the option
// mask, each followed by ";" (the breaker settings dialog and Reporter's task list).
QStringList BreakerOptionCaptions();
QString BreakerOptionsText(int mask);

// Command of the 868 MHz modem network by code (1..12); "(?) <code>" otherwise.
QString CommandName(int code);

} // namespace polvane
