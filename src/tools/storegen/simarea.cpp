#include "simarea.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>
#include <utility>
#include <vector>

namespace storegen {

namespace {

constexpr int RadioType = 200; // own 433 MHz radio
// Reached over the power line, behind a radio meter: a type with a clock, a
// remote display and a power limit, so that Registrar has all three to write.
constexpr int PlcType = 2;
// Meters with PLC meters only that also broadcast to the hand-held reader
// (the same capability word as PlcType), one type after another.
constexpr int BroadcastTypes[] = {33, 34, 35};
constexpr int PictureWidth = 800;
constexpr int PictureHeight = 600;
constexpr int HearRange = 130; // plan pixels a radio meter reaches
// The 868 MHz meters of the first points keep their type: the simulated
// 868 MHz network (sim/radio868/network.json) has them.
constexpr int Brena = 0x400000;
constexpr int BrenaLastPoint = 60;

struct AreaMeter
{
    int unit = 0;
    int point = 0;
    int number = 0;
    int type = 0;
    int group = 1;
    int address = 0;
    int x = 0, y = 0;
    bool radio = false;
    bool direct = true;
    bool silent = false;
    QJsonArray hears;
};

// The stored coordinate number of a position within one arc-minute: whole
// degrees + whole minutes / 60 + the minutes' fraction / 100.
double storedLon(int x) { return 37 + 37 / 60.0 + (double(x) / PictureWidth) / 100.0; }
double storedLat(int y) { return 55 + 46 / 60.0 + (1.0 - double(y) / PictureHeight) / 100.0; }
// The real degrees of the same position, for the GPS track.
double realLon(int x) { return 37 + (37 + double(x) / PictureWidth) / 60.0; }
double realLat(int y) { return 55 + (46 + 1.0 - double(y) / PictureHeight) / 60.0; }

bool failed(polvane::Store &store, QString *error)
{
    if (error)
        *error = store.lastError();
    return false;
}

} // namespace

bool makeRunArea(polvane::Store &store, int points, const QString &dir, QString *error)
{
    std::vector<AreaMeter> meters;
    struct BrenaMark
    {
        int point, x, y;
    };
    std::vector<BrenaMark> brena;
    polvane::StoreTransaction tx(store);
    if (!tx.isActive())
        return failed(store, error);
    const int base = store.scalar(QStringLiteral("SELECT MAX(unit_id) FROM unit")).toInt();
    for (int k = 0; k < points; ++k) {
        const int point = k + 1;
        // Along the eight streets of the picture, a mark every 19 pixels.
        const int street = k % 8;
        const int x = 30 + (k / 8) * 19 % 740;
        const int y = 52 + street * 75;
        if (point <= BrenaLastPoint
            && (store.scalar(QStringLiteral("SELECT possibility FROM unit WHERE unit_id = :unit"), {{"unit", point}}).toInt()
                & Brena)) {
            const polvane::StoreParams p{{"point", point}, {"x", x}, {"y", y}, {"lon", storedLon(x)}, {"lat", storedLat(y)},
                                         {"tp", QStringLiteral("ТП-Д'Аргунская")}};
            if (!store.exec(QStringLiteral("UPDATE point SET x_coord = :lon, y_coord = :lat WHERE point_id = :point"), p)
                || !store.exec(QStringLiteral("UPDATE account SET trans_station = :tp WHERE point_id = :point"), p))
                return failed(store, error);
            brena.push_back({point, x, y});
            continue;
        }
        AreaMeter m;
        m.unit = point;
        m.point = point;
        m.number = 100000 + point;
        m.x = x;
        m.y = y;
        m.radio = k % 10 != 0; // every tenth point has PLC meters only
        m.type = m.radio ? RadioType : BroadcastTypes[(k / 10) % 3];
        m.direct = m.radio && k % 9 != 4;
        m.silent = k % 25 == 7;
        // 120 points a group: radio meters at 1..120, PLC meters at 121..240.
        m.group = 1 + k / 120;
        m.address = 1 + (k % 120);
        meters.push_back(m);
        if (m.radio && k % 5 == 1) {
            // A PLC meter behind the point's radio meter.
            AreaMeter plc = m;
            plc.unit = base + point;
            plc.number = 300000 + point;
            plc.type = PlcType;
            plc.radio = false;
            plc.direct = false;
            plc.silent = false;
            plc.address = 121 + (k % 120);
            meters.push_back(plc);
        }
    }
    const QVariant plan = 1;
    if (!store.exec(QStringLiteral("DELETE FROM clasure WHERE plan_id = :plan OR point_id <= :n"),
                    {{"plan", plan}, {"n", points}}))
        return failed(store, error);
    for (const BrenaMark &b : brena) {
        if (!store.exec(QStringLiteral("INSERT INTO clasure (plan_id, point_id, x, y) VALUES (1, :point, :x, :y)"),
                        {{"point", b.point}, {"x", b.x}, {"y", b.y}}))
            return failed(store, error);
    }
    for (const AreaMeter &m : meters) {
        const polvane::StoreParams p{{"point", m.point}, {"unit", m.unit}, {"number", m.number}, {"type", m.type},
                                     {"group", m.group}, {"address", m.address}, {"x", m.x}, {"y", m.y},
                                     {"lon", storedLon(m.x)}, {"lat", storedLat(m.y)},
                                     {"tp", QStringLiteral("ТП-Д'Аргунская")}};
        const bool own = m.unit == m.point;
        if (own) {
            if (!store.exec(QStringLiteral("UPDATE point SET x_coord = :lon, y_coord = :lat WHERE point_id = :point"), p)
                || !store.exec(QStringLiteral("UPDATE account SET trans_station = :tp WHERE point_id = :point"), p)
                || !store.exec(QStringLiteral("INSERT INTO clasure (plan_id, point_id, x, y) VALUES (1, :point, :x, :y)"), p)
                || !store.exec(QStringLiteral("UPDATE unit SET type_id = :type, number_ = :number, possibility = (SELECT possibility FROM type_unit WHERE type_id = :type) "
                                              "WHERE unit_id = :unit"), p)
                || !store.exec(QStringLiteral("DELETE FROM plm_net WHERE unit_id = :unit"), p)
                // Remote display numbers and power limits for Registrar to write.
                || !store.exec(QStringLiteral("UPDATE unit SET pult = :pult, \"limit\" = :limit WHERE unit_id = :unit"),
                               {{"unit", m.unit}, {"pult", 500000 + m.point}, {"limit", m.point % 4 == 1 ? 3000 : 0}}))
                return failed(store, error);
        } else if (!store.exec(QStringLiteral("INSERT INTO unit (unit_id, number_, type_id, possibility, passw, pult, \"limit\") "
                                              "SELECT :unit, :number, :type, possibility, '111111', :pult, :limit "
                                              "FROM type_unit WHERE type_id = :type"),
                               {{"unit", m.unit}, {"number", m.number}, {"type", m.type}, {"pult", 600000 + m.point},
                                {"limit", m.point % 2 == 0 ? 2500 : 0}})
                   || !store.exec(QStringLiteral("INSERT INTO account_electro (account_id, unit_id) "
                                                 "SELECT account_id, :unit FROM account WHERE point_id = :point"), p)) {
            return failed(store, error);
        }
        if (!store.exec(QStringLiteral("INSERT INTO plm_net (unit_id, number_, l_group, l_address) "
                                       "VALUES (:unit, :number, :group, :address)"), p))
            return failed(store, error);
    }
    if (!tx.commit())
        return failed(store, error);

    // Who hears whom: a radio meter hears the meters near it and the PLC
    // meters of its own point.
    QJsonArray heard;
    for (AreaMeter &relay : meters) {
        if (!relay.radio)
            continue;
        for (const AreaMeter &other : meters) {
            if (&other == &relay)
                continue;
            const bool samePoint = other.point == relay.point;
            const double d = std::hypot(other.x - relay.x, other.y - relay.y);
            if (samePoint || (d <= HearRange && (!other.direct || !other.radio)))
                relay.hears.append(other.number);
        }
        if (relay.direct && !relay.silent)
            heard.append(relay.number);
    }
    // Two descriptions of the same meters: network.json as the store knows
    // them (Reader's collection run), network-config.json with some meters
    // as found in the field — another RFPLC address, a clock an hour and a
    // half ahead, another password with another address — for Registrar's
    // configuration run (its writes mend the first two; the third is
    // refused). Remote displays and limits start cleared in both.
    QJsonArray list;
    QJsonArray listField;
    for (const AreaMeter &m : meters) {
        QJsonObject o{{"number", m.number},
                      {"type", m.radio ? QStringLiteral("КР-01")
                               : m.type == PlcType ? QStringLiteral("Кордон-1.02 RF") : QStringLiteral("Кордон-1.01 RF")},
                      {"possibility", m.radio ? 0xc045 : m.type == PlcType ? 0x40645 : 0x645},
                      {"group", m.group},
                      {"address", m.address},
                      {"password", "111111"},
                      {"direct", m.direct},
                      {"hears", m.hears},
                      {"registers", QJsonObject{{"00", 1000.0 + m.point + (m.radio ? 0.5 : 0.25)},
                                                {"01", 600.0 + m.point}}}};
        if (m.silent)
            o.insert("silent", true);
        list.append(o);
        const int k = m.point - 1;
        const bool otherPassword = m.unit == m.point && k % 31 == 11;
        if (k % 7 == 3 || otherPassword)
            o.insert("address", (m.address + 100) % 250 + 1);
        if (!m.radio && k % 2 == 0) // meters with a clock
            o.insert("clock_offset", 5400);
        if (otherPassword)
            o.insert("password", "222222");
        listField.append(o);
    }
    const QJsonObject modem{{"number", 123456}, {"model", 7215}, {"version", "0x0123"}, {"mode", 0}, {"channel", 0}};
    QDir().mkpath(dir);
    for (const auto &[name, meterList] : {std::pair{QStringLiteral("network.json"), list},
                                          std::pair{QStringLiteral("network-config.json"), listField}}) {
        const QJsonObject net{{"modem", modem}, {"heard_displays", heard}, {"meters", meterList}};
        QSaveFile file(dir + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(net).toJson()) < 0 || !file.commit()) {
            if (error)
                *error = file.fileName() + QStringLiteral(": ") + file.errorString();
            return false;
        }
    }
    // A walk along the streets, one street after another, at walking pace.
    QSaveFile track(dir + QStringLiteral("/track.txt"));
    if (!track.open(QIODevice::WriteOnly)) {
        if (error)
            *error = track.fileName() + QStringLiteral(": ") + track.errorString();
        return false;
    }
    QByteArray text = "# seconds latitude longitude\n";
    double t = 0;
    for (int street = 0; street < 8; ++street) {
        const int y = 40 + street * 75;
        for (int step = 0; step <= 20; ++step) {
            const int x = street % 2 == 0 ? 20 + step * 38 : 780 - step * 38;
            text += QByteArray::number(t, 'f', 0) + ' ' + QByteArray::number(realLat(y), 'f', 7) + ' '
                    + QByteArray::number(realLon(x), 'f', 7) + '\n';
            t += 20;
        }
    }
    track.write(text);
    if (!track.commit()) {
        if (error)
            *error = track.fileName() + QStringLiteral(": ") + track.errorString();
        return false;
    }
    return true;
}

} // namespace storegen
