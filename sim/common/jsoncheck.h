#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVector>

#include <optional>

namespace polvane::sim {

// Reads the fields of a simulator's JSON input file and keeps the first
// fault found, told with the file, the place in it and what was expected
// ("net.json: meters[2].number: expected an integer, found text \"12a\"").
// A missing optional field gives its fallback; a field of the wrong kind is
// a fault, never silently replaced.
class JsonCheck
{
public:
    explicit JsonCheck(QString file) : m_file(std::move(file)) {}

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    // Records a fault (only the first one is kept).
    void fail(const QString &place, const QString &expected, const QJsonValue &found = QJsonValue(QJsonValue::Undefined));

    // The whole document: a JSON object.
    std::optional<QJsonObject> root(const QByteArray &json);

    // Integers: JSON numbers without a fraction, or text "0x…" (hexadecimal,
    // which JSON cannot write otherwise).
    qint64 integer(const QJsonObject &o, const QString &place, const QString &key, qint64 fallback, bool required = false);
    double number(const QJsonObject &o, const QString &place, const QString &key, double fallback);
    QString text(const QJsonObject &o, const QString &place, const QString &key, const QString &fallback = {});
    bool boolean(const QJsonObject &o, const QString &place, const QString &key, bool fallback);
    QJsonArray array(const QJsonObject &o, const QString &place, const QString &key);
    QJsonObject object(const QJsonObject &o, const QString &place, const QString &key);
    QVector<int> integers(const QJsonObject &o, const QString &place, const QString &key);
    // An element of an array that must be an object.
    QJsonObject element(const QJsonValue &v, const QString &place);

    // "meters[2]" / "meters[2].number"
    static QString at(const QString &place, const QString &key);
    static QString at(const QString &place, int index);

private:
    std::optional<qint64> integerOf(const QJsonValue &v, const QString &place);

    QString m_file;
    QString m_error;
};

} // namespace polvane::sim
