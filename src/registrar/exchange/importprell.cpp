/*
 * Imports chosen rows of a parsed configuration document: accounts with their positions, meters,
 * RFPLC addresses, encryption keys, descriptions and plan pictures. ImportConfiguration opens one
 * transaction, has ConfigImporter::load read the existing accounts, units, plans and next free
 * keys, then calls row() for each chosen row in the given order. Problems that only lose part of a
 * row go to the warnings list, while errors end the import before the commit. Files named in the
 * document are resolved by fileInFolder only inside the document's folder, and each plan file's
 * resolution is cached.
 */
#include "registrar/exchange/importprell.h"

#include "common/store/store.h"
#include "common/store/storecursor.h"
#include "common/vocab/cp1251.h"
#include "common/vocab/numbers.h"
#include "registrar/exchange/xmlformat.h"
#include "registrar/pointbinding/pointbinding.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QSet>
#include <QStringDecoder>
#include <QXmlStreamReader>

namespace registrar::exchange {

using polvane::Store;

namespace {

// An empty text is stored as NULL, as the store's own rows have it.
QVariant text(const QString &value)
{
    return value.isEmpty() ? QVariant() : QVariant(value);
}

// Strict UTF-8 is tried first; any invalid sequence makes the whole file go through
// polvane::FromCp1251 instead.
QString decodeText(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    return polvane::FromCp1251(bytes);
}

} // namespace

namespace {

// The file named in a document inside the folder whose canonical path is
// base; empty when it resolves elsewhere or is no file.
QString fileInFolder(const QString &base, const QString &folder, const QString &name)
{
    // A blank name resolves to nothing.
    if (name.trimmed().isEmpty())
        return {};
    QString n = name;
    // Backslash separators become slashes so that names written with them still resolve.
    n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // canonicalFilePath resolves "..", "." and symbolic links, and is empty when the target does
    // not exist.
    const QString target = QFileInfo(QDir(folder).filePath(n)).canonicalFilePath();
    // The target must lie strictly below base, with a separator after it. Example: with base
    // /data/docs, the name "../x.png" resolves to /data/x.png and is refused, and so is anything
    // in /data/docs2.
    if (base.isEmpty() || target.isEmpty() || !target.startsWith(base + QLatin1Char('/')))
        return {};
    if (!QFileInfo(target).isFile())
        return {};
    return target;
}

} // namespace

// Canonicalizes the folder on each call; ConfigImporter resolves it once and keeps it in m_base.
QString FileInDocumentFolder(const QString &folder, const QString &name)
{
    return fileInFolder(QFileInfo(folder).canonicalFilePath(), folder, name);
}

namespace {

// The import of chosen rows, inside one transaction.
class ConfigImporter
{
public:
    ConfigImporter(Store &store, const ConfigDocument &doc, const ConfigImport &options, QStringList *warnings)
        : m_store(store), m_doc(doc), m_options(options), m_warnings(warnings),
          m_base(QFileInfo(options.folder).canonicalFilePath())
    {
    }

    bool load(QString *error);
    bool row(const ConfigRow &r, QString *error);

private:
    // Cuts text to length characters and warns with the row's line. Example: a 60-character street
    // against 50 keeps the first 50 and adds one warning.
    QString cut(const QString &text, int length, const QString &what, const ConfigRow &r)
    {
        if (text.size() <= length)
            return text;
        m_warnings->append(QStringLiteral("Строка %1: %2 длиннее %3 знаков, обрезано").arg(r.line).arg(what).arg(length));
        return text.left(length);
    }
    // Each missing file name is warned about only once per import, however many rows name it.
    void warnMissing(const QString &name)
    {
        if (!m_missing.contains(name)) {
            m_missing.insert(name);
            m_warnings->append(QStringLiteral("Файл \"%1\" не найден в папке документа").arg(name));
        }
    }
    int account(const ConfigRow &r, QString *error);
    bool plan(const ConfigRow &r, int accountId, QString *error);
    QString documentFile(const QString &name) { return fileInFolder(m_base, m_options.folder, name); }
    // A statement run for many rows, on a cursor the store keeps prepared.
    bool write(const QString &sql, const polvane::StoreParams &params, QString *error)
    {
        // The store hands back one prepared cursor per SQL text, so repeated rows rebind it
        // instead of preparing again.
        polvane::StoreCursor &c = m_store.cachedCursor(sql);
        return (c.bindAll(params) && c.exec()) || Fail(error, c.lastError());
    }

