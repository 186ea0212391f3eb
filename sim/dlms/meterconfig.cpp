/*
 * Turns the meter's JSON description into a MeterConfig and back again. fromJson runs fromChecked
 * under a JsonCheck, which collects the first structural error with its place in the file.
 * fromChecked then passes each object entry to encodeValue, which turns the typed value into ready
 * A-XDR bytes, so the server only copies data when answering. The only exception is the clock,
 * which is built at each read. toJson writes every non-clock object back as raw hex, so a file
 * written with --write-config loads into the same bytes.
 */
#include "sim/dlms/meterconfig.h"

#include "dlms/axdr.h"
#include "sim/common/jsoncheck.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace polvane::sim {

namespace {

using dlms::EncodeLength;
using dlms::EncodeSigned;
using dlms::EncodeUnsigned;
using dlms::ObisFromText;
using dlms::ObisText;

// One value of the file as A-XDR; empty with an error text when unknown.
QByteArray encodeValue(const QJsonObject &o, QString *error, bool *clock)
{
    // Numeric types read the value as a double and truncate it to qint64, so 2301.9 encodes as
    // 2301.
    const QString type = o.value(QStringLiteral("type")).toString();
    const QJsonValue v = o.value(QStringLiteral("value"));
    const qint64 n = qint64(v.toDouble());
    *clock = false;
    if (type == QLatin1String("octet-string") || type == QLatin1String("visible-string")) {
        // "repeat" multiplies the text and counts below 1 become 1. The default long name
        // "0123456789" with repeat 70 becomes 700 bytes, whose length EncodeLength writes in its
        // long form.
        QByteArray text = v.toString().toUtf8().repeated(qMax(1, o.value(QStringLiteral("repeat")).toInt(1)));
        // Both string types share this layout of tag, length and bytes; only the tag byte differs
        // between them.
        return QByteArray(1, type == QLatin1String("octet-string") ? '\x09' : '\x0A') + EncodeLength(quint32(text.size()))
               + text;
    }
    // Hex values are taken as they are, already tagged, with no check of their inner structure.
    // toJson writes objects back in this form.
    if (type == QLatin1String("hex"))
        return QByteArray::fromHex(v.toString().toLatin1());
    // The clock has no stored data and the flag tells the server to build the value from its own
    // time at each read.
    if (type == QLatin1String("clock")) {
        *clock = true;
        return {};
    }
    if (type == QLatin1String("boolean"))
        return QByteArray("\x03", 1) + char(v.toBool() ? 1 : 0);
    // Only the low byte of n is kept, so 256 encodes as 0.
    if (type == QLatin1String("enum"))
        return QByteArray("\x16", 1) + char(n);
    if (type == QLatin1String("unsigned"))
        return EncodeUnsigned(quint64(n), 1);
    if (type == QLatin1String("long-unsigned"))
        return EncodeUnsigned(quint64(n), 2);
    if (type == QLatin1String("double-long-unsigned"))
        return EncodeUnsigned(quint64(n), 4);
    if (type == QLatin1String("long64-unsigned"))
        return EncodeUnsigned(quint64(n), 8);
    if (type == QLatin1String("integer"))
        return EncodeSigned(n, 1);
    if (type == QLatin1String("long"))
        return EncodeSigned(n, 2);
    if (type == QLatin1String("double-long"))
        return EncodeSigned(n, 4);
    if (type == QLatin1String("scaler-unit")) {
        // Builds a two-element structure: the scaler as a signed byte, then the unit as an enum.
        return QByteArray("\x02\x02", 2) + EncodeSigned(o.value(QStringLiteral("scaler")).toInt(), 1) + '\x16'
               + char(o.value(QStringLiteral("unit")).toInt());
    }
    *error = QStringLiteral("unknown value type \"%1\"").arg(type);
    // The empty result only counts as a failure together with *error; the clock also returns empty
    // but sets no error.
    return {};
}

QJsonObject object(int classId, const char *obis, int attribute, const char *type, const QJsonValue &value = {})
{
    QJsonObject o{{"class", classId}, {"obis", obis}, {"attribute", attribute}, {"type", type}};
    // Leaves the value out when none is given, as for the clock entry.
    if (!value.isUndefined() && !value.isNull())
        o.insert(QStringLiteral("value"), value);
    return o;
}

QJsonObject scalerUnit(const char *obis, int scaler, int unit)
{
    // Every scaler-unit entry is attribute 3 of class 3, next to the attribute-2 value of the same
    // OBIS code.
    QJsonObject o = object(3, obis, 3, "scaler-unit");
    o.insert(QStringLiteral("scaler"), scaler);
    o.insert(QStringLiteral("unit"), unit);
    return o;
}

} // namespace

