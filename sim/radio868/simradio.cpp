/*
 * Simulates an 868 MHz radio modem and the DLMS meters behind it. parseRadioNetwork turns a JSON
 * description into a RadioNetwork, and the SimRadioModem constructor gives each meter its own
 * DlmsMeterServer. receive cuts the incoming bytes into checksum-checked frames and passes each
 * one to handle. handle serves the local and information commands in their own methods; for the
 * radio commands it looks up the target meter, decides reachability from the direct and hears
 * flags, and builds delayed replies through answer or error. Meter state such as segment, attached
 * and the request counters changes as commands arrive, so an information request is served only
 * after its meter has been attached to a segment.
 */
#include "simradio.h"

#include "common/vocab/bytes.h"
#include "dlms/axdr.h"
#include "common/vocab/numbers.h"
#include "links/radio868/frames.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace polvane::sim {

using namespace polvane::radio868;

namespace {

// Reads the byte at a 1-based position, matching the frame layout. Positions outside the frame
// read as 0, so a short frame gives zeros instead of failing: at(f, 5) is f[4].
quint8 at(const QByteArray &f, int pos) // 1-based
{
    return pos >= 1 && pos <= f.size() ? quint8(f[pos - 1]) : 0;
}

// The logical device name: maker, type code (characters 4..8) and the
// meter number (characters 9..16).
QByteArray deviceName(quint32 number)
{
    // When the padded number part is eight characters, the text is 16 characters long and the
    // length byte is 0x10.
    const QByteArray text = "VLT30101" + ZeroPad(number, 8).toLatin1();
    return QByteArray(1, '\x09') + char(text.size()) + text;
}

// Objects of the 868 MHz tasks that a meter description may leave out.
void addMissingObjects(MeterConfig &c)
{
    // Adds an object only when the description has none with the same class, OBIS code and
    // attribute, so described objects win.
    auto add = [&c](quint16 cls, const char *obisHex, quint8 attr, const QByteArray &data) {
        const QByteArray obis = QByteArray::fromHex(obisHex);
        if (!c.find(cls, obis, attr))
            c.objects.append(MeterObject{cls, obis, attr, data, false});
    };
    // One fixed timestamp in DLMS date-time bytes, shared by the date objects below.
    const QByteArray date = QByteArray("\x09\x0C", 2) + dlms::DateTimeBytes(QDateTime(QDate(2025, 3, 1), QTime(12, 0)));
    add(1, "0000600207FF", 2, date);
    add(1, "000060020DFF", 2, date);
    add(1, "0100000804FF", 2, QByteArray::fromHex("120708"));
    add(1, "0000600105FF", 2, QByteArray::fromHex("0600000000"));
    // Sets the fifth OBIS byte to k, skipping 4 and 9. Values of k where k % 5 == 1 (1, 6 and 11)
    // get the timestamp; the others get the fixed value.
    for (int k : {0, 1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13}) {
        QByteArray obis = QByteArray::fromHex("0000601400FF");
        obis[4] = char(k);
        const QByteArray value = k % 5 == 1 ? date : QByteArray::fromHex("0600000003");
        if (!c.find(1, obis, 2))
            c.objects.append(MeterObject{1, obis, 2, value, false});
    }
    add(8, "0000010000FF", 3, QByteArray::fromHex("1000B4"));
    add(71, "0000110000FF", 2, QByteArray::fromHex("020312000309060100010700FF0F02"));
    add(71, "0000110000FF", 3, QByteArray::fromHex("0600001B58"));
    add(71, "0000110000FF", 6, QByteArray::fromHex("060000000A"));
    add(71, "0000110003FF", 6, QByteArray::fromHex("060000000A"));
}

} // namespace

// Returns the first meter with that number, or nullptr if there is none. Duplicate numbers are not
// refused, so a later duplicate is never found here.
RadioMeter *RadioNetwork::byNumber(quint32 number)
{
    for (RadioMeter &m : meters) {
        if (m.number == number)
            return &m;
    }
    return nullptr;
}

