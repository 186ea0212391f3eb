#pragma once

#include "common/records/records.h"

#include <QByteArray>
#include <QDateTime>

#include <cstdint>

namespace polvane::modem433 {

// Frame layout: L, function, parameters, CRC-16/MODBUS over bytes 1..L-2
// (low byte first). L counts every byte after itself, checksum included.

quint16 crc16(const QByteArray &data, int from = 0, int count = -1);

// Sets L and appends the checksum to a frame body of function + parameters.
QByteArray sealFrame(const QByteArray &body);

// The relay level, relaying meter and target by number, and the reply tag.
QByteArray snBlock(const TTask &task, quint8 addrAnswer);
// The relay level, RFPLC group, relay address, target address, reply tag.
QByteArray saBlock(const TTask &task, quint8 addrAnswer);
// Write-access password: password ^ meter number ^ challenge.
QByteArray pwBlock(const QByteArray &password, int nAim, quint32 work);

// The step a task type starts with; 0 for an unknown type.
int firstStepFor(int typeTask);

// The meters count seconds from 2000-01-01 00:00 local time as a wall clock:
// the difference of the local dates and times, whatever summer time did.
quint32 toMeterTime(const QDateTime &t);
QDateTime fromMeterTime(quint32 seconds);

// Whatever a frame needs besides the step and the task.
struct FrameContext
{
    int step = 0;
    quint8 addrAnswer = 250;
    int channel = 0;          // channel list index 0..7
    quint32 work = 0;         // last challenge of the link
    QDateTime now;            // for the clock frame
    const TTask *task = nullptr;
};

// The whole frame of a step, checksum included; empty for a step that has no
// frame (or a meter step with no task).
QByteArray buildFrame(const FrameContext &ctx);

// Where the PW block sits in a frame of this function code (offset, length);
// {0, 0} when the frame carries none. Used to keep the password out of logs.
struct Span { int offset = 0; int length = 0; };
Span passwordSpan(const QByteArray &frame);

// The frame as logged: bytes in hex, the PW block shown as "**".
QString loggedHex(const QByteArray &frame);
QString hexBytes(const QByteArray &bytes);

// Answer timeout of a step in ms; 0 for none (listening).
int answerTimeoutMs(int step, int relayIndex);

// True for the steps whose answers come from meters over the air.
bool isMeterStep(int step);

// Meters of the series named here, variant .1, read their state word with
// function 0x2A instead of the parameter read.
bool usesStateWordFunction(const QString &sNumber);

constexpr int ThreePhase = 0x100;
constexpr int HasBreaker = 0x40000;

} // namespace polvane::modem433
