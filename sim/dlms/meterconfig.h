#pragma once

// What a simulated DLMS meter holds: addresses, secrets, limits and the
// values of its objects. Read from a small JSON file.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVector>

#include <optional>

namespace polvane::sim {

struct MeterObject
{
    quint16 classId = 0;
    QByteArray obis;       // 6 bytes
    quint8 attribute = 0;
    QByteArray data;       // A-XDR value
    bool clock = false;    // the meter's own clock (data made at each read)
};

class JsonCheck;

struct MeterConfig
{
    int upperAddress = 1;
    int lowerAddress = 0;
    int addressSize = 1;
    int maxInformation = 128; // HDLC information field the meter accepts and sends
    int maxPdu = 256;         // longer GET answers go in blocks
    QByteArray lowPassword = "12345678";
    QByteArray highPassword = "1234567890ABCDEF";
    quint8 suite = 0;
    QByteArray encryptionKey;
    QByteArray authenticationKey;
    QByteArray systemTitle = "SIM00001";
    quint32 invocationCounter = 1;
    bool requireCipher = false;
    QVector<MeterObject> objects;

    // A meter with the objects of the client's table and a long name that
    // needs block transfer; secrets of the test setup.
    static MeterConfig defaults();
    // A configuration whose structure is wrong is refused: *error names the
    // file, the place in it and what was expected.
    static std::optional<MeterConfig> fromJson(const QJsonObject &json, QString *error, const QString &file = QString());
    static std::optional<MeterConfig> load(const QString &path, QString *error);
    QJsonObject toJson() const;

    const MeterObject *find(quint16 classId, const QByteArray &obis, quint8 attribute) const;

private:
    static MeterConfig fromChecked(JsonCheck &check, const QJsonObject &json);
};

} // namespace polvane::sim
