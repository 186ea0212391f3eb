/*
 * Fills a test store with a fixed set of accounts, meters, plans and readings, then reads parts of
 * it back as sorted lines of text, so a store can be compared with plain list equality before and
 * after an exchange. fillStore must run on the store that DefaultStoreTest provides before
 * configuration or readings return anything useful. The clear methods empty the same tables, so an
 * import can be checked against an emptied store. The free functions read and write files and load
 * expected documents from the golden directory.
 */
#include "exchange_fixture.h"

#include "common/store/store.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

namespace registrar::test {

namespace {

// Encodes a w by h image of one colour in the given Qt image format, giving real JPEG or PNG bytes
// for the map column.
QByteArray picture(int w, int h, const char *format)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Returns one line per row, with cells joined by '|' and sorted, so the store's row order never
// affects a comparison. A failed query is recorded as a non-fatal test failure carrying the SQL
// and the store's error, and yields an empty list.
QStringList rowsOf(polvane::Store &store, const QString &sql)
{
    QStringList out;
    const auto rows = store.select(sql);
    EXPECT_TRUE(rows) << sql.toStdString() << ": " << store.lastError().toStdString();
    if (!rows)
        return out;
    for (const auto &r : *rows) {
        QStringList cells;
        // Cells are normalised so that values read back by different paths print alike. Doubles
        // keep 12 significant digits, and dates and times use fixed patterns. Other text is cut to
        // 19 characters with a '.000' fraction dropped, so '10:00:00.000' prints as '10:00:00'.
        for (const QVariant &v : r.values()) {
            if (v.isNull())
                cells << QStringLiteral("NULL");
            else if (v.typeId() == QMetaType::Double)
                cells << QString::number(v.toDouble(), 'g', 12);
            else if (v.typeId() == QMetaType::QDate)
                cells << v.toDate().toString(Qt::ISODate);
            else if (v.typeId() == QMetaType::QTime)
                cells << v.toTime().toString(QStringLiteral("HH:mm:ss"));
            else if (v.toString().isEmpty())
                cells << QStringLiteral("NULL"); // an empty text and NULL are the same here
            else
                cells << v.toString().left(19).replace(QStringLiteral(".000"), QString());
        }
        out << cells.join(QLatin1Char('|'));
    }
    out.sort();
    return out;
}

} // namespace

void ExchangeStoreTest::fillStore()
{
    exec("INSERT INTO type_unit(type_id,name,possibility) VALUES(9001,'Тип А',0)");
    exec("INSERT INTO type_unit(type_id,name,possibility) VALUES(9002,'Тип Б',65)");
    exec("INSERT INTO system_info(system_id,system_name,system_value) VALUES(1,'instance','ID-7')");
    exec("INSERT INTO account(account_id,street,house,flat,trans_station,route,point_id,account,tenant,prim_1,prim_2,"
         "account_xml) VALUES(1,'Лесная','5','1','ТП-1','М1',1,'1001','Петров П.','п1','',501)");
    // Account 2 has an empty flat. After SQL undoubles the apostrophe, its street holds a quote, a
    // double quote, '&', '<' and a character outside Windows-1251.
    exec("INSERT INTO account(account_id,street,house,flat,trans_station,route,point_id) "
         "VALUES(2,'Ул. ''Кв\"&<☺','3','','ТП-2','М2',2)");
    exec("INSERT INTO account(account_id,street,house,trans_station,point_id) VALUES(3,'Лесная','7','ТП-1',3)");
    exec("INSERT INTO unit(unit_id,number_,type_id,possibility,number_xml,passw,pult,\"limit\") "
         "VALUES(11,42,9001,0,'000042','123456',3,10)");
    exec("INSERT INTO unit(unit_id,number_,type_id,possibility,report_name,passw_h) "
         "VALUES(12,123400,9002,65,'Счётчик ☺','h')");
    exec("INSERT INTO unit(unit_id,number_,type_id,possibility) VALUES(13,44,9001,0)");
    exec("INSERT INTO unit(unit_id,number_,type_id,possibility) VALUES(14,45,9001,1)");
    // Only unit 12 gets a plm_net row, so the left join in configuration gives NULL network cells
    // for the other meters.
    exec("INSERT INTO plm_net(unit_id,number_,l_group,l_address) VALUES(12,123400,34,100)");
    exec("INSERT INTO account_electro(account_id,unit_id) VALUES(1,11)");
    exec("INSERT INTO account_electro(account_id,unit_id) VALUES(1,12)");
    exec("INSERT INTO account_electro(account_id,unit_id) VALUES(2,13)");
    exec("INSERT INTO account_electro(account_id,unit_id) VALUES(3,14)");
    exec("INSERT INTO point(point_id,name,x_coord,y_coord) VALUES(1,'Лесная 5 1',37.61,55.75)");
    exec("INSERT INTO point(point_id,name) VALUES(2,'Ул. Кв 3')");
    exec("INSERT INTO point(point_id,name) VALUES(3,'Лесная 7')");
    // ASSERT_TRUE returns from fillStore at once if a plan cannot be stored. The image bytes go in
    // through a bound parameter, not the SQL text.
    ASSERT_TRUE(db->exec("INSERT INTO map(plan_id,name,map) VALUES(1,'Восток',:m)", {{"m", picture(40, 30, "JPG")}}));
    ASSERT_TRUE(db->exec("INSERT INTO map(plan_id,name,map) VALUES(2,'a/b',:m)", {{"m", picture(30, 20, "PNG")}}));
    exec("INSERT INTO clasure(plan_id,point_id,x,y) VALUES(1,1,40,50)");
    exec("INSERT INTO clasure(plan_id,point_id,x,y) VALUES(2,2,300,200)");
    exec("INSERT INTO additional_account(account_id,additional) VALUES(1,'Описание\nвторая строка')");
    // The first two rows share a unit, date and time and differ only in the tariff, 0 and 1.
    exec("INSERT INTO metering VALUES(1,11,'2024-03-01','10:00:00',0,100.5)");
    exec("INSERT INTO metering VALUES(1,11,'2024-03-01','10:00:00',1,20.25)");
    exec("INSERT INTO metering VALUES(1,12,'2024-03-02','00:00:00',0,7)");
    exec("INSERT INTO metering VALUES(2,13,'2024-03-05','12:30:00',0,1.5)");
    exec("INSERT INTO metering VALUES(1,11,'2024-04-05','10:00:00',0,101)");
    exec("INSERT INTO last_kr(account_id,unit_id,date_m,date_old,w_old) VALUES(1,12,'2024-03-10','2024-02-28',55.5)");
    exec("INSERT INTO unit_power(account_id,unit_id,date_m,time_m,type,phase,power) "
         "VALUES(1,12,'2024-03-03','01:02:03',1,2,230.5)");
    exec("INSERT INTO tamper(account_id,unit_id,date_fix,time_fix,type_id,n_counter,sec_last,sec_total) "
         "VALUES(2,13,'2024-03-04','05:06:07',3,2,10,20)");
    exec("INSERT INTO additional_info(unit_id,date_m,time_m,works,correction,summa,status,err) "
         "VALUES(12,'2024-03-03','00:00:00',5,0,7,1,0)");
    exec("INSERT INTO additional_info(unit_id,date_m,time_m,status,ddm,last_seance) "
         "VALUES(11,'2024-03-04','01:00:00',2,3,4)");
    exec("INSERT INTO state_dlms(account_id,date_m,time_m,unit_id,status,delta,bias) "
         "VALUES(1,'2024-03-05','02:00:00',12,1,5,'x')");
}

// Concatenates three sorted queries: meters with their account, type, network and point, then plan
// pins, then descriptions. The inner joins drop accounts without meters, while the left joins keep
// a meter that lacks a network or point row. No ids are selected, so renumbered keys still compare
// equal.
QStringList ExchangeStoreTest::configuration()
{
    QStringList out;
    out << rowsOf(*db, "SELECT account.street,account.house,account.flat,account.trans_station,account.account,"
                       "account.tenant,account.prim_1,account.account_xml,unit.number_,unit.type_id,unit.possibility,"
                       "unit.passw,unit.passw_h,unit.pult,unit.\"limit\",plm_net.l_group,"
                       "plm_net.l_address,point.name,point.x_coord,point.y_coord\n"
                       "FROM account JOIN account_electro ON account_electro.account_id = account.account_id\n"
                       "JOIN unit ON unit.unit_id = account_electro.unit_id\n"
                       "LEFT JOIN plm_net ON plm_net.unit_id = unit.unit_id\n"
                       "LEFT JOIN point ON point.point_id = account.point_id");
    out << rowsOf(*db, "SELECT map.name,clasure.x,clasure.y,point.name FROM map,clasure,point\n"
                       "WHERE map.plan_id = clasure.plan_id AND point.point_id = clasure.point_id");
    out << rowsOf(*db, "SELECT account.street,additional_account.additional FROM account,additional_account\n"
                       "WHERE account.account_id = additional_account.account_id");
    return out;
}

// Names each reading by street and meter number instead of ids. It reads the same four tables that
// clearReadings empties; tamper and state_dlms are not read.
QStringList ExchangeStoreTest::readings()
{
    QStringList out;
    out << rowsOf(*db, "SELECT account.street,unit.number_,date_m,time_m,tariff,w_ FROM metering,account,unit\n"
                       "WHERE account.account_id = metering.account_id AND unit.unit_id = metering.unit_id");
    out << rowsOf(*db, "SELECT account.street,unit.number_,date_m,date_old,w_old FROM last_kr,account,unit\n"
                       "WHERE account.account_id = last_kr.account_id AND unit.unit_id = last_kr.unit_id");
    out << rowsOf(*db, "SELECT account.street,unit.number_,date_m,time_m,type,phase,power FROM unit_power,account,unit\n"
                       "WHERE account.account_id = unit_power.account_id AND unit.unit_id = unit_power.unit_id");
    out << rowsOf(*db, "SELECT unit.number_,date_m,time_m,works,correction,summa,status,err,ddm,last_seance\n"
                       "FROM additional_info,unit WHERE unit.unit_id = additional_info.unit_id");
    return out;
}

// Accounts, meters and points stay in place, so a readings-only import can be checked against
// them.
void ExchangeStoreTest::clearReadings()
{
    for (const char *t : {"metering", "last_kr", "unit_power", "additional_info"})
        exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(t)));
}

// Tables holding account, unit, point or plan ids come before unit, account and point, which are
// emptied last. type_unit and system_info are kept.
void ExchangeStoreTest::clearConfiguration()
{
    for (const char *t : {"metering", "last_kr", "unit_power", "additional_info", "state_dlms", "tamper", "clasure",
                          "map", "plm_net", "account_electro", "additional_account", "crypto", "unit", "account",
                          "point"})
        exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(t)));
}

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// ASSERT_TRUE in a void function ends only this function, so a caller runs on after a failed open.
void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// The directory comes from POLVANE_SOURCE_DIR. If that variable is unset, the path starts at
// /tests/registrar/golden/.
QByteArray Golden(const QString &name)
{
    return ReadFile(qEnvironmentVariable("POLVANE_SOURCE_DIR") + QStringLiteral("/tests/registrar/golden/") + name);
}

} // namespace registrar::test