bool parseRadioNetwork(const QByteArray &json, RadioNetwork *net, QString *error)
{
    // Only input that is not a JSON object is refused here; beyond that the structure is not
    // checked, and values of the wrong type fall back to defaults.
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    if (!doc.isObject()) {
        if (error)
            *error = pe.errorString();
        return false;
    }
    const QJsonObject root = doc.object();
    RadioNetwork n;
    const QJsonObject modem = root.value(QStringLiteral("modem")).toObject();
    n.modemNumber = quint32(modem.value(QStringLiteral("number")).toDouble(n.modemNumber));
    n.modemType = modem.value(QStringLiteral("type")).toInt(n.modemType);
    n.modemVersion = modem.value(QStringLiteral("version")).toInt(n.modemVersion);
    n.rssi = quint8(modem.value(QStringLiteral("rssi")).toInt(n.rssi));
    for (const QJsonValue &v : root.value(QStringLiteral("meters")).toArray()) {
        const QJsonObject o = v.toObject();
        RadioMeter m;
        m.number = quint32(o.value(QStringLiteral("number")).toDouble());
        // A missing number reads as 0, and this aborts the whole parse while *net is left
        // untouched.
        if (m.number == 0) {
            if (error)
                *error = QStringLiteral("meter without a number");
            return false;
        }
        m.direct = o.value(QStringLiteral("direct")).toBool(true);
        for (const QJsonValue &h : o.value(QStringLiteral("hears")).toArray())
            m.hears << quint32(h.toDouble());
        m.version = o.value(QStringLiteral("version")).toInt(m.version);
        m.delayMs = o.value(QStringLiteral("delay")).toInt(m.delayMs);
        m.silent = o.value(QStringLiteral("silent")).toBool(false);
        for (const QJsonValue &d : o.value(QStringLiteral("drop")).toArray())
            m.drop << d.toInt();
        m.rfErrors = o.value(QStringLiteral("rfErrors")).toInt(0);
        m.wrongCrc = o.value(QStringLiteral("wrongCrc")).toInt(0);
        // A dlms block replaces the defaults entirely; its errors are reported with the meter
        // number in front.
        if (o.contains(QStringLiteral("dlms"))) {
            QString e;
            const auto c = MeterConfig::fromJson(o.value(QStringLiteral("dlms")).toObject(), &e);
            if (!c) {
                if (error)
                    *error = QStringLiteral("meter %1: %2").arg(m.number).arg(e);
                return false;
            }
            m.dlms = *c;
        } else {
            m.dlms = MeterConfig::defaults();
        }
        // keys as the store keeps them (text of 16 characters)
        if (o.contains(QStringLiteral("ek")))
            m.dlms.encryptionKey = o.value(QStringLiteral("ek")).toString().toLatin1();
        if (o.contains(QStringLiteral("ak")))
            m.dlms.authenticationKey = o.value(QStringLiteral("ak")).toString().toLatin1();
        // the reading password of the store's meters
        const QString password = o.value(QStringLiteral("password")).toString(root.value(QStringLiteral("password")).toString());
        if (!password.isEmpty())
            m.dlms.lowPassword = password.toUtf8();
        // Runs after the config and keys are set, so only objects that are still absent are filled
        // in.
        addMissingObjects(m.dlms);
        // tariffs the meter does not use read as 0, which ends a readings task
        for (int k = 1; k <= 8; ++k) {
            // For tariff k the fifth OBIS byte is set to k, so k = 3 gives 0100010803FF.
            // Attributes 2 and 3 are added together, and only when attribute 2 is absent.
            const QByteArray obis = QByteArray::fromHex("0100010800FF");
            QByteArray tariff = obis;
            tariff[4] = char(k);
            if (!m.dlms.find(3, tariff, 2)) {
                m.dlms.objects.append(MeterObject{3, tariff, 2, QByteArray::fromHex("0600000000"), false});
                m.dlms.objects.append(MeterObject{3, tariff, 3, QByteArray::fromHex("02020F00161E"), false});
            }
        }
        // The logical device name always follows the meter number and overrides any described
        // value, but only where the config already holds that object.
        for (MeterObject &obj : m.dlms.objects) {
            if (obj.classId == 1 && obj.obis == QByteArray::fromHex("00002A0000FF") && obj.attribute == 2)
                obj.data = deviceName(m.number);
        }
        n.meters.push_back(std::move(m));
    }
    *net = std::move(n);
    return true;
}

// On an open failure, error gets only the file's message, without the path.
bool loadRadioNetwork(const QString &path, RadioNetwork *net, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return parseRadioNetwork(f.readAll(), net, error);
}

