#pragma once

#include "common/records/records.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace polvane::modem433 {

// What the link does once an answer has been decoded into the task.
struct Outcome
{
    enum class Kind {
        Next,  // send the request of `step`
        Done,  // the task is finished (with `error` and `text` when it failed)
        Again, // send the request of the same step (the tariff walk moved on)
        Wait,  // not the answer this step waits for: keep waiting
    };
    enum class Lamp { None, Good, Bad };

    Kind kind = Kind::Wait;
    int step = 0;
    bool error = false;
    QString text;
    Lamp lamp = Lamp::None;

    static Outcome next(int s) { return {Kind::Next, s, false, {}, Lamp::None}; }
    static Outcome done() { return {Kind::Done, 0, false, {}, Lamp::None}; }
    static Outcome failed(const QString &t) { return {Kind::Done, 0, true, t, Lamp::None}; }
    static Outcome again() { return {Kind::Again, 0, false, {}, Lamp::None}; }
    static Outcome wait() { return {}; }
    // The row's next step, or done when the row ends the task (0).
    static Outcome go(int s) { return s == 0 ? done() : next(s); }
};

// What a decoder reads and may change besides the answer frame.
struct AnswerContext
{
    const QByteArray &frame;
    int step = 0;
    TTask &task;
    quint32 &work;      // the link's last challenge or counter
    quint32 &time_on;   // counter at the last remote display exchange
    QDateTime now;
    bool &f_break;
    QString operatorMessage; // set when the operator must be told (number mismatch)
};

// A decoder gets the row's next step (0: the row ends the task).
using Decoder = Outcome (*)(AnswerContext &, int next);

// One row of the answer table: an answer function in a step, the decoder
// that stores what it carries, and the step that follows (0: task done).
// step -1 matches every step.
struct AnswerRow
{
    quint8 function;
    int step;
    Decoder decode;
    int next;
};

// The meter answer table (steps 21..99); nullptr when the function is not
// expected in this step.
const AnswerRow *FindMeterAnswer(int function, int step);
// Decodes a normal meter answer (function below 0x80, checksum and tag
// checked) into the task and says what comes next.
Outcome DecodeMeterAnswer(AnswerContext &ctx);

// Decodes a modem acknowledgement (function 0x01) in the modem steps; the
// task may be absent for the steps that belong to no task.
Outcome DecodeModemAcknowledgement(AnswerContext &ctx);

} // namespace polvane::modem433