MeterConfig MeterConfig::defaults()
{
    QJsonArray objects{
        object(8, "0.0.1.0.0.255", 2, "clock"),
        object(1, "0.0.42.0.0.255", 2, "octet-string", "SIM0000000001"),
        object(1, "0.0.96.1.2.255", 2, "octet-string", "1.02"),
        object(1, "0.0.96.5.2.255", 2, "long-unsigned", 0),
        object(3, "0.0.96.8.0.255", 2, "double-long-unsigned", 86400),
        scalerUnit("0.0.96.8.0.255", 0, 7),
        object(70, "0.0.96.3.10.255", 2, "boolean", true),
        object(3, "1.0.1.8.0.255", 2, "double-long-unsigned", 1234567),
        scalerUnit("1.0.1.8.0.255", 0, 30),
        object(3, "1.0.1.8.1.255", 2, "double-long-unsigned", 1000000),
        scalerUnit("1.0.1.8.1.255", 0, 30),
        object(3, "1.0.1.8.2.255", 2, "double-long-unsigned", 234567),
        scalerUnit("1.0.1.8.2.255", 0, 30),
        object(3, "1.0.32.7.0.255", 2, "long-unsigned", 2301),
        scalerUnit("1.0.32.7.0.255", -1, 35),
        object(3, "1.0.1.7.0.255", 2, "double-long", -1500),
        scalerUnit("1.0.1.7.0.255", 0, 27),
    };
    // At 700 bytes this value is longer than the default maxPdu of 256, so reading it exercises
    // the block transfer of GET answers.
    QJsonObject longName = object(1, "0.0.96.1.9.255", 2, "octet-string", "0123456789");
    longName.insert(QStringLiteral("repeat"), 70);
    objects.append(longName);
    QJsonObject json{
        {"encryptionKey", "000102030405060708090a0b0c0d0e0f000102030405060708090a0b0c0d0e0f"},
        {"authenticationKey", "d0d1d2d3d4d5d6d7d8d9dadbdcdddedfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"},
        {"objects", objects},
    };
    QString error;
    // The result is dereferenced without a check, so the built-in table above must stay valid for
    // fromChecked.
    return *fromJson(json, &error);
}

std::optional<MeterConfig> MeterConfig::fromJson(const QJsonObject &json, QString *error, const QString &file)
{
    // Error texts name the file, or "meter" when the JSON did not come from one.
    JsonCheck check(file.isEmpty() ? QStringLiteral("meter") : file);
    MeterConfig c = fromChecked(check, json);
    if (!check.ok()) {
        *error = check.error();
        return std::nullopt;
    }
    return c;
}