SimRadioModem::SimRadioModem(RadioNetwork net) : m_net(std::move(net))
{
    // One server per meter, built from the config held in m_net. Through the shared_ptr, copies of
    // a RadioMeter share that server.
    for (RadioMeter &m : m_net.meters)
        m.server = std::make_shared<DlmsMeterServer>(m.dlms);
}

std::vector<SimRadioModem::Reply> SimRadioModem::receive(const QByteArray &bytes)
{
    std::vector<Reply> out;
    m_in += bytes;
    // FrontFrame returns an empty result while the buffer holds no whole frame, so leftover bytes
    // wait for the next call. A frame that fails CheckCrc loses only its first byte, and the
    // search restarts one byte further on, which regains sync after noise.
    while (!m_in.isEmpty()) {
        const QByteArray frame = FrontFrame(m_in);
        if (frame.isEmpty())
            break;
        if (!CheckCrc(frame)) {
            m_in.remove(0, 1);
            continue;
        }
        m_in.remove(0, frame.size());
        // Counts every frame with a good checksum, whether or not it gets an answer.
        ++m_requests;
        for (Reply &r : handle(frame))
            out.push_back(std::move(r));
    }
    return out;
}

SimRadioModem::Reply SimRadioModem::answer(const RadioMeter &from, const QByteArray &request, const QByteArray &data,
                                           int hops, int delayMs, quint8 command) const
{
    QByteArray body;
    // Bytes 2 and 3 of the request are echoed, and the hop count goes in the high nibble (2 hops
    // gives 0x20). The command is the request's own unless one is passed in, as for beacons.
    body.append(char(at(request, 2))).append(char(at(request, 3))).append(char(quint8(hops << 4)));
    body.append(char(command ? command : at(request, 5))).append(char(at(request, 6)));
    // The meter is the sender and the modem the receiver, followed by the payload.
    body += BigEndian(from.number) + BigEndian(m_net.modemNumber) + data;
    return Reply{delayMs, SealFrame(body)};
}

SimRadioModem::Reply SimRadioModem::error(const QByteArray &request, int code) const
{
    QByteArray body;
    // Error replies always claim one hop and set bit 7 of the command. request.mid(10, 4) is the
    // four bytes from 1-based position 11, the addressed number.
    body.append(char(at(request, 2))).append(char(at(request, 3))).append(char(0x10));
    body.append(char(at(request, 5) | 0x80)).append(char(at(request, 6)));
    body += request.mid(10, 4) + BigEndian(m_net.modemNumber);
    body.append(char(code));
    return Reply{150, SealFrame(body)};
}

// Returns 1 for a direct meter, 2 if some direct, attached and non-silent meter hears it, and 0
// otherwise; no longer relay chains are counted.
int SimRadioModem::hopsTo(const RadioMeter &target) const
{
    if (target.direct)
        return 1;
    for (const RadioMeter &relay : m_net.meters) {
        if (relay.direct && relay.attached && !relay.silent && relay.hears.contains(target.number))
            return 2;
    }
    return 0;
}

bool SimRadioModem::reachable(const RadioMeter &target, int hops) const
{
    Q_UNUSED(hops);
    // hops is ignored; a meter is unreachable if it is silent or has no path.
    return !target.silent && hopsTo(target) > 0;
}

