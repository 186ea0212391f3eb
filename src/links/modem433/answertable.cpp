/*
 * Decodes meter answers and modem acknowledgements for the 433 MHz link. DecodeMeterAnswer finds
 * the MeterAnswers row for the frame's function byte and the current step, and runs its decoder
 * with the row's next step. Each decoder checks the frame length, writes into the context's task
 * or its work and time_on fields, and returns an Outcome. Steps 63..65 read work and time_on left
 * by earlier steps, so the step order matters. DecodeModemAcknowledgement handles the modem's own
 * answers by step and sets the lamp.
 */
#include "links/modem433/answertable.h"

#include "links/modem433/answers.h"
#include "links/modem433/frames.h"

#include <climits>
#include <cmath>
#include <limits>

namespace polvane::modem433 {

namespace {

QString badDataText()
{
    return QStringLiteral("Ошибка: Неверные данные ответа");
}

bool has(const AnswerContext &c, int bytes)
{
    // Compares the bytes actually received, not the announced length byte.
    return c.frame.size() >= bytes;
}

int lengthByte(const AnswerContext &c)
{
    // Reads frame[0] unchecked, so the frame must not be empty.
    return quint8(c.frame[0]);
}

bool threePhase(const AnswerContext &c)
{
    return c.task.possibility & ThreePhase;
}

// Stores a register value in its slot; a slot outside the array is a broken
// answer, never a write past the end.
Outcome store(AnswerContext &c, int index, double value, int next)
{
    // Both bounds are checked because the slot is computed from the step or a register byte.
    if (index < 0 || index >= int(c.task.values.size()))
        return Outcome::failed(badDataText());
    c.task.values[size_t(index)] = value;
    return Outcome::go(next);
}

double registerValue(const AnswerContext &c)
{
    // The register word is the four bytes from byte 7, read little-endian and decoded by
    // CountFloat.
    return CountFloat(le(c.frame, 7, 4));
}

// ---- decoders, in the order of the answer table ----

Outcome nothing(AnswerContext &, int next)
{
    return Outcome::go(next);
}

Outcome groupAddress(AnswerContext &c, int next)
{
    // Only when the group at byte 6 and the address at byte 7 both match is the task done;
    // otherwise the walk moves on to step 22.
    if (has(c, 8) && quint8(c.frame[6]) == c.task.group && quint8(c.frame[7]) == c.task.address)
        return Outcome::done();
    return Outcome::next(next);
}

Outcome challengeByNumber(AnswerContext &c, int next)
{
    if (!has(c, 10))
        return Outcome::wait();
    // The challenge goes into the context's work field; for this function it sits at bytes 6..9,
    // one byte later than in challenge.
    c.work = le(c.frame, 6, 4);
    return Outcome::go(next);
}

Outcome numberCheck(AnswerContext &c, int next)
{
    if (!has(c, 8))
        return Outcome::wait();
    const int number = int(le(c.frame, 5, 3));
    // A mismatch marks the task as failed and sets f_break, but the row's next step (0) is still
    // returned.
    if (number != c.task.n_aim) {
        c.task.error = true;
        c.f_break = true;
        const QString text = QStringLiteral("Номер счетчика %1 не соответствует "
                                            "описанному в БД для адреса RFPLC %2-%3 номеру %4,")
                                 .arg(number)
                                 .arg(c.task.group)
                                 .arg(c.task.address)
                                 .arg(c.task.n_aim);
        c.task.error_string = text;
        c.operatorMessage = text;
    }
    return Outcome::go(next);
}

Outcome numberRead(AnswerContext &c, int next)
{
    // Only the length is checked; the number is not stored.
    return has(c, 8) ? Outcome::go(next) : Outcome::wait();
}

Outcome version(AnswerContext &c, int next)
{
    if (!has(c, 7))
        return Outcome::wait();
    c.task.version = int(le(c.frame, 5, 2));
    return Outcome::go(next);
}

Outcome challenge(AnswerContext &c, int next)
{
    if (!has(c, 9))
        return Outcome::wait();
    c.work = le(c.frame, 5, 4);
    return Outcome::go(next);
}

Outcome operatingTime(AnswerContext &c, int next)
{
    if (!has(c, 9))
        return Outcome::wait();
    c.work = le(c.frame, 5, 4);
    // The operating counter is kept in both the context, for steps 63..65, and the task.
    c.task.work = c.work;
    return Outcome::go(next);
}

Outcome tariffRegister(AnswerContext &c, int next)
{
    // Only a length byte of exactly 12 is decoded; any other length returns wait.
    if (lengthByte(c) != 12)
        return Outcome::wait();
    // Byte 5, the register number, is the slot; a quint8 cannot be negative, so only the upper
    // bound is checked.
    const int slot = quint8(c.frame[5]);
    if (slot >= int(c.task.values.size()))
        return Outcome::failed(badDataText());
    c.task.values[size_t(slot)] = registerValue(c);
    // If TariffWalk finds another register, the same step runs again with task.tariff naming it.
    return TariffWalk(c.task, quint8(c.frame[6])) ? Outcome::again() : Outcome::go(next);
}

Outcome nonTariff(AnswerContext &c, int next)
{
    if (lengthByte(c) != 12)
        return Outcome::wait();
    // Registers 0..79 are bank 0 and 80..159 are bank 1. The slot is bank * 3 + (step - 70), so
    // register 80 answered at step 71 goes to slot 4.
    const int bank = quint8(c.frame[5]) / 80;
    // Single-phase meters stop after step 72 instead of going on to steps 73..78.
    if (c.step == 72 && !threePhase(c))
        next = 0;
    return store(c, bank * 3 + (c.step - 70), registerValue(c), next);
}

Outcome nonTariffThreePhase(AnswerContext &c, int next)
{
    if (lengthByte(c) != 12)
        return Outcome::wait();
    // Steps 73..78 fill slots 6..11.
    return store(c, c.step - 67, registerValue(c), next);
}

// The electrical parameter steps take whatever length the register has.
Outcome electrical(AnswerContext &c, int next)
{
    // Eleven bytes reach through the register word at bytes 7..10, whatever the length byte says.
    if (!has(c, 11))
        return Outcome::wait();
    switch (c.step) {
    case 79: case 80: case 81:
        // Steps 79..81 fill slots 0..2; steps 83 and 84 reach slots 5 and 6 through the default
        // case.
        return store(c, c.step - 79, registerValue(c), next);
    case 82: {
        // The register number chooses the slot; below 0x80 it is no
        // electrical parameter and must not index below the array.
        const int reg = quint8(c.frame[5]);
        if (reg < 0x80)
            return Outcome::failed(badDataText());
        // (reg - 128) / 16 + 3 maps 0x80 to slot 3 and 0x90 to slot 4. Single-phase meters end
        // here with next step 0.
        return store(c, (reg - 128) / 16 + 3, registerValue(c), threePhase(c) ? next : 0);
    }
    default:
        return store(c, c.step - 78, registerValue(c), next);
    }
}

Outcome billingClock(AnswerContext &c, int next)
{
    // A length-7 answer carries no clock: the time is made invalid and the task finishes.
    if (lengthByte(c) == 7) {
        c.task.d_t = QDateTime();
        return Outcome::done();
    }
    if (lengthByte(c) != 11)
        return Outcome::wait();
    c.task.d_t = fromMeterTime(le(c.frame, 6, 4));
    // Tariff 8 has its low three bits zero, so the first TariffWalk at step 50 takes its mask from
    // the answer.
    c.task.tariff = 8;
    return Outcome::go(next);
}

Outcome clockOffset(AnswerContext &c, int next)
{
    if (lengthByte(c) == 7) {
        // A length-7 answer stores the qint32 maximum as the shift and still goes on.
        c.task.shift_time = std::numeric_limits<qint32>::max();
        return Outcome::go(next);
    }
    if (lengthByte(c) != 11)
        return Outcome::wait();
    // Both clocks as wall clocks, the way the meter counts.
    const qint64 shift = qint64(le(c.frame, 6, 4)) - qint64(toMeterTime(c.now));
    // Differences of up to one second count as zero, and larger ones are clamped to int. A meter
    // 100 units ahead gives 100.
    c.task.shift_time = std::abs(shift) <= 1 ? 0 : int(qBound(qint64(INT_MIN), shift, qint64(INT_MAX)));
    return Outcome::go(next);
}

Outcome counterAtDisplays(AnswerContext &c, int next)
{
    if (!has(c, 9))
        return Outcome::wait();
    // Kept in the context for the time calculation in steps 63..65.
    c.time_on = le(c.frame, 5, 4);
    return Outcome::go(next);
}

Outcome checksum(AnswerContext &c, int next)
{
    if (!has(c, 7))
        return Outcome::wait();
    c.task.check_sum = int(le(c.frame, 5, 2));
    return Outcome::go(next);
}

Outcome billingDay(AnswerContext &c, int next)
{
    if (!has(c, 7))
        return Outcome::wait();
    // Both values are BCD: byte 6 is the day and byte 5 the hour, so 0x15 reads as 15.
    c.task.c_day = bcd(quint8(c.frame[6]));
    c.task.c_hour = bcd(quint8(c.frame[5]));
    return Outcome::go(next);
}

Outcome stateWord(AnswerContext &c, int next)
{
    if (!has(c, 9))
        return Outcome::wait();
    c.task.status = int(le(c.frame, 5, 4));
    return Outcome::go(next);
}

Outcome power52(AnswerContext &c, int next)
{
    if (!has(c, 8))
        return Outcome::wait();
    // A three-byte little-endian value: bytes 5..6 give the low word and byte 7 is multiplied by
    // 65536.
    c.task.power = int(le(c.frame, 5, 2) + le(c.frame, 7, 1) * 65536);
    return Outcome::go(next);
}

Outcome breakerState(AnswerContext &c, int next)
{
    if (!has(c, 9))
        return Outcome::wait();
    // Only byte 8, the last of the four-byte field, is kept.
    c.task.breaker_state = quint8(c.frame[8]);
    return Outcome::go(next);
}

Outcome parameter(AnswerContext &c, int)
{
    TTask &t = c.task;
    const QByteArray &f = c.frame;
    // Byte 5 must be 2 and byte 6 holds the parameter code; any other frame finishes the task
    // without storing anything.
    if (f.size() < 7 || quint8(f[5]) != 2)
        return Outcome::done();
    const int code = quint8(f[6]);
    const bool three = threePhase(c);
    // For single-phase meters, each group stops after its first phase.
    const auto moreOrDone = [](bool more, int s) { return more ? Outcome::next(s) : Outcome::done(); };

    switch (c.step) {
    // Steps 58..60 read three-byte values for phases one to three; a code that does not fit the
    // step falls through to done at the end.
    case 58: if (code == 2) { t.ddm[0] = int(le(f, 7, 3)); return moreOrDone(three, 59); } break;
    case 59: if (code == 6) { t.ddm[1] = int(le(f, 7, 3)); return Outcome::next(60); } break;
    case 60: if (code == 9) { t.ddm[2] = int(le(f, 7, 3)); return Outcome::done(); } break;
    // Steps 55..57 read four-byte meter times for the same three phases.
    case 55: if (code == 4) { t.last_ddm[0] = fromMeterTime(le(f, 7, 4)); return moreOrDone(three, 56); } break;
    case 56: if (code == 7) { t.last_ddm[1] = fromMeterTime(le(f, 7, 4)); return Outcome::next(57); } break;
    case 57: if (code == 10) { t.last_ddm[2] = fromMeterTime(le(f, 7, 4)); return Outcome::done(); } break;
    case 63: case 64: case 65: {
        if (code != 4 && code != 7 && code != 10)
            break;
        const size_t k = size_t(c.step - 63);
        const quint32 p = le(f, 7, 4);
        // A length byte of 5 or less, or a zero counter, leaves no time for this phase.
        if (lengthByte(c) <= 5 || p == 0) {
            t.last_ddm[k] = QDateTime();
        } else if (c.time_on < p && c.work != 0) {
            // Counted back on the meter's wall clock.
            const qint64 at = qint64(toMeterTime(c.now)) - (qint64(c.work) - qint64(p));
            // Caught before the cast to quint32, which a negative value would wrap.
            if (qint64(c.work) < qint64(p) || at < 0) {
                // A counter ahead of the meter's own: no time can be given.
                t.error = true;
                return Outcome::done();
            }
            t.last_ddm[k] = fromMeterTime(quint32(at));
        } else {
            // In the remaining case the phase's ddm value is zeroed and its time is left as it
            // was.
            t.ddm[k] = 0;
        }
        if (c.step == 63)
            return moreOrDone(three, 64);
        return c.step == 64 ? Outcome::next(65) : Outcome::done();
    }
    case 51: if (code == 5) { t.status = int(le(f, 7, 1)); return Outcome::done(); } break;
    case 53:
        if (code == 12) {
            // The profile code is turned into minutes before being stored.
            t.period_profile = quint8(ProfileMinutes(int(le(f, 7, 1))));
            // Meters with a breaker go on to step 54; others store -1 as breaker_state.
            if (t.possibility & HasBreaker)
                return Outcome::next(54);
            t.breaker_state = -1;
            return Outcome::done();
        }
        break;
    default:
        break;
    }
    // A code that does not match its step ends the task.
    return Outcome::done();
}

// The meter answers by function and step.
const AnswerRow MeterAnswers[] = {
    {0x02, 21, groupAddress, 22},
    {0x03, 24, nothing, 0},
    {0x04, 22, challengeByNumber, 23},
    {0x05, 23, nothing, 24},
    {0x06, 49, numberCheck, 0},
    {0x06, 68, numberRead, 0},
    {0x0A, 85, version, 0},
    {0x0C, 25, challenge, 26},
    {0x0C, 29, challenge, 30},
    {0x0C, 32, challenge, 33},
    {0x0C, 35, challenge, 36},
    {0x0C, 38, challenge, 39},
    {0x0C, 41, challenge, 42},
    {0x0C, 44, challenge, 45},
    {0x0C, 61, challenge, 62},
    {0x0C, 66, operatingTime, 0},
    {0x0E, 26, nothing, 27},
    {0x0E, 30, nothing, 31},
    {0x0E, 33, nothing, 34},
    {0x0E, 36, nothing, 37},
    {0x0E, 39, nothing, 40},
    {0x0E, 42, nothing, 43},
    {0x0E, 45, nothing, 46},
    {0x10, 50, tariffRegister, 0},
    {0x10, 70, nonTariff, 71},
    {0x10, 71, nonTariff, 72},
    {0x10, 72, nonTariff, 73},
    {0x10, 73, nonTariffThreePhase, 74},
    {0x10, 74, nonTariffThreePhase, 75},
    {0x10, 75, nonTariffThreePhase, 76},
    {0x10, 76, nonTariffThreePhase, 77},
    {0x10, 77, nonTariffThreePhase, 78},
    {0x10, 78, nonTariffThreePhase, 0},
    {0x10, 79, electrical, 80},
    {0x10, 80, electrical, 81},
    {0x10, 81, electrical, 82},
    {0x10, 82, electrical, 83},
    {0x10, 83, electrical, 84},
    {0x10, 84, electrical, 0},
    {0x14, 48, billingClock, 50},
    {0x14, 52, clockOffset, 53},
    {0x14, 62, counterAtDisplays, 63},
    {0x15, 31, nothing, 0},
    {0x16, 67, checksum, 0},
    {0x18, 47, billingDay, 48},
    {0x1A, -1, parameter, 0},
    {0x1B, 37, nothing, 0},
    {0x1B, 43, nothing, 0},
    {0x1B, 46, nothing, 0},
    {0x2A, 51, stateWord, 52},
    {0x52, 69, power52, 0},
    {0x56, 28, nothing, 16},
    {0x57, 27, nothing, 17},
    {0x5D, 40, nothing, 0},
    {0x60, 54, breakerState, 0},
    {0x61, 34, nothing, 0},
};

// Answers that finish the task in whatever step they arrive.
bool finishesAnyStep(int function)
{
    // Consulted only when no table row matches both function and step, so 0x02 at step 21 still
    // goes through groupAddress.
    switch (function) {
    case 0x02: case 0x03: case 0x15: case 0x1B: case 0x5D: case 0x61:
        return true;
    default:
        return false;
    }
}

bool numberMatches(const AnswerContext &c, int length)
{
    // Both the exact length byte and the aimed meter number at bytes 3..5 must match.
    return lengthByte(c) == length && le(c.frame, 3, 3) == quint32(c.task.n_aim);
}

} // namespace

const AnswerRow *FindMeterAnswer(int function, int step)
{
    for (const AnswerRow &row : MeterAnswers) {
        // The first matching row wins. The 0x1A row with step -1 matches every step, so parameter
        // handles function 0x1A at any step.
        if (row.function == function && (row.step == step || row.step == -1))
            return &row;
    }
    return nullptr;
}

Outcome DecodeMeterAnswer(AnswerContext &ctx)
{
    // The function byte is used as received, bit 7 included, unlike in IsAnswer.
    const int function = quint8(ctx.frame[1]);
    if (const AnswerRow *row = FindMeterAnswer(function, ctx.step))
        return row->decode(ctx, row->next);
    // With no matching row the result is wait; finishing functions also mark the task ready.
    if (finishesAnyStep(function))
        ctx.task.ready = true;
    return Outcome::wait();
}

Outcome DecodeModemAcknowledgement(AnswerContext &c)
{
    // good keeps the given outcome and only sets the lamp; bad always finishes with an error.
    const auto good = [](Outcome o) { o.lamp = Outcome::Lamp::Good; return o; };
    const auto bad = [] {
        Outcome o = Outcome::done();
        o.error = true;
        o.lamp = Outcome::Lamp::Bad;
        return o;
    };
    TTask &t = c.task;
    switch (c.step) {
    // These steps need nothing from the frame and map straight to a next step.
    case 1: return Outcome::next(4);
    case 5: case 6: return Outcome::next(7);
    case 13: return Outcome::next(14);
    case 15: return Outcome::next(25);
    case 17: return Outcome::next(28);
    case 16: return Outcome::done();
    case 8:
        // Direct reading: the aimed meter's two counters and its power.
        if (!numberMatches(c, 21))
            return bad();
        // Two signed 32-bit counters at bytes 6 and 10 are divided by 4000, so raw 8000 gives 2.0;
        // power is three bytes from byte 17.
        t.values[0] = double(qint32(le(c.frame, 6, 4))) / 4000.0;
        t.values[1] = double(qint32(le(c.frame, 10, 4))) / 4000.0;
        t.power = int(le(c.frame, 17, 3));
        return good(Outcome::done());
    case 9: {
        // Fourteen-byte answers carry the slot at byte 6, the tariff mask at byte 7 and the
        // register word at bytes 8..11.
        if (!numberMatches(c, 14))
            return bad();
        const int slot = quint8(c.frame[6]);
        // A slot outside the values array ends the task as bad instead of being written.
        if (slot >= int(t.values.size()))
            return bad();
        t.values[size_t(slot)] = CountFloat(le(c.frame, 8, 4));
        return good(TariffWalk(t, quint8(c.frame[7])) ? Outcome::again() : Outcome::next(10));
    }
    case 10:
        if (!numberMatches(c, 14))
            return bad();
        // CountFloat gives the power before it is scaled by 1000 and rounded, so 1.5 becomes 1500.
        t.power = int(std::lround(CountFloat(le(c.frame, 8, 4)) * 1000.0));
        return good(Outcome::done());
    default:
        // Not expected in this step: the same request goes again.
        return Outcome::again();
    }
}

} // namespace polvane::modem433
