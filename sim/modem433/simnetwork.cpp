#include "simnetwork.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace polvane::sim {

SimMeter *SimNetwork::byNumber(int number)
{
    for (SimMeter &m : meters)
        if (m.number == number)
            return &m;
    return nullptr;
}

SimMeter *SimNetwork::byAddress(int group, int address)
{
    for (SimMeter &m : meters)
        if (m.group == group && m.address == address)
            return &m;
    return nullptr;
}

namespace {

int intOf(const QJsonValue &v, int fallback)
{
    if (v.isString()) {
        bool ok = false;
        const int n = v.toString().toInt(&ok, 0);
        return ok ? n : fallback;
    }
    return v.isDouble() ? v.toInt(fallback) : fallback;
}

QVector<int> intsOf(const QJsonValue &v)
{
    QVector<int> out;
    for (const QJsonValue &x : v.toArray())
        out.append(intOf(x, 0));
    return out;
}

SimMeter meterOf(const QJsonObject &o)
{
    SimMeter m;
    m.number = intOf(o.value("number"), 0);
    m.type = o.value("type").toString();
    m.possibility = intOf(o.value("possibility"), 0);
    m.group = intOf(o.value("group"), 0);
    m.address = intOf(o.value("address"), 0);
    m.password = o.value("password").toString().toLatin1();
    m.channel = intOf(o.value("channel"), 0);
    m.direct = o.value("direct").toBool(true);
    m.hears = intsOf(o.value("hears"));
    const QJsonObject regs = o.value("registers").toObject();
    for (auto it = regs.begin(); it != regs.end(); ++it) {
        bool ok = false;
        const int code = it.key().toInt(&ok, 16);
        if (ok)
            m.registers.insert(code & 0xFF, it.value().toDouble());
    }
    m.clockOffset = o.value("clock_offset").toInteger(0);
    m.hasClock = o.value("has_clock").toBool(true);
    m.status = quint32(o.value("status").toInteger(0));
    m.billingDay = intOf(o.value("billing_day"), 25);
    m.billingHour = intOf(o.value("billing_hour"), 0);
    if (o.contains("displays"))
        m.displays = intsOf(o.value("displays"));
    if (o.contains("display_last")) {
        m.displayLast.clear();
        for (int v : intsOf(o.value("display_last")))
            m.displayLast.append(quint32(v));
    }
    while (m.displays.size() < 3)
        m.displays.append(0);
    while (m.displayLast.size() < 3)
        m.displayLast.append(0);
    m.version = intOf(o.value("version"), 0x0100);
    m.checksum = intOf(o.value("checksum"), 0);
    m.work = quint32(o.value("work").toInteger(1000));
    m.power52 = intOf(o.value("power52"), 0);
    m.breaker = intOf(o.value("breaker"), 0);
    m.profileCode = intOf(o.value("profile_code"), 9);
    m.silent = o.value("silent").toBool(false);
    m.faulty = o.value("faulty").toBool(false);
    m.errorCode = intOf(o.value("error_code"), 0);
    m.errorCount = intOf(o.value("error_count"), -1);
    return m;
}

} // namespace

bool parseNetwork(const QByteArray &json, SimNetwork *net, QString *error)
{
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &perr);
    if (!doc.isObject()) {
        if (error)
            *error = perr.errorString();
        return false;
    }
    const QJsonObject root = doc.object();
    const QJsonObject modem = root.value("modem").toObject();
    SimNetwork n;
    n.modemNumber = intOf(modem.value("number"), n.modemNumber);
    n.modemModel = intOf(modem.value("model"), n.modemModel);
    n.modemVersion = intOf(modem.value("version"), n.modemVersion);
    n.modemMode = intOf(modem.value("mode"), 0);
    n.modemChannel = intOf(modem.value("channel"), 0);
    n.heardDisplays = intsOf(root.value("heard_displays"));
    for (const QJsonValue &v : root.value("meters").toArray())
        n.meters.push_back(meterOf(v.toObject()));
    *net = std::move(n);
    return true;
}

bool loadNetwork(const QString &path, SimNetwork *net, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return parseNetwork(f.readAll(), net, error);
}

} // namespace polvane::sim