MeterConfig MeterConfig::fromChecked(JsonCheck &check, const QJsonObject &json)
{
    MeterConfig c;
    const QString top;
    const auto i = [&](const char *key, qint64 fallback) { return check.integer(json, top, QLatin1String(key), fallback); };
    // Rejects any text that does not turn back into itself. For example, "abc" decodes to two
    // bytes whose hex is "0abc", so it fails. Upper case passes because the comparison is made in
    // lower case.
    const auto hex = [&](const char *key) {
        const QString text = check.text(json, top, QLatin1String(key));
        const QByteArray bytes = QByteArray::fromHex(text.toLatin1());
        if (bytes.toHex() != text.toLower().toLatin1())
            check.fail(QLatin1String(key), QStringLiteral("hexadecimal text"), text);
        return bytes;
    };
    c.upperAddress = int(i("upperAddress", c.upperAddress));
    c.lowerAddress = int(i("lowerAddress", c.lowerAddress));
    c.addressSize = int(i("addressSize", c.addressSize));
    // Out-of-range sizes are clamped, not refused: 10 becomes 32 and 5000 becomes 2030.
    c.maxInformation = int(qBound(qint64(32), i("maxInformation", c.maxInformation), qint64(2030)));
    c.maxPdu = int(qBound(qint64(64), i("maxPdu", c.maxPdu), qint64(65535)));
    // The passwords keep their built-in values unless the file names them.
    if (json.contains(QStringLiteral("lowPassword")))
        c.lowPassword = check.text(json, top, QStringLiteral("lowPassword")).toUtf8();
    if (json.contains(QStringLiteral("highPassword")))
        c.highPassword = check.text(json, top, QStringLiteral("highPassword")).toUtf8();
    c.suite = quint8(i("suite", 0));
    c.encryptionKey = hex("encryptionKey");
    c.authenticationKey = hex("authenticationKey");
    if (json.contains(QStringLiteral("systemTitle")))
        c.systemTitle = check.text(json, top, QStringLiteral("systemTitle")).toLatin1().left(8);
    c.invocationCounter = quint32(i("invocationCounter", 1));
    c.requireCipher = check.boolean(json, top, QStringLiteral("requireCipher"), false);
    // Stops before the range checks and the object list, so that the first type error is the one
    // reported.
    if (!check.ok())
        return c;
    if (c.suite != 0 && c.suite != 8)
        check.fail(QStringLiteral("suite"), QStringLiteral("0 or 8"), json.value(QStringLiteral("suite")));
    if (c.addressSize != 1 && c.addressSize != 2 && c.addressSize != 4)
        check.fail(QStringLiteral("addressSize"), QStringLiteral("1, 2 or 4"), json.value(QStringLiteral("addressSize")));
    const QJsonArray objects = check.array(json, top, QStringLiteral("objects"));
    // The loop ends at the first bad entry; the objects parsed before it are still appended, but
    // fromJson discards the whole config.
    for (int k = 0; k < objects.size() && check.ok(); ++k) {
        const QString place = JsonCheck::at(QStringLiteral("objects"), k);
        const QJsonObject o = check.element(objects.at(k), place);
        MeterObject m;
        // The class is required (the last argument), while the attribute falls back to 2.
        m.classId = quint16(check.integer(o, place, QStringLiteral("class"), 0, true));
        const QString obis = check.text(o, place, QStringLiteral("obis"));
        m.obis = ObisFromText(obis);
        m.attribute = quint8(check.integer(o, place, QStringLiteral("attribute"), 2));
        if (!check.ok())
            break;
        // ObisFromText gives an empty array for text it cannot parse.
        if (m.obis.isEmpty()) {
            check.fail(JsonCheck::at(place, QStringLiteral("obis")), QStringLiteral("an OBIS code \"a.b.c.d.e.f\""),
                       o.value(QStringLiteral("obis")));
            break;
        }
        QString valueError;
        m.data = encodeValue(o, &valueError, &m.clock);
        if (!valueError.isEmpty()) {
            check.fail(place, valueError);
            break;
        }
        c.objects.append(m);
    }
    return c;
}

std::optional<MeterConfig> MeterConfig::load(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    JsonCheck check(path);
    const auto root = check.root(file.readAll());
    if (!root) {
        *error = check.error();
        return std::nullopt;
    }
    return fromJson(*root, error, path);
}

QJsonObject MeterConfig::toJson() const
{
    QJsonArray list;
    for (const MeterObject &m : objects) {
        // The original value types are not kept: every object except the clock goes out as its
        // encoded bytes in hex.
        QJsonObject o{{"class", m.classId}, {"obis", ObisText(m.obis)}, {"attribute", m.attribute}};
        if (m.clock) {
            o.insert(QStringLiteral("type"), QStringLiteral("clock"));
        } else {
            o.insert(QStringLiteral("type"), QStringLiteral("hex"));
            o.insert(QStringLiteral("value"), QString::fromLatin1(m.data.toHex()));
        }
        list.append(o);
    }
    return QJsonObject{
        {"upperAddress", upperAddress},
        {"lowerAddress", lowerAddress},
        {"addressSize", addressSize},
        {"maxInformation", maxInformation},
        {"maxPdu", maxPdu},
        {"lowPassword", QString::fromUtf8(lowPassword)},
        {"highPassword", QString::fromUtf8(highPassword)},
        {"suite", suite},
        {"encryptionKey", QString::fromLatin1(encryptionKey.toHex())},
        {"authenticationKey", QString::fromLatin1(authenticationKey.toHex())},
        {"systemTitle", QString::fromLatin1(systemTitle)},
        {"invocationCounter", double(invocationCounter)},
        {"requireCipher", requireCipher},
        {"objects", list},
    };
}

// A linear search that returns the first match, or nullptr when none matches. The pointer refers
// into objects and is only valid while that vector is unchanged.
const MeterObject *MeterConfig::find(quint16 classId, const QByteArray &obis, quint8 attribute) const
{
    for (const MeterObject &m : objects) {
        if (m.classId == classId && m.obis == obis && m.attribute == attribute)
            return &m;
    }
    return nullptr;
}

} // namespace polvane::sim
