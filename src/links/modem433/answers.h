#pragma once

#include "common/records/records.h"

#include <QByteArray>
#include <QString>

namespace polvane::modem433 {

// Register word: bits 24..31 exponent (bias 127), bit 23 sign, bits 0..22
// fraction with an implied leading 1; the all-zero word is 0.
double CountFloat(quint32 word);

// Signal level of a heard remote display, in dBm.
double GetPower(quint8 d);

// Error text of a modem or meter error code; meter answers know two more
// codes (7 carries the relay level in the byte after the code).
QString ErrorText(int code, bool meterAnswer, int nextByte = 0);

// Hold-back before the next meter request after an answer of length L.
int SendDelayMs(int lengthByte);

// The first L + 1 bytes form a frame whose checksum is right.
bool CorrectCheckSum(const QByteArray &buf);
// The buffer holds the whole frame its length byte announces.
bool FrameComplete(const QByteArray &buf);

// Whether the buffer starts with the meter answer to the request in flight.
// group < 0: no current task (the group is not compared).
bool IsAnswer(const QByteArray &buf, int step, quint8 addrAnswer, int group);

// Little-endian readers; out-of-range bytes read as 0 (callers check the
// length first where it matters).
quint32 le(const QByteArray &buf, int offset, int width);
int bcd(quint8 b);

// One step of the tariff walk after a register answer: true when another
// register is to be asked (task.tariff now names it).
bool TariffWalk(TTask &task, quint8 answerMask);

// Minutes of a load profile code; other codes stay as they are.
int ProfileMinutes(int code);

} // namespace polvane::modem433