std::vector<SimRadioModem::Reply> SimRadioModem::handle(const QByteArray &frame)
{
    // Local and information frames are handled before the target lookup, which reads the number at
    // 1-based position 11.
    const quint8 command = at(frame, 5);
    if (command == CmdLocal)
        return local(frame);
    if (command == CmdInformation)
        return information(frame);
    // l is the frame's length byte; several commands choose their variant from it.
    const int l = at(frame, 1);
    const quint32 d = NumberAt(frame, 11);
    RadioMeter *target = m_net.byNumber(d);
    std::vector<Reply> out;
    switch (command) {
    case CmdSearch:
        // Each direct, non-silent meter sends a beacon, the first after 200 ms and each next one
        // 25 ms later, so three meters answer at 200, 225 and 250 ms. A meter with no segment yet
        // reports 1.
        if (at(frame, 2) == 0) { // the modem's own search: every meter it hears answers
            int delay = 200;
            for (const RadioMeter &m : m_net.meters) {
                if (!m.direct || m.silent)
                    continue;
                QByteArray body;
                body.append(char(m.segment ? m.segment : 1)).append('\0').append(char(0x10)).append(char(CmdBeacon));
                body.append(char(at(frame, 6)));
                body += BigEndian(m.number) + BigEndian(m_net.modemNumber);
                body.append(char(m.version));
                out.push_back(Reply{delay, SealFrame(body)});
                delay += 25;
            }
        } else if (target && reachable(*target, 1)) { // remote search started at a meter
            out.push_back(answer(*target, frame, {}, hopsTo(*target), target->delayMs));
        }
        break;
    case CmdToSegment: {
        // Segment byte 0 marks a service attach from the modem, with the new meter at position 11.
        // Otherwise position 11 is the relay and position 15 the new meter.
        const bool service = at(frame, 2) == 0;
        const quint32 unit = NumberAt(frame, service ? 11 : 15);
        RadioMeter *m = m_net.byNumber(unit);
        if (!m || m->silent)
            break;
        if (service) {
            if (!m->direct)
                break;
            // The new segment comes from byte 15 here, and from the request's segment byte in the
            // relayed branch below.
            m->segment = at(frame, 15);
            m->attached = true;
            out.push_back(answer(*m, frame, {}, 1, m->delayMs));
        } else {
            // through a meter of the segment that hears the new one
            if (!target || !target->attached || !reachable(*target, 1) || !target->hears.contains(unit))
                break;
            m->segment = at(frame, 2);
            m->attached = true;
            // The relay answers with one hop more than its own path and twice its delay.
            out.push_back(answer(*target, frame, {}, hopsTo(*target) + 1, target->delayMs * 2));
        }
        break;
    }
    case CmdRoute: {
        // The route numbers start at position 7, four bytes each. A length byte of 17 gives (17 -
        // 5) / 4 = 3 numbers: the modem, then two meters.
        const int count = (l - 5) / 4;
        QVector<quint32> hops;
        for (int i = 0; i < count; ++i)
            hops << NumberAt(frame, 7 + 4 * i);
        if (hops.size() < 2 || hops.first() != m_net.modemNumber)
            break;
        bool ok = true;
        // The first hop must be heard directly and each later one by the meter before it. An
        // unknown or silent meter breaks the route, and then nothing is answered.
        for (int i = 1; i < hops.size() && ok; ++i) {
            const RadioMeter *m = m_net.byNumber(hops[i]);
            const RadioMeter *prev = i > 1 ? m_net.byNumber(hops[i - 1]) : nullptr;
            ok = m && !m->silent && (i == 1 ? m->direct : prev && prev->hears.contains(m->number));
        }
        if (!ok)
            break;
        // Stored only after the whole route has been checked.
        m_route = hops;
        RadioMeter *last = m_net.byNumber(hops.last());
        QByteArray body;
        body.append(char(at(frame, 2))).append(char(at(frame, 3))).append(char(quint8((hops.size() - 1) << 4)));
        body.append(char(CmdRoute)).append(char(at(frame, 6)));
        body += BigEndian(last->number) + BigEndian(m_net.modemNumber);
        // The hop nibble and the delay scale with the route: three numbers give 0x20 and twice the
        // last meter's delay.
        out.push_back(Reply{last->delayMs * int(hops.size() - 1), SealFrame(body)});
        break;
    }
    case CmdVisibility:
        if (!target || !reachable(*target, 1))
            break;
        // A length byte of 13 asks without an index and gets an empty answer. Otherwise byte 15
        // selects an entry of the meter's hears list.
        if (l == 13) {
            out.push_back(answer(*target, frame, {}, hopsTo(*target), target->delayMs));
        } else {
            const int index = at(frame, 15);
            QByteArray data(1, char(index));
            // An index past the end of the list is answered with the index byte alone.
            if (index < target->hears.size()) {
                const quint32 heard = target->hears[index];
                const RadioMeter *h = m_net.byNumber(heard);
                data += BigEndian(heard);
                data.append(char(h && h->segment ? h->segment : 1)).append(char(180)).append(char(h ? h->version : 1));
            }
            out.push_back(answer(*target, frame, data, hopsTo(*target), target->delayMs));
        }
        break;
    case CmdTelemetry:
        // Only direct, non-silent meters answer telemetry.
        if (!target || !target->direct || target->silent)
            break;
        if (l == 14) {
            out.push_back(answer(*target, frame, {}, 1, target->delayMs));
        } else {
            QByteArray data(1, char(60));
            data += BigEndian(1600, 2) + BigEndian(1, 2);
            // Six values derived from the number: meter 123456 gives 1456 through 1461.
            for (quint32 i = 0; i < 6; ++i)
                data += BigEndian(1000 + target->number % 1000 + i);
            out.push_back(answer(*target, frame, data, 1, target->delayMs));
        }
        break;
    case CmdInitiateBeacon: {
        if (!target || !target->direct || target->silent)
            break;
        out.push_back(answer(*target, frame, {}, 1, target->delayMs));
        // Sends byte 15 plus one pulses, at most 30. A value of 2 gives three beacons at 10, 20
        // and 30 s after the request, following the acknowledgement.
        const int pulses = qMin(at(frame, 15) + 1, 30);
        for (int i = 1; i <= pulses; ++i) {
            Reply r = answer(*target, frame, QByteArray(1, char(target->version)), 1, i * 10000, CmdBeacon);
            out.push_back(r);
        }
        break;
    }
    default:
        // An unknown command gets error 1 only when its target meter exists; otherwise there is no
        // answer.
        if (target)
            out.push_back(error(frame, 1));
        break;
    }
    return out;
}

