/*
 * Turns the values of a simulator's JSON input into typed fields while recording at most one
 * fault, in m_error. root parses the bytes and requires an object; each typed getter then takes a
 * parent object, the path to it and a key, builds the field's path with at() and either returns
 * the value or calls fail and returns a fallback. Because only the first fault is kept, callers
 * can read every field in turn and check ok() once at the end; later faults never overwrite it.
 * Parse errors are reported by byte offset, all other faults by path.
 */
#include "sim/common/jsoncheck.h"

#include <QJsonDocument>

#include <cmath>

namespace polvane::sim {

namespace {

// Renders a found value for the message; numbers pass through QString::arg(double), so 12 prints
// as "12", while arrays and objects are named only by kind.
QString describe(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return QStringLiteral("the number %1").arg(v.toDouble());
    case QJsonValue::String:
        return QStringLiteral("text \"%1\"").arg(v.toString());
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        // Undefined falls through to the final return; fail never sends it here, because it leaves
        // out the ", found" part for undefined values.
        break;
    }
    return QStringLiteral("nothing");
}

} // namespace

void JsonCheck::fail(const QString &place, const QString &expected, const QJsonValue &found)
{
    if (!m_error.isEmpty())
        return;
    // An empty place stands for the document itself: with file "net.json", place "" and expected
    // "an object", the message reads "net.json: top level: expected an object".
    m_error = QStringLiteral("%1: %2: expected %3").arg(m_file, place.isEmpty() ? QStringLiteral("top level") : place, expected);
    if (!found.isUndefined())
        m_error += QStringLiteral(", found ") + describe(found);
}

// Joins with a dot except at the top level: at("", "meters") gives "meters", and at("meters[2]",
// "number") gives "meters[2].number".
QString JsonCheck::at(const QString &place, const QString &key)
{
    return place.isEmpty() ? key : place + QLatin1Char('.') + key;
}

// Appends the index in brackets: at("meters", 2) gives "meters[2]".
QString JsonCheck::at(const QString &place, int index)
{
    return QStringLiteral("%1[%2]").arg(place).arg(index);
}

std::optional<QJsonObject> JsonCheck::root(const QByteArray &json)
{
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &perr);
    // A syntax error is told by offset rather than by path, and like any fault it is kept only
    // when none was recorded before.
    if (perr.error != QJsonParseError::NoError) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("%1: offset %2: %3").arg(m_file).arg(perr.offset).arg(perr.errorString());
        return std::nullopt;
    }
    if (!doc.isObject()) {
        // An array is passed on so that the message says "found an array"; any other non-object
        // document is passed as null and printed as "found null".
        fail(QString(), QStringLiteral("an object"), doc.isArray() ? QJsonValue(doc.array()) : QJsonValue());
        return std::nullopt;
    }
    return doc.object();
}

std::optional<qint64> JsonCheck::integerOf(const QJsonValue &v, const QString &place)
{
    const QString expected = QStringLiteral("an integer (or hexadecimal text \"0x…\")");
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Only whole doubles below 9e15 in magnitude are accepted, a range where a double holds
        // every integer exactly: 3.0 gives 3, while 2.5 and 1e16 are faults.
        if (std::floor(d) == d && std::fabs(d) < 9.0e15)
            return qint64(d);
    } else if (v.isString()) {
        const QString s = v.toString().trimmed();
        // The text is trimmed and its prefix matched in either case, so " 0X1f " gives 31; decimal
        // text, a leading minus sign or a bare "0x" is a fault.
        if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
            bool ok = false;
            const qint64 n = s.mid(2).toLongLong(&ok, 16);
            if (ok)
                return n;
        }
    }
    fail(place, expected, v);
    return std::nullopt;
}

qint64 JsonCheck::integer(const QJsonObject &o, const QString &place, const QString &key, qint64 fallback, bool required)
{
    // A missing field is a fault only when it is required; the fallback is returned either way, so
    // only ok() tells the two cases apart.
    if (!o.contains(key)) {
        if (required)
            fail(at(place, key), QStringLiteral("an integer (the field is required)"));
        return fallback;
    }
    // A field that is present but not an integer is recorded by integerOf and also falls back.
    return integerOf(o.value(key), at(place, key)).value_or(fallback);
}

namespace {

// A field of one JSON kind: its value, the fallback when it is absent, a
// fault when it is of another kind.
template <typename T>
T typed(JsonCheck &check, const QJsonObject &o, const QString &place, const QString &key, T fallback,
        QJsonValue::Type kind, const QString &expected, T (*get)(const QJsonValue &))
{
    // Unlike integer, these getters cannot mark a field as required: absence is never a fault.
    if (!o.contains(key))
        return fallback;
    const QJsonValue v = o.value(key);
    // The kind must match exactly; a number given where text is expected is not converted.
    if (v.type() == kind)
        return get(v);
    check.fail(JsonCheck::at(place, key), expected, v);
    return fallback;
}

} // namespace

double JsonCheck::number(const QJsonObject &o, const QString &place, const QString &key, double fallback)
{
    return typed<double>(*this, o, place, key, fallback, QJsonValue::Double, QStringLiteral("a number"),
                         [](const QJsonValue &v) { return v.toDouble(); });
}

QString JsonCheck::text(const QJsonObject &o, const QString &place, const QString &key, const QString &fallback)
{
    return typed<QString>(*this, o, place, key, fallback, QJsonValue::String, QStringLiteral("text"),
                          [](const QJsonValue &v) { return v.toString(); });
}

bool JsonCheck::boolean(const QJsonObject &o, const QString &place, const QString &key, bool fallback)
{
    return typed<bool>(*this, o, place, key, fallback, QJsonValue::Bool, QStringLiteral("true or false"),
                       [](const QJsonValue &v) { return v.toBool(); });
}

QJsonArray JsonCheck::array(const QJsonObject &o, const QString &place, const QString &key)
{
    return typed<QJsonArray>(*this, o, place, key, {}, QJsonValue::Array, QStringLiteral("an array"),
                             [](const QJsonValue &v) { return v.toArray(); });
}

QJsonObject JsonCheck::object(const QJsonObject &o, const QString &place, const QString &key)
{
    return typed<QJsonObject>(*this, o, place, key, {}, QJsonValue::Object, QStringLiteral("an object"),
                              [](const QJsonValue &v) { return v.toObject(); });
}

QVector<int> JsonCheck::integers(const QJsonObject &o, const QString &place, const QString &key)
{
    QVector<int> out;
    const QJsonArray a = array(o, place, key);
    // Each element is checked under its own path, such as "meters.ids[1]", and a bad element
    // becomes 0, so the result keeps the array's length.
    for (int i = 0; i < a.size(); ++i)
        out.append(int(integerOf(a.at(i), at(at(place, key), i)).value_or(0)));
    return out;
}

QJsonObject JsonCheck::element(const QJsonValue &v, const QString &place)
{
    // Meant for the items of an array read with array(); a non-object item gives an empty object
    // and a fault at the given place.
    if (v.isObject())
        return v.toObject();
    fail(place, QStringLiteral("an object"), v);
    return {};
}

} // namespace polvane::sim
