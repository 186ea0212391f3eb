#pragma once

// Frames of the 868 MHz radio modem as plain bytes: what the radio panel
// sends for each step, how an answer is checked and read, and the listening
// decoder that turns every frame heard on the line into a row. Shared by the
// panel and the simulated modem. Positions in comments are 1-based.
//
// Frame: L, segment byte, route byte, relay byte, command, query number (or
// the sub-command of a local command), source (4 bytes, big-endian),
// destination (4 bytes), data, CRC-16/MODBUS over L .. data, low byte first.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace polvane::radio868 {

// Commands of the radio network (CommandName gives their texts).
enum Command : quint8 {
    CmdLocal = 0,
    CmdRoute = 1,
    CmdInformation = 2,
    CmdToSegment = 3,
    CmdSearch = 4,
    CmdBeacon = 5,
    CmdRemoteDisplay = 6,
    CmdVisibility = 7,
    CmdTelemetry = 8,
    CmdInitiateBeacon = 9,
    CmdType = 10,
    CmdExclude = 11,
    CmdInitiative = 12,
};

// Sub-commands of the local command (byte 6).
enum Local : quint8 {
    LocalOpen = 0,
    LocalType = 1,
    LocalVersion = 2,
    LocalChip = 3,
    LocalLevel = 4,
    LocalNumber = 5,
    LocalWriteNumber = 6,
};

constexpr int kHeaderSize = 14; // L up to the destination

// channel + (segment - 1) * 5; segment 1..50, channel 1..5.
quint8 SegmentByte(int segment, int channel);

// The next query number: 1..255, 0 skipped.
quint8 NextQuery(quint8 q);

// Big-endian number of count bytes at pos (1-based); 0 when the frame is too short.
quint32 NumberAt(const QByteArray &frame, int pos, int count = 4);
QByteArray BigEndian(quint32 value, int count = 4);

// L in front, CRC behind. Empty when the body does not fit the length byte.
QByteArray SealFrame(const QByteArray &body);

// Everything the body of a step depends on (the panel's fields and controls).
struct BodyContext
{
    int step = 0;
    quint8 query = 1;
    quint8 segmentByte = 1;
    quint8 route = 1;
    int index = 0;             // SpinIndex: hop count - 1
    quint32 source = 0;        // n_modem
    quint32 destination = 1;   // SpinDestination
    QStringList routeLines;    // MemoRoute: the modem first, the target last
    int addChoice = 0;         // ComboAddUnit
    quint32 toSegment = 1;     // SpinToSegment
    int findSeconds = 20;
    int findRemoteSeconds = 20;
    int telemetrySeconds = 60;
    int radioCheck = 10;
    int indRead = 0;
    quint32 writeNumber = 0;   // EditNumber
    QByteArray info;           // info_write
    int radioWait = 0;         // seconds
};

struct Body
{
    bool valid = false;
    QByteArray bytes;        // without L and CRC
    int waitMs = 300;        // answer wait; 0 = none
    int repeat = 0;          // n_repeat
    quint32 destination = 0; // n_destination
    quint8 waitCommand = 0;  // command expected in the answer
};

// The body of a step (1..7, 10..14, 16, 17, 19, 20, 30); invalid for other
// steps, an unusable route memo, or data too long for one frame.
Body BuildBody(const BodyContext &ctx);

// True when the first byte of read must be dropped: it cannot start the
// answer awaited (segment, route or relay byte do not match).
bool TruncateRead(const QByteArray &read, int step, quint8 waitSegment, quint8 waitRoute);

// Whole frame at the front of read (L + 3 bytes), or empty while incomplete.
QByteArray FrontFrame(const QByteArray &read);

// CheckAnswer's verdict: 0 good, 1 discard, 2 ends the operation, 3 logged
// and waited out (sent again after the wait).
struct AnswerCheck
{
    int id = 1;
    QString error;
    bool counted = false; // the expected command came (statistics)
};
AnswerCheck CheckAnswer(const QByteArray &frame, quint8 waitCommand);
QString ErrorText(int code);

// The answer comes from destination to source for query q.
bool Fits(const QByteArray &frame, quint8 q, quint32 destination, quint32 source);

// Rows read from answers; ok false when the frame does not hold one.
struct FindRow
{
    bool ok = false;
    quint32 number = 0;
    int segment = 0;
    int channel = 0;
    int version = 0;
    int rssi = 0; // remote table only
};
FindRow SearchAnswer(const QByteArray &frame);      // step 12
FindRow RemoteTableAnswer(const QByteArray &frame); // step 16 (L = 21)

struct TelemetryRow
{
    bool ok = false;
    int constant = 0;
    int divider = 0;
    quint32 energy[6] = {};
    int period = 0;
};
TelemetryRow TelemetryAnswer(const QByteArray &frame); // step 19 (L = 42)

// The data part of an information answer (bytes 15 .. L + 1).
QByteArray InformationData(const QByteArray &frame);

// The listening decoder: bytes of the line in, rows out. A frame is taken
// when its checksum is good and its command is not 0; anything else is
// passed over byte by byte.
class ListenDecoder
{
public:
    // Columns after "Время": "Цель", "Отправил", "Ретранс.", "Команда",
    // "Id", "Маршрут", "Сегмент", "Канал", "Данные".
    QList<QStringList> append(const QByteArray &bytes);
    bool pending() const { return !m_buffer.isEmpty(); }
    void clear() { m_buffer.clear(); }
    static QStringList Row(const QByteArray &frame);

private:
    QByteArray m_buffer;
};

// Hexadecimal with blanks, an AARQ's password shown as "**" (data of the
// information command).
QString LoggedHex(const QByteArray &bytes);

} // namespace polvane::radio868