std::vector<SimRadioModem::Reply> SimRadioModem::local(const QByteArray &frame)
{
    // Local replies carry zero address bytes, then the sub-command and its data, after 20 ms. An
    // unknown sub-command gets bit 7 set and code 1.
    const quint8 sub = at(frame, 6);
    QByteArray data;
    switch (sub) {
    case LocalOpen:
        break;
    case LocalType:
        data = BigEndian(quint32(m_net.modemType), 3);
        break;
    case LocalVersion:
        data = BigEndian(quint32(m_net.modemVersion), 2);
        break;
    case LocalChip:
        data = m_net.chip;
        break;
    case LocalLevel:
        data.append(char(m_net.rssi)).append(char(m_net.lqi));
        break;
    case LocalNumber:
        data = BigEndian(m_net.modemNumber);
        break;
    case LocalWriteNumber:
        // Changes the modem number used in every later reply and in route checks.
        m_net.modemNumber = NumberAt(frame, 7);
        break;
    default:
        return {Reply{20, SealFrame(QByteArray::fromHex("00000080") + char(sub) + char(1))}};
    }
    return {Reply{20, SealFrame(QByteArray::fromHex("00000000") + char(sub) + data)}};
}

std::vector<SimRadioModem::Reply> SimRadioModem::information(const QByteArray &frame)
{
    RadioMeter *m = m_net.byNumber(NumberAt(frame, 11));
    // The meter must exist, be attached to the segment named in byte 2 and be reachable; otherwise
    // the answer is error 7.
    if (!m || !m->attached || m->segment != at(frame, 2) || !reachable(*m, 1))
        return {error(frame, 7)};
    // The counter rises only after those checks pass. The first rfErrors counted requests fail:
    // with rfErrors 2, the third request is the first one served.
    ++m->informationCount;
    if (m->informationCount <= m->rfErrors)
        return {error(frame, 7)};
    const int l = at(frame, 1);
    // The DLMS payload starts at 1-based position 15 and is l - 13 bytes long.
    const QByteArray hdlc = frame.mid(14, l - 13);
    // The server is fed even when the answer is dropped below, so its state moves on all the same.
    const QByteArray reply = m->server->feed(hdlc);
    if (reply.isEmpty() || m->drop.contains(m->informationCount))
        return {};
    Reply r = answer(*m, frame, reply, hopsTo(*m), m->delayMs * hopsTo(*m));
    // answers counts only answers that go out. The first wrongCrc of them get their last byte
    // flipped.
    if (++m->answers <= m->wrongCrc)
        r.bytes[r.bytes.size() - 1] = char(r.bytes[r.bytes.size() - 1] ^ 0x5A);
    return {r};
}

QByteArray SimRadioModem::backgroundFrame()
{
    // an information frame between two meters of a segment nobody here uses
    m_background = NextQuery(m_background);
    // Each call advances m_background through NextQuery, so successive frames differ in that byte;
    // the addresses and the payload stay fixed.
    QByteArray body = QByteArray::fromHex("F7011202");
    body.append(char(m_background));
    body += BigEndian(900001) + BigEndian(900002) + QByteArray::fromHex("7EA00703032130FF7E");
    return SealFrame(body);
}

} // namespace polvane::sim
