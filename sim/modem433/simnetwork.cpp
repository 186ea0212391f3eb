/*
 * Loads a 433 MHz network description from JSON into SimNetwork and writes the meters' changeable
 * settings back out as JSON. loadNetwork reads the file and hands its bytes to parseNetwork, which
 * reads the modem object, the top-level lists and each meter through JsonCheck, so every failure
 * is reported with its place in the file. The parsed network reaches the caller only when no check
 * failed. stateJson writes a subset of meter fields under the same key names that meterOf reads.
 * The two lookups return pointers into the meters vector, which stay valid only while that vector
 * is not resized.
 */
#include "simnetwork.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "sim/common/jsoncheck.h"

namespace polvane::sim {

// Linear search in list order; with duplicate numbers the first meter wins, and nullptr means no
// meter has that number.
SimMeter *SimNetwork::byNumber(int number)
{
    for (SimMeter &m : meters)
        if (m.number == number)
            return &m;
    return nullptr;
}

// Group and address must both match; the first such meter in list order is returned, nullptr if
// none.
SimMeter *SimNetwork::byAddress(int group, int address)
{
    for (SimMeter &m : meters)
        if (m.group == group && m.address == address)
            return &m;
    return nullptr;
}

namespace {

// Each absent key takes the fallback given here, which equals the SimMeter default. Every read
// goes through check, which records failures; meterOf itself never stops early.
SimMeter meterOf(JsonCheck &check, const QJsonObject &o, const QString &place)
{
    SimMeter m;
    // Integers come back as qint64; the casts to int and narrower types below do no range check.
    const auto i = [&](const char *key, qint64 fallback) { return check.integer(o, place, QLatin1String(key), fallback); };
    m.number = int(check.integer(o, place, QStringLiteral("number"), 0, true));
    m.type = check.text(o, place, QStringLiteral("type"));
    m.possibility = int(i("possibility", 0));
    m.group = int(i("group", 0));
    m.address = int(i("address", 0));
    m.password = check.text(o, place, QStringLiteral("password")).toLatin1();
    m.channel = int(i("channel", 0));
    m.direct = check.boolean(o, place, QStringLiteral("direct"), true);
    m.hears = check.integers(o, place, QStringLiteral("hears"));
    const QJsonObject regs = check.object(o, place, QStringLiteral("registers"));
    const QString regsPlace = JsonCheck::at(place, QStringLiteral("registers"));
    for (auto it = regs.begin(); it != regs.end(); ++it) {
        bool ok = false;
        // Keys are parsed in base 16: "1A" gives 26 and "0A" gives 10. "100" parses to 256 and is
        // refused, as is any key that is not hexadecimal. A refused key is skipped and the other
        // registers are still read.
        const int code = it.key().toInt(&ok, 16);
        if (!ok || code < 0 || code > 0xFF) {
            check.fail(JsonCheck::at(regsPlace, it.key()), QStringLiteral("a register code of two hexadecimal digits as the key"));
            continue;
        }
        // QJsonObject iterates keys in sorted order, so if both "0A" and "A" are given, "A" comes
        // later and its value overwrites code 10.
        m.registers.insert(code, check.number(regs, regsPlace, it.key(), 0));
    }
    m.clockOffset = i("clock_offset", 0);
    m.hasClock = check.boolean(o, place, QStringLiteral("has_clock"), true);
    m.status = quint32(i("status", 0));
    m.billingDay = int(i("billing_day", 25));
    m.billingHour = int(i("billing_hour", 0));
    if (o.contains(QStringLiteral("displays")))
        m.displays = check.integers(o, place, QStringLiteral("displays"));
    // The list is cleared first because appending would otherwise add after the three default
    // zeros; "displays" above replaces its defaults by assignment.
    if (o.contains(QStringLiteral("display_last"))) {
        m.displayLast.clear();
        for (int v : check.integers(o, place, QStringLiteral("display_last")))
            m.displayLast.append(quint32(v));
    }
    // Pads to at least three entries, one per remote display: [5] becomes [5, 0, 0]. Longer lists
    // are kept as they are.
    while (m.displays.size() < 3)
        m.displays.append(0);
    while (m.displayLast.size() < 3)
        m.displayLast.append(0);
    m.version = int(i("version", 0x0100));
    m.checksum = int(i("checksum", 0));
    m.work = quint32(i("work", 1000));
    m.power52 = int(i("power52", 0));
    m.breaker = int(i("breaker", 0));
    m.profileCode = int(i("profile_code", 9));
    m.silent = check.boolean(o, place, QStringLiteral("silent"), false);
    m.faulty = check.boolean(o, place, QStringLiteral("faulty"), false);
    m.errorCode = int(i("error_code", 0));
    m.errorCount = int(i("error_count", -1));
    m.limit = int(i("limit", 0));
    m.breakerOptions = quint8(i("breaker_options", 0));
    m.reverseMode = int(i("reverse_mode", 0));
    m.summer = quint8(i("summer", 0));
    m.writeError = int(i("write_error", 0));
    m.lostAcks = int(i("lost_acks", 0));
    return m;
}

} // namespace

bool parseNetwork(const QByteArray &json, SimNetwork *net, QString *error, const QString &file)
{
    // Error messages name the file, or "network" when bytes are parsed without a file name.
    JsonCheck check(file.isEmpty() ? QStringLiteral("network") : file);
    const auto root = check.root(json);
    // Built in a local copy, so a failed parse leaves *net as it was.
    SimNetwork n;
    n.reportMeters = true; // a described network reports its radio meters while listening
    if (root) {
        const QJsonObject modem = check.object(*root, QString(), QStringLiteral("modem"));
        // Number, model and version keep the SimNetwork defaults when absent; mode and channel
        // fall back to 0.
        const auto i = [&](const char *key, qint64 fallback) {
            return int(check.integer(modem, QStringLiteral("modem"), QLatin1String(key), fallback));
        };
        n.modemNumber = i("number", n.modemNumber);
        n.modemModel = i("model", n.modemModel);
        n.modemVersion = i("version", n.modemVersion);
        n.modemMode = i("mode", 0);
        n.modemChannel = i("channel", 0);
        n.heardDisplays = check.integers(*root, QString(), QStringLiteral("heard_displays"));
        n.listenSpreadMs = int(check.integer(*root, QString(), QStringLiteral("listen_spread_ms"), n.listenSpreadMs));
        const QJsonArray meters = check.array(*root, QString(), QStringLiteral("meters"));
        // Stops at the first failing meter, so the error points at that meter.
        for (int k = 0; k < meters.size() && check.ok(); ++k) {
            const QString place = JsonCheck::at(QStringLiteral("meters"), k);
            n.meters.push_back(meterOf(check, check.element(meters.at(k), place), place));
        }
    }
    // When the root could not be read, nothing above ran, and the outcome rests on check.ok()
    // alone.
    if (!check.ok()) {
        if (error)
            *error = check.error();
        return false;
    }
    *net = std::move(n);
    return true;
}

// Only settings a session can change are written, in meter order. clock_offset is written as a
// JSON double, and the quint8 fields are widened to int.
QByteArray stateJson(const SimNetwork &net)
{
    QJsonArray meters;
    for (const SimMeter &m : net.meters) {
        QJsonObject o;
        o.insert(QStringLiteral("number"), m.number);
        o.insert(QStringLiteral("group"), m.group);
        o.insert(QStringLiteral("address"), m.address);
        o.insert(QStringLiteral("channel"), m.channel);
        o.insert(QStringLiteral("clock_offset"), double(m.clockOffset));
        o.insert(QStringLiteral("summer"), int(m.summer));
        QJsonArray displays;
        for (int d : m.displays)
            displays.append(d);
        o.insert(QStringLiteral("displays"), displays);
        o.insert(QStringLiteral("limit"), m.limit);
        o.insert(QStringLiteral("breaker_options"), int(m.breakerOptions));
        o.insert(QStringLiteral("profile_code"), m.profileCode);
        o.insert(QStringLiteral("reverse_mode"), m.reverseMode);
        meters.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("meters"), meters);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// An open failure is reported with the path in front; parse errors name the path through
// parseNetwork's file argument.
bool loadNetwork(const QString &path, SimNetwork *net, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, f.errorString());
        return false;
    }
    return parseNetwork(f.readAll(), net, error, path);
}

} // namespace polvane::sim