    Store &m_store;
    const ConfigDocument &m_doc;
    const ConfigImport &m_options;
    QStringList *m_warnings;
    // Address key to account_id, first (lowest) id kept, and extended as new accounts are
    // inserted.
    QHash<QString, int> m_accounts;
    QHash<QPair<qint64, int>, int> m_units;
    // Plan name to plan_id; a new plan whose name is already here reuses that plan without reading
    // its file.
    QHash<QString, int> m_plans;
    // Accounts whose old meter links row() has already deleted in this import.
    QSet<int> m_touched;
    QSet<QString> m_missing;
    const QString m_base;               // the document's folder, resolved
    // Also caches failed resolutions as empty paths, so a missing file is looked up once.
    QHash<QString, QString> m_planPaths; // plan file as named -> found file
    // Next ids to hand out; each is advanced only after its insert succeeds.
    int m_nextAccount = 0, m_nextUnit = 0;
};

bool ConfigImporter::load(QString *error)
{
    // Like the data import, duplicate addresses or meters resolve to the lowest id.
    const auto rows = m_store.select(QStringLiteral("SELECT account_id,street,house,flat FROM account\nORDER BY account_id"));
    if (!rows)
        return Fail(error, m_store.lastError());
    for (const auto &r : *rows) {
        const QString key = AddressKey(r[1].toString(), r[2].toString(), r[3].toString());
        if (!m_accounts.contains(key))
            m_accounts.insert(key, r[0].toInt());
    }
    const auto units = m_store.select(QStringLiteral("SELECT unit_id,number_,type_id FROM unit\nORDER BY unit_id"));
    if (!units)
        return Fail(error, m_store.lastError());
    for (const auto &u : *units) {
        const QPair<qint64, int> key{u[1].toLongLong(), u[2].toInt()};
        if (!m_units.contains(key))
            m_units.insert(key, u[0].toInt());
    }
    const auto plans = m_store.select(QStringLiteral("SELECT plan_id,name FROM map\nORDER BY plan_id"));
    if (!plans)
        return Fail(error, m_store.lastError());
    for (const auto &p : *plans)
        if (!m_plans.contains(p[1].toString()))
            m_plans.insert(p[1].toString(), p[0].toInt());
    // The next keys, read once: the import holds the write lock (and on a
    // server the key locks) until it ends.
    m_nextAccount = m_store.NewKey(QStringLiteral("account"), QStringLiteral("account_id"));
    m_nextUnit = m_store.NewKey(QStringLiteral("unit"), QStringLiteral("unit_id"));
    // A non-positive key means NewKey failed.
    if (m_nextAccount <= 0 || m_nextUnit <= 0)
        return Fail(error, m_store.lastError());
    return true;
}

// Builds a position name of at most pointbinding::NameLength characters from the trimmed parts.
// Example: street "Lenina", house "12", flat "3" give "Lenina 12 3" when that fits; otherwise the
// street is shortened so that " 12 3" stays whole, and the whole string is cut only when the tail
// alone does not fit.
QString positionName(const QString &street, const QString &house, const QString &flat)
{
    QString tail;
    if (!house.trimmed().isEmpty())
        tail += QLatin1Char(' ') + house.trimmed();
    if (!flat.trimmed().isEmpty())
        tail += QLatin1Char(' ') + flat.trimmed();
    const QString s = street.trimmed();
    const int n = pointbinding::NameLength;
    if (s.size() + tail.size() <= n)
        return s + tail;
    // House and flat are kept; the street gives way.
    if (tail.size() < n)
        return (s.left(n - tail.size()) + tail).trimmed();
    return (s + tail).left(n);
}

// The fields are cut before the key is built, so the key matches what the store will hold. An
// existing account is returned unchanged, without updating its other columns. Returns 0 after a
// failure.
int ConfigImporter::account(const ConfigRow &r, QString *error)
{
    const QString street = cut(r.caption, 50, QStringLiteral("улица"), r);
    const QString house = cut(r.house, 50, QStringLiteral("дом"), r);
    const QString flat = cut(r.flat, 50, QStringLiteral("квартира"), r);
    const QString key = AddressKey(street, house, flat);
    if (m_accounts.contains(key))
        return m_accounts.value(key);
    const int id = m_nextAccount;
    bool isInt = false;
    // account_xml is stored only when the subscriber id is an integer, otherwise NULL.
    const int xmlId = r.subscriberId.trimmed().toInt(&isInt);
    const QString station = cut(r.station, 50, QStringLiteral("ТП"), r);
    if (!write(QStringLiteral("INSERT INTO account(account_id,street,house,flat,trans_station,route,account,"
                                     "tenant,prim_1,prim_2,account_xml)\n"
                                     "VALUES(:account_id,:street,:house,:flat,:trans_station,:route,:account,:tenant,"
                                     ":prim_1,:prim_2,:account_xml)"),
                      {{QStringLiteral("account_id"), id},
                       {QStringLiteral("street"), text(street)},
                       {QStringLiteral("house"), text(house)},
                       {QStringLiteral("flat"), text(flat)},
                       {QStringLiteral("trans_station"), text(station)},
                       {QStringLiteral("route"), text(station)},
                       {QStringLiteral("account"), text(cut(r.personalAccount, 15, QStringLiteral("лицевой счет"), r))},
                       {QStringLiteral("tenant"), text(cut(r.tenant, 50, QStringLiteral("квартиросъёмщик"), r))},
                       {QStringLiteral("prim_1"), text(cut(r.note1, 30, QStringLiteral("примечание 1"), r))},
                       {QStringLiteral("prim_2"), text(cut(r.note2, 30, QStringLiteral("примечание 2"), r))},
                       {QStringLiteral("account_xml"), isInt ? QVariant(xmlId) : QVariant()}},
               error))
        return 0;
    // Advanced only after a successful insert, so a failed insert does not use up an id.
    ++m_nextAccount;
    m_accounts.insert(key, id);
    // The position record keeps the name the document gives it.
    const QString pointName =
        r.pointName.trimmed().isEmpty() ? positionName(street, house, flat) : r.pointName.trimmed().left(25);
    // A new account always gets a position; a result of 0 or less is a failure, already set in
    // *error.
    if (pointbinding::BindPointInTransaction(m_store, id, pointName, {}, {}, error) <= 0)
        return 0;
    return id;
}

// A row without a plan file is done. A missing file or an unusable picture gives a warning and
// returns true, so only store errors fail the row.
bool ConfigImporter::plan(const ConfigRow &r, int accountId, QString *error)
{
    if (r.planFile.trimmed().isEmpty())
        return true;
    auto known = m_planPaths.constFind(r.planFile);
    if (known == m_planPaths.cend())
        known = m_planPaths.insert(r.planFile, documentFile(r.planFile));
    const QString path = *known;
    if (path.isEmpty()) {
        warnMissing(r.planFile);
        return true;
    }
    // The plan name is the file name without its last extension, cut to 25 characters. Example:
    // "Block A.v2.png" becomes "Block A.v2"; ".plan" keeps its dot, because dot must be above 0.
    QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name = name.left(dot);
    name = name.left(25);
    int planId = m_plans.value(name, 0);
    if (!planId) {
        QFile f(path);
        // The size is checked before reading, and QImageReader then checks that the bytes are a
        // readable picture of acceptable dimensions before anything is stored.
        if (f.size() > MaxPictureBytes) {
            m_warnings->append(QStringLiteral("План \"%1\" больше 64 МБ, не загружен").arg(r.planFile));
            return true;
        }
        if (!f.open(QIODevice::ReadOnly)) {
            m_warnings->append(QStringLiteral("План \"%1\": %2").arg(r.planFile, f.errorString()));
            return true;
        }
        const QByteArray picture = f.readAll();
        QBuffer buffer;
        buffer.setData(picture);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        if (!reader.canRead() || !size.isValid() || size.width() > MaxPictureSide || size.height() > MaxPictureSide) {
            m_warnings->append(QStringLiteral("План \"%1\" не рисунок или больше 20000 точек, не загружен").arg(r.planFile));
            return true;
        }
        planId = m_store.NewKey(QStringLiteral("map"), QStringLiteral("plan_id"));
        if (planId <= 0
            || !m_store.exec(QStringLiteral("INSERT INTO map(plan_id,name,map)\nVALUES(:plan_id,:name,:map)"),
                             {{QStringLiteral("plan_id"), planId},
                              {QStringLiteral("name"), name},
                              {QStringLiteral("map"), picture}}))
            return Fail(error, m_store.lastError());
        m_plans.insert(name, planId);
    }
    // An account that already existed may have no position, so one is bound here, named from the
    // street and house.
    bool ok = false;
    auto point = pointbinding::PointOfAccount(m_store, accountId, &ok);
    if (!ok)
        return Fail(error, m_store.lastError());
    if (!point) {
        if (pointbinding::BindPointInTransaction(m_store, accountId, positionName(r.caption, r.house, QString()), {}, {},
                                                 error) <= 0)
            return false;
        point = pointbinding::PointOfAccount(m_store, accountId, &ok);
        if (!ok || !point)
            return Fail(error, m_store.lastError());
    }
    // A plan gets one mark per position: an existing mark keeps its x and y.
    polvane::StoreCursor &marked = m_store.cachedCursor(
        QStringLiteral("SELECT COUNT(*) FROM clasure\nWHERE plan_id = :plan_id AND point_id = :point_id"));
    if (!marked.bindAll({{QStringLiteral("plan_id"), planId}, {QStringLiteral("point_id"), point->point_id}})
        || !marked.exec() || !marked.next())
        return Fail(error, marked.lastError());
    if (marked.toInt(0) == 0) {
        // An x or y that is not an integer is stored as NULL.
        const int x = GetXmlInt(r.x), y = GetXmlInt(r.y);
        if (!write(QStringLiteral("INSERT INTO clasure(plan_id,point_id,x,y)\nVALUES(:plan_id,:point_id,:x,:y)"),
                   {{QStringLiteral("plan_id"), planId},
                    {QStringLiteral("point_id"), point->point_id},
                    {QStringLiteral("x"), x == NotInteger ? QVariant() : QVariant(x)},
                    {QStringLiteral("y"), y == NotInteger ? QVariant() : QVariant(y)}},
                   error))
            return false;
    }
    // The position's coordinates change only when both parse and neither is -1. Its name becomes
    // the document's point name (cut to 25), or keeps the stored one.
    bool okx = false, oky = false;
    const double xc = GetXmlFloat(r.xCoord, &okx), yc = GetXmlFloat(r.yCoord, &oky);
    if (okx && oky && xc != -1 && yc != -1) {
        const QString name = r.pointName.trimmed().isEmpty() ? point->name : r.pointName.trimmed().left(25);
        if (!write(QStringLiteral("UPDATE point SET name = :name,x_coord = :x_coord,y_coord = :y_coord\n"
                                  "WHERE point_id = :point_id"),
                   {{QStringLiteral("name"), name},
                    {QStringLiteral("x_coord"), xc},
                    {QStringLiteral("y_coord"), yc},
                    {QStringLiteral("point_id"), point->point_id}},
                   error))
            return false;
    }
    return true;
}

// Runs a row's steps in a fixed order, after checks that reject a row whose password or keys are
// too long before anything of it is written. Key indices below 0 mean no key; others index
// doc.cryptos.
bool ConfigImporter::row(const ConfigRow &r, QString *error)
{
    if (r.password.size() > 6)
        return Fail(error, QStringLiteral("пароль счетчика длиннее 6 знаков"));
    if (r.passwordH.size() > 16)
        return Fail(error, QStringLiteral("пароль высокого уровня длиннее 16 знаков"));
    for (const int k : {r.crypto1, r.crypto2})
        if (k >= 0 && (m_doc.cryptos[k].e_key.size() > 16 || m_doc.cryptos[k].a_key.size() > 16))
            return Fail(error, QStringLiteral("ключ длиннее 16 знаков"));
    // 1. The account, found or inserted.
    const int accountId = account(r, error);
    if (accountId <= 0)
        return false;
    // 2. The description.
    if (!r.noteFile.trimmed().isEmpty()) {
        // A description that can be read replaces the stored one (delete, then insert). A missing
        // or oversized file only warns.
        const QString path = documentFile(r.noteFile);
        QFile f(path);
        if (path.isEmpty()) {
            warnMissing(r.noteFile);
        } else if (f.size() > MaxDescriptionBytes) {
            m_warnings->append(QStringLiteral("Описание \"%1\" больше 1 МБ, не загружено").arg(r.noteFile));
        } else if (f.open(QIODevice::ReadOnly)) {
            const QString text = decodeText(f.readAll());
            if (!write(QStringLiteral("DELETE FROM additional_account WHERE account_id = :account_id"),
                       {{QStringLiteral("account_id"), accountId}}, error)
                || !write(QStringLiteral("INSERT INTO additional_account(account_id,additional)\n"
                                         "VALUES(:account_id,:additional)"),
                          {{QStringLiteral("account_id"), accountId}, {QStringLiteral("additional"), text}}, error))
                return false;
        }
    }
    // 3. The meters of a point met for the first time are replaced.
    if (!m_touched.contains(accountId)) {
        // Only the first row of an account deletes its links. Example: rows 3 and 4 with the same
        // address: row 3 removes the old meters and links meter A, and row 4 adds meter B beside
        // it.
        m_touched.insert(accountId);
        if (!write(QStringLiteral("DELETE FROM account_electro\nWHERE account_id = :account_id"),
                   {{QStringLiteral("account_id"), accountId}}, error))
            return false;
    }
    // 4. The meter; an existing one is kept as it is.
    const qint64 number = r.number.trimmed().toLongLong();
    const int typeId = r.typeId.trimmed().toInt();
    const qint64 possibility = r.possibility.trimmed().toLongLong();
    // A meter already in the store keeps its password, possibility and other columns, because only
    // new meters are inserted.
    int unitId = m_units.value({number, typeId}, 0);
    if (!unitId) {
        unitId = m_nextUnit;
        const int pult = GetXmlInt(r.pult), limit = GetXmlInt(r.limit);
        if (!write(QStringLiteral("INSERT INTO unit(unit_id,number_,type_id,possibility,passw,report_name,"
                                  "number_xml,passw_h,pult,\"limit\")\n"
                                  "VALUES(:unit_id,:number_,:type_id,:possibility,:passw,:report_name,"
                                  ":number_xml,:passw_h,:pult,:limit)"),
                             {{QStringLiteral("unit_id"), unitId},
                              {QStringLiteral("number_"), number},
                              {QStringLiteral("type_id"), typeId},
                              {QStringLiteral("possibility"), possibility},
                              {QStringLiteral("passw"), text(r.password)},
                              {QStringLiteral("report_name"), text(r.typeName)},
                              {QStringLiteral("number_xml"), r.number},
                              {QStringLiteral("passw_h"), text(r.passwordH)},
                              {QStringLiteral("pult"), pult == NotInteger ? QVariant() : QVariant(pult)},
                              {QStringLiteral("limit"), limit == NotInteger ? QVariant() : QVariant(limit)}},
                   error))
            return false;
        ++m_nextUnit;
        m_units.insert({number, typeId}, unitId);
    }
    // 5. The RFPLC address.
    if (!write(QStringLiteral("DELETE FROM plm_net WHERE unit_id = :unit_id"), {{QStringLiteral("unit_id"), unitId}},
               error))
        return false;
    // Any old address is deleted first. An explicit group and address from the document win;
    // otherwise, with rfplcFromNumber set and bit 0x8000 of possibility clear, the address is
    // derived from the meter number, and with neither the meter ends up with no address.
    const int group = GetXmlInt(r.plcGroup), address = GetXmlInt(r.plcAddress);
    std::optional<polvane::RfplcAddress> plc;
    if (group >= 0 && address >= 0)
        plc = polvane::RfplcAddress{group, address};
    else if (m_options.rfplcFromNumber && !(possibility & 0x8000))
        plc = polvane::rfplcFromNumber(number);
    if (plc && !write(QStringLiteral("INSERT INTO plm_net(unit_id,number_,l_group,l_address)\n"
                                     "VALUES(:unit_id,:number_,:l_group,:l_address)"),
                      {{QStringLiteral("unit_id"), unitId},
                       {QStringLiteral("number_"), number},
                       {QStringLiteral("l_group"), plc->group},
                       {QStringLiteral("l_address"), plc->address}},
                      error))
        return false;
    // 6. The link.
    if (!write(QStringLiteral("INSERT INTO account_electro(account_id,unit_id)\nVALUES(:account_id,:unit_id)"),
               {{QStringLiteral("account_id"), accountId}, {QStringLiteral("unit_id"), unitId}}, error))
        return false;
    // 7. The keys: a fault here loses only the keys of this meter.
    if (r.crypto1 >= 0 || r.crypto2 >= 0) {
        // The key writes run inside a savepoint, so their failure can be undone without losing the
        // row's earlier steps.
        if (!m_store.savepoint(QStringLiteral("keys")))
            return Fail(error, m_store.lastError());
        bool ok = m_store.exec(QStringLiteral("DELETE FROM crypto WHERE unit_id = :unit_id"),
                               {{QStringLiteral("unit_id"), unitId}});
        // After the first failed statement the remaining keys are skipped, and ok stays false for
        // the rollback below.
        for (const int k : {r.crypto1, r.crypto2}) {
            if (!ok || k < 0)
                continue;
            const TImportCrypto &c = m_doc.cryptos[k];
            // Documents carry keys as text, one Windows-1251 character a byte;
            // the store keeps bytes.
            const std::optional<QByteArray> eKey = polvane::StoredKeyBytes(c.e_key, 16);
            const std::optional<QByteArray> aKey = polvane::StoredKeyBytes(c.a_key, 16);
            // A key that cannot be converted skips only itself, with a warning, and leaves ok
            // unchanged.
            if (!eKey || !aKey) {
                m_warnings->append(QStringLiteral("Строка %1: ключи счетчика %2 не записаны: знак вне кодовой страницы 1251")
                                       .arg(r.line)
                                       .arg(r.number));
                continue;
            }
            ok = m_store.exec(QStringLiteral("INSERT INTO crypto(unit_id,level_access,mode_crypto,e_key,a_key)\n"
                                             "VALUES(:unit_id,:level_access,:mode_crypto,:e_key,:a_key)"),
                              {{QStringLiteral("unit_id"), unitId},
                               {QStringLiteral("level_access"), c.level_access},
                               {QStringLiteral("mode_crypto"), c.mode},
                               {QStringLiteral("e_key"), *eKey},
                               {QStringLiteral("a_key"), *aKey}});
        }
        if (!ok) {
            m_warnings->append(QStringLiteral("Строка %1: ключи счетчика %2 не записаны: %3")
                                   .arg(r.line)
                                   .arg(r.number, m_store.lastError()));
            // Rolling back to the savepoint also releases it.
            if (!m_store.rollbackToSavepoint(QStringLiteral("keys")))
                return Fail(error, m_store.lastError());
        } else if (!m_store.releaseSavepoint(QStringLiteral("keys"))) {
            return Fail(error, m_store.lastError());
        }
    }
    // 8. The plan and the mark.
    return plan(r, accountId, error);
}

} // namespace

// rows holds indices into doc.rows, processed in the order given. A non-empty instance id from the
// document is written to system_info row 1 before the first row.
bool ImportConfiguration(Store &store, const ConfigDocument &doc, const QVector<int> &rows, const ConfigImport &options,
                         JobControl &control, QStringList *warnings, QString *error)
{
    polvane::StoreTransaction tx(store);
    if (!tx.isActive())
        return Fail(error, store.lastError());
    ConfigImporter importer(store, doc, options, warnings);
    if (!importer.load(error))
        return false;
    if (!doc.instanceId.isEmpty()
        && !store.exec(QStringLiteral("UPDATE system_info SET system_value = :value WHERE system_id = 1"),
                       {{QStringLiteral("value"), doc.instanceId}}))
        return Fail(error, store.lastError());
    const int total = int(rows.size());
    control.progress(0, total);
    for (int i = 0; i < total; ++i) {
        const ConfigRow &r = doc.rows.at(rows[i]);
        // The stop request is checked before each row, and the error names the row's document
        // line.
        if (control.stopped())
            return Fail(error, QStringLiteral("%1 (строка %2)").arg(QString::fromUtf8(StoppedText)).arg(r.line));
        QString why;
        // The row's error is prefixed with its address; as with every failure, the import returns
        // without committing.
        if (!importer.row(r, &why))
            return Fail(error, QStringLiteral("Ошибка при импорте ") + r.caption + QLatin1Char(' ') + r.house
                                   + QLatin1Char('-') + r.flat + QStringLiteral(": ") + why);
        control.progress(i + 1, total);
    }
    if (!tx.commit())
        return Fail(error, store.lastError());
    return true;
}

} // namespace registrar::exchange
