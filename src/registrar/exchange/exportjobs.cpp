/*
 * Writes the store's configuration and collected data out as XML documents. ExportConfiguration
 * reads all joined point–meter rows in station and address order and writes nested station,
 * account and counter elements as their keys change. Along the way it gathers note texts and plan
 * pictures as side files. FileSet then stages those beside the target and puts them in place
 * together with the document's save file, rolling everything back on failure. ExportData hands the
 * request to a DataWriter, which loads every meter and the filtered points once, then writes one
 * of four kinds of measurements per point and meter. Both jobs report progress and check for a
 * stop through JobControl.
 */
#include "registrar/exchange/exportjobs.h"

#include "common/plan/planpicture.h"
#include "common/store/store.h"
#include "common/store/storecursor.h"
#include "platform/folders.h"
#include "registrar/exchange/xmlformat.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QSaveFile>
#include <QSet>

#include <algorithm>
#include <map>
#include <vector>

namespace registrar::exchange {

using polvane::Store;
using polvane::StoreCursor;
using polvane::StoreStatement;
using Attributes = XmlLineWriter::Attributes;

namespace {

// NULL becomes an empty string, so an absent value still writes its attribute, only empty.
QString optionalInt(const StoreCursor &c, int column)
{
    return c.isNull(column) ? QString() : QString::number(c.toLongLong(column));
}

// Floats go through XmlFloatText; NULL gives an empty string.
QString optionalFloat(const StoreCursor &c, int column)
{
    return c.isNull(column) ? QString() : XmlFloatText(c.toDouble(column));
}

// An integer column as an attribute, empty for NULL.
void putOptionalInt(XmlLineWriter &w, const char *name, const StoreCursor &c, int column)
{
    if (c.isNull(column))
        w.attribute(name, QString());
    else
        w.attribute(name, c.toLongLong(column));
}

// With addCity, the city and street are joined with a slash, the same form the configuration
// reader builds for its captions.
QString streetOf(const ExportFilter &f, const QString &street)
{
    return f.addCity ? f.city + QLatin1Char('/') + street : street;
}

// A file beside the document, put in place together with it.
struct SideFile
{
    QString path;
    QByteArray bytes;
    bool keepExisting = false; // a plan picture already there stays as it is
};

// Every file error message is built here, with the path in native separators.
QString writeFailure(const QString &path, const QString &why)
{
    return QStringLiteral("Не удалось записать файл %1: %2").arg(QDir::toNativeSeparators(path), why);
}

// The stored picture as JPEG: JPEG as it is, anything else re-encoded.
QByteArray asJpeg(const QByteArray &stored, QString *why)
{
    // A JPEG start marker means the bytes are passed through unchanged; anything else is decoded
    // and saved at quality 50.
    if (stored.startsWith("\xFF\xD8"))
        return stored;
    const QImage image = polvane::plan::decodePlanPicture(stored, why);
    // An empty result tells the caller to skip this plan with a warning.
    if (image.isNull())
        return {};
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPG", 50)) {
        *why = QStringLiteral("не удалось преобразовать в JPEG");
        return {};
    }
    return out;
}

// The document being written: a save file and its line writer.
class Document
{
public:
    // The writer writes into the save file, so nothing reaches the path until commit.
    explicit Document(const QString &path) : m_file(path), m_writer(&m_file) {}
    bool open(QString *error) { return polvane::OpenOwnerOnly(m_file, error); }
    XmlLineWriter &writer() { return m_writer; }
    bool commit(QString *error)
    {
        // The writer is flushed before QSaveFile::commit, which replaces the target with what was
        // written; either failure names the file.
        if (!m_writer.flush() || !m_file.commit())
            return Fail(error, QStringLiteral("Не удалось записать файл %1: %2").arg(m_file.fileName(), m_file.errorString()));
        return true;
    }

private:
    // QSaveFile writes to a temporary file, replaces the path only on commit, and discards the
    // temporary when destroyed without a commit.
    QSaveFile m_file;
    XmlLineWriter m_writer;
};

// The files of one export put in place as a whole: each side file is first
// written in full under a free name beside its target; then the document and
// the side files replace what was there, the earlier files set aside. When
// any step fails, whatever was placed is taken back and the earlier files
// return, so the folder is as it was before the export.
class FileSet
{
public:
    FileSet() = default;
    FileSet(const FileSet &) = delete;
    FileSet &operator=(const FileSet &) = delete;
    // Removes staged files that were never put in place; commit clears the staged name of each
    // file it places.
    ~FileSet()
    {
        for (const Entry &e : m_entries)
            if (!e.staged.isEmpty())
                QFile::remove(e.staged);
    }

    bool stage(const SideFile &side, QString *error)
    {
        // A plan picture already on disk is left alone, and nothing is staged for it.
        if (side.keepExisting && QFileInfo::exists(side.path))
            return true;
        Entry e;
        e.target = side.path;
        // Tries target.part0, target.part1 and so on up to 999, until a name that is not taken can
        // be created.
        for (int i = 0; i < 1000 && e.staged.isEmpty(); ++i) {
            const QString name = freeName(side.path, "part", i);
            if (!name.isEmpty() && polvane::CreateOwnerOnlyFile(name))
                e.staged = name;
        }
        // If all 1000 names are taken or can't be created, the stage fails before anything is
        // written.
        if (e.staged.isEmpty())
            return Fail(error, writeFailure(side.path, QStringLiteral("не удалось создать временный файл")));
        // Recorded before writing, so the destructor removes a half-written file on failure.
        m_entries.push_back(e);
        QFile file(e.staged);
        // A short write counts as a failure, just like a failed open or flush.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(side.bytes) != side.bytes.size()
            || !file.flush()) {
            const QString why = file.errorString();
            return Fail(error, writeFailure(side.path, why));
        }
        return true;
    }

    // Puts the document and then the staged files in place.
    bool commit(Document &doc, const QString &docPath, QString *error)
    {
        // The document's save file replaces the file a link points to.
        const QFileInfo docInfo(docPath);
        const QString docTarget = docInfo.exists() ? docInfo.canonicalFilePath() : docPath;
        Placed placedDoc{docTarget, QString()};
        // The existing document is renamed aside first; if the save file can't be committed, it is
        // renamed back, so the old document survives.
        if (!setAside(&placedDoc, error))
            return false;
        // On failure only the earlier document has to go back, because no side file has been
        // placed yet.
        if (!doc.commit(error)) {
            if (!placedDoc.earlier.isEmpty())
                QFile::rename(placedDoc.earlier, docTarget);
            return false;
        }
        // The document is recorded as placed, so a later side-file failure takes it back too.
        m_placed.push_back(placedDoc);
        for (Entry &e : m_entries) {
            Placed placed{e.target, QString()};
            // A failure here or in the rename below takes back the document and every side file
            // placed so far.
            if (!setAside(&placed, error))
                return takeBack();
            // QFile::rename does not overwrite, which is why any file at the target was moved
            // aside first.
            if (!QFile::rename(e.staged, e.target)) {
                Fail(error, writeFailure(e.target, QStringLiteral("не удалось поставить файл на место")));
                // The target of the failed rename gets its earlier file back here, since it is not
                // yet in m_placed.
                if (!placed.earlier.isEmpty())
                    QFile::rename(placed.earlier, e.target);
                return takeBack();
            }
            e.staged.clear();
            m_placed.push_back(placed);
        }
        // The set-aside earlier files are deleted only once every file is in place.
        for (const Placed &p : m_placed)
            if (!p.earlier.isEmpty())
                QFile::remove(p.earlier);
        m_placed.clear();
        return true;
    }

private:
    struct Entry
    {
        QString target;
        QString staged;
    };
    struct Placed
    {
        QString target;
        QString earlier; // the file that was there, set aside
    };

    static QString freeName(const QString &target, const char *tag, int i)
    {
        const QString name = QStringLiteral("%1.%2%3").arg(target, QLatin1String(tag)).arg(i);
        const QFileInfo info(name);
        // A name is free only if nothing is there, not even a dangling link: exists() follows
        // links, and isSymLink() catches broken ones.
        return info.exists() || info.isSymLink() ? QString() : name;
    }

    // Moves a file already at the target aside; a folder there is a failure.
    static bool setAside(Placed *p, QString *error)
    {
        const QFileInfo info(p->target);
        // A dangling link counts as present and is moved aside like a file.
        if (!info.exists() && !info.isSymLink())
            return true;
        // A real folder at the target is refused; a link to a folder is moved aside like any other
        // link.
        if (info.isDir() && !info.isSymLink())
            return Fail(error, writeFailure(p->target, QStringLiteral("на этом месте папка")));
        // Earlier files go to target.old0, target.old1 and so on, so plan.jpg becomes
        // plan.jpg.old0 if that name is free.
        for (int i = 0; i < 1000; ++i) {
            const QString name = freeName(p->target, "old", i);
            if (!name.isEmpty() && QFile::rename(p->target, name)) {
                p->earlier = name;
                return true;
            }
        }
        return Fail(error, writeFailure(p->target, QStringLiteral("не удалось отложить прежний файл")));
    }

    // Takes back every placed file, newest first, and returns the earlier ones.
    bool takeBack()
    {
        for (auto it = m_placed.rbegin(); it != m_placed.rend(); ++it) {
            // Deletes each placed target and renames its earlier file, if any, back; returns false
            // so callers can pass its result on.
            QFile::remove(it->target);
            if (!it->earlier.isEmpty())
                QFile::rename(it->earlier, it->target);
        }
        m_placed.clear();
        return false;
    }

    std::vector<Entry> m_entries;
    std::vector<Placed> m_placed;
};

Attributes rootAttributes(const QString &cls, const char *version, const QDateTime &moment, const QString &instance)
{
    Attributes a{{QStringLiteral("class"), cls},
                 {QStringLiteral("version"), QString::fromLatin1(version)},
                 {QStringLiteral("datetime"), XmlTimeText(moment)}};
    // instance_id is written only when the store holds a non-empty one.
    if (!instance.isEmpty())
        a.append({QStringLiteral("instance_id"), instance});
    return a;
}

struct Meter
{
    qint64 number = 0;
    int typeId = 0;
    QString typeName; // as the document writes it
    // The number as the document writes it, built by GetNumber.
    QString numberText;
};

// Loads every meter with its type, keyed by unit id. The type name comes from the report name and
// type name through TypeNameOf, and the number text from GetNumber.
bool loadMeters(Store &store, QHash<int, Meter> *meters, QString *error)
{
    StoreCursor c(store);
    if (!c.exec(QStringLiteral("SELECT unit.unit_id,unit.number_,unit.type_id,type_unit.name,unit.report_name,"
                               "unit.number_xml\nFROM unit,type_unit\nWHERE unit.type_id = type_unit.type_id"),
                {}))
        return Fail(error, c.lastError());
    while (c.next()) {
        Meter m;
        m.number = c.toLongLong(1);
        m.typeId = c.toInt(2);
        m.typeName = TypeNameOf(c.toString(4), c.toString(3));
        m.numberText = GetNumber(m.number, c.toString(5));
        meters->insert(c.toInt(0), m);
    }
    // True only when the cursor ran to its end without an error.
    return c.ok() || Fail(error, c.lastError());
}

// Meters in number order, then type, then key.
bool meterBefore(const QHash<int, Meter> &meters, int a, int b)
{
    // Units absent from the map compare as default meters, with number 0 and type 0.
    const Meter &ma = meters[a], &mb = meters[b];
    if (ma.number != mb.number)
        return ma.number < mb.number;
    if (ma.typeId != mb.typeId)
        return ma.typeId < mb.typeId;
    // The unit key breaks ties, so the order is total. Two meters numbered 100 with types 5 and 3
    // put type 3 first; meters equal in both go by key.
    return a < b;
}

void sortUnits(QVector<int> *units, const QHash<int, Meter> &meters)
{
    std::sort(units->begin(), units->end(), [&](int a, int b) { return meterBefore(meters, a, b); });
}

Attributes counterAttributes(const Meter &m)
{
    return {{QStringLiteral("number"), m.numberText},
            {QStringLiteral("typename"), m.typeName},
            {QStringLiteral("typeid"), QString::number(m.typeId)}};
}

struct Point
{
    int id = 0;
    QString street, house, flat, xmlId;
};

// Picks the points chosen by the filter, sorted by address and then id; the document id is kept as
// text, empty when NULL.
bool loadPoints(Store &store, const ExportFilter &filter, QVector<Point> *points, QString *error)
{
    StoreStatement st(QStringLiteral("SELECT account.account_id,account.street,account.house,account.flat,"
                                     "account.account_xml\nFROM account\nWHERE 1 = 1"));
    // The fixed "WHERE 1 = 1" lets each filter clause begin with AND.
    AddExportFilter(st, filter);
    st.add(QStringLiteral("ORDER BY account.street,account.house,account.flat,account.account_id"));
    StoreCursor c(store);
    if (!c.exec(st.sql(), st.params()))
        return Fail(error, c.lastError());
    while (c.next())
        points->push_back({c.toInt(0), c.toString(1), c.toString(2), c.toString(3), optionalInt(c, 4)});
    return c.ok() || Fail(error, c.lastError());
}

} // namespace

// House narrows the selection only together with a street; station and route apply on their own;
// an empty filter adds nothing.
void AddExportFilter(StoreStatement &statement, const ExportFilter &filter)
{
    if (!filter.street.isEmpty()) {
        statement.addValue(QStringLiteral("AND account.street = "), filter.street);
        if (!filter.house.isEmpty())
            statement.addValue(QStringLiteral("AND account.house = "), filter.house);
    }
    if (!filter.transStation.isEmpty())
        statement.addValue(QStringLiteral("AND account.trans_station = "), filter.transStation);
    if (!filter.route.isEmpty())
        statement.addValue(QStringLiteral("AND account.route = "), filter.route);
}

QString PlanFileName(const QString &planName)
{
    QString out;
    for (const QChar c : planName) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || QStringLiteral("/\\:*?\"<>|").contains(c))
            out += QLatin1Char('_');
        else
            out += c;
    }
    // A name that would be empty or would refer to a folder itself becomes a single underscore.
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        out = QStringLiteral("_");
    return out;
}

QString InstanceId(Store &store)
{
    bool ok = false;
    const QVariant v =
        store.scalar(QStringLiteral("SELECT system_value FROM system_info WHERE system_id = 1"), {}, &ok);
    // Empty when the query fails or the value is NULL; the root then gets no instance_id.
    return ok && !v.isNull() ? v.toString() : QString();
}

bool ExportConfiguration(Store &store, const ConfigExport &request, JobControl &control, QStringList *warnings,
                         QString *error)
{
    // Side files go into the document's own folder.
    const QDir folder = QFileInfo(request.path).absoluteDir();
    const QString instance = InstanceId(store);
    StoreStatement st(QStringLiteral(
        "SELECT account.street,account.house,account.flat,unit.number_,unit.type_id,type_unit.name,"
        "unit.possibility,account.trans_station,account.route,unit.unit_id,account.account,account.tenant,"
        "account.account_id,account.prim_1,account.prim_2,unit.report_name,unit.pult,unit.\"limit\","
        "account.account_xml,unit.number_xml,unit.passw,unit.passw_h\n"
        "FROM account,unit,type_unit,account_electro\n"
        "WHERE account.account_id = account_electro.account_id AND unit.unit_id = account_electro.unit_id "
        "AND unit.type_id = type_unit.type_id"));
    AddExportFilter(st, request.filter);
    st.add(QStringLiteral("ORDER BY account.trans_station,account.street,account.house,account.flat,unit.number_,"
                          "unit.type_id"));
    StoreCursor c(store);
    if (!c.exec(st.sql(), st.params()))
        return Fail(error, c.lastError());
    struct Row
    {
        QString street, house, flat, typeName, station, account, tenant, prim1, prim2, xmlId, numberText, passw,
            passwH, pult, limit;
        qint64 number = 0;
        int typeId = 0, unitId = 0, accountId = 0;
        qint64 possibility = 0;
    };
    std::vector<Row> rows;
    // All rows are read before the document opens. The columns are read by position, so they must
    // follow the SELECT list.
    while (c.next()) {
        Row r;
        r.street = c.toString(0);
        r.house = c.toString(1);
        r.flat = c.toString(2);
        r.number = c.toLongLong(3);
        r.typeId = c.toInt(4);
        r.possibility = c.toLongLong(6);
        r.station = c.toString(7);
        r.unitId = c.toInt(9);
        r.account = c.toString(10);
        r.tenant = c.toString(11);
        r.accountId = c.toInt(12);
        r.prim1 = c.toString(13);
        r.prim2 = c.toString(14);
        r.typeName = TypeNameOf(c.toString(15), c.toString(5));
        r.pult = optionalInt(c, 16);
        r.limit = optionalInt(c, 17);
        // The account's document id, empty when NULL, written as the id attribute.
        r.xmlId = optionalInt(c, 18);
        r.numberText = GetNumber(r.number, c.toString(19));
        r.passw = c.toString(20);
        r.passwH = c.toString(21);
        rows.push_back(std::move(r));
    }
    if (!c.ok())
        return Fail(error, c.lastError());

    Document doc(request.path);
    if (!doc.open(error))
        return false;
    XmlLineWriter &w = doc.writer();
    w.header();
    // The root carries the fixed configuration class, version 7 and the store's instance id.
    w.start(0, QStringLiteral("message"), rootAttributes(QStringLiteral("Prell01"), "7", request.moment, instance));

    std::vector<SideFile> side;
    QSet<QString> planFiles;
    bool stationOpen = false, accountOpen = false, counterOpen = false;
    QString keyStation, keyAddress, keyMeter;
    // Four cursors, reused for every account and meter instead of being made per row.
    StoreCursor description(store), marks(store), picture(store), plc(store);
    const int total = int(rows.size());
    // Progress counts rows, not accounts or meters.
    control.progress(0, total);
    for (int i = 0; i < total; ++i) {
        // A stop at this point leaves the target as it was, because the save file is discarded
        // without being placed.
        if (control.stopped())
            return Fail(error, QString::fromUtf8(StoppedText));
        const Row &r = rows[size_t(i)];
        // Rows are sorted by station first, so a new station closes any open counter, account and
        // station, innermost first, before opening its own.
        if (!stationOpen || r.station != keyStation) {
            if (counterOpen)
                w.end(3, QStringLiteral("counter"));
            if (accountOpen)
                w.end(2, QStringLiteral("account"));
            if (stationOpen)
                w.end(1, QStringLiteral("trans_station"));
            counterOpen = accountOpen = false;
            w.start(1, QStringLiteral("trans_station"), {{QStringLiteral("name"), r.station}});
            stationOpen = true;
            keyStation = r.station;
        }
        // The account key joins street, house and flat with spaces; a change closes the open
        // counter and account.
        const QString address = r.street + QLatin1Char(' ') + r.house + QLatin1Char(' ') + r.flat;
        if (!accountOpen || address != keyAddress) {
            if (counterOpen)
                w.end(3, QStringLiteral("counter"));
            if (accountOpen)
                w.end(2, QStringLiteral("account"));
            counterOpen = false;
            Attributes a{{QStringLiteral("street"), streetOf(request.filter, r.street)},
                         {QStringLiteral("house"), r.house},
                         {QStringLiteral("flat"), r.flat},
                         {QStringLiteral("personalaccount"), r.account},
                         {QStringLiteral("tenant"), r.tenant},
                         {QStringLiteral("comment_1"), r.prim1},
                         {QStringLiteral("comment_2"), r.prim2},
                         {QStringLiteral("id"), r.xmlId}};
            // An account's first additional text, if any, becomes a side file named after its id:
            // account 42 gives 42.txt, written as UTF-8. It always replaces a file of that name,
            // and the note attribute names it.
            if (!description.exec(QStringLiteral("SELECT additional FROM additional_account\n"
                                                 "WHERE account_id = :account_id"),
                                  {{QStringLiteral("account_id"), r.accountId}}))
                return Fail(error, description.lastError());
            if (description.next()) {
                const QString name = QString::number(r.accountId) + QStringLiteral(".txt");
                side.push_back({folder.filePath(name), description.toString(0).toUtf8(), false});
                a.append({QStringLiteral("note"), name});
            }
            if (!description.ok())
                return Fail(error, description.lastError());
            w.start(2, QStringLiteral("account"), a);
            accountOpen = true;
            keyAddress = address;
            if (!marks.exec(QStringLiteral("SELECT map.name AS mapname,clasure.x,clasure.y,\n"
                                           "point.name AS pointname,point.x_coord,point.y_coord\n"
                                           "FROM map,clasure,account,point\n"
                                           "WHERE map.plan_id = clasure.plan_id\n"
                                           "AND clasure.point_id = account.point_id\n"
                                           "AND clasure.point_id = point.point_id\n"
                                           "AND account.account_id = :account_id"),
                            {{QStringLiteral("account_id"), r.accountId}}))
                return Fail(error, marks.lastError());
            // Only the first mark row is used, and only when it names a plan.
            if (marks.next() && !marks.toString(0).isEmpty()) {
                const QString plan = marks.toString(0);
                const QString file = PlanFileName(plan) + QStringLiteral(".jpg");
                w.start(3, QStringLiteral("point"),
                        {{QStringLiteral("filename"), file},
                         {QStringLiteral("x"), optionalInt(marks, 1)},
                         {QStringLiteral("y"), optionalInt(marks, 2)},
                         {QStringLiteral("pointname"), marks.toString(3)},
                         {QStringLiteral("x_coord"), optionalFloat(marks, 4)},
                         {QStringLiteral("y_coord"), optionalFloat(marks, 5)}});
                // The point element is closed at once, since it has no children.
                w.end(3, QStringLiteral("point"));
                // Each picture file name is handled once per export, and not at all when the file
                // already exists in the folder. Plans whose names map to the same file share the
                // first one's picture.
                if (!planFiles.contains(file)) {
                    planFiles.insert(file);
                    if (!QFileInfo::exists(folder.filePath(file))) {
                        if (!picture.exec(QStringLiteral("SELECT map FROM map WHERE name = :name"),
                                          {{QStringLiteral("name"), plan}}))
                            return Fail(error, picture.lastError());
                        if (picture.next()) {
                            QString why;
                            const QByteArray jpeg = asJpeg(picture.toBytes(0), &why);
                            // A picture that can't be made into JPEG only adds a warning; the
                            // export goes on without that file.
                            if (jpeg.isEmpty())
                                warnings->append(QStringLiteral("План \"%1\" не записан: %2").arg(plan, why));
                            else
                                side.push_back({folder.filePath(file), jpeg, true});
                        }
                        if (!picture.ok())
                            return Fail(error, picture.lastError());
                    }
                }
            }
            if (!marks.ok())
                return Fail(error, marks.lastError());
        }
        // Rows of one account with the same number and type fall into one counter element.
        const QString meterKey = QString::number(r.number) + QLatin1Char(' ') + QString::number(r.typeId);
        if (!counterOpen || meterKey != keyMeter) {
            if (counterOpen)
                w.end(3, QStringLiteral("counter"));
            Attributes a{{QStringLiteral("number"), r.numberText},
                         {QStringLiteral("typename"), r.typeName},
                         {QStringLiteral("typeid"), QString::number(r.typeId)},
                         {QStringLiteral("possibility"), QString::number(r.possibility)},
                         {QStringLiteral("pult"), r.pult},
                         {QStringLiteral("limit"), r.limit},
                         {QStringLiteral("password"), r.passw},
                         {QStringLiteral("password_h"), r.passwH}};
            // When bit 0 of possibility is set, plc_group and plc_address are added only if the
            // unit has exactly one plm_net row; zero or two rows leave them out.
            if (r.possibility & 1) {
                if (!plc.exec(QStringLiteral("SELECT l_group,l_address FROM plm_net WHERE unit_id = :unit_id"),
                              {{QStringLiteral("unit_id"), r.unitId}}))
                    return Fail(error, plc.lastError());
                int found = 0;
                QString group, address;
                while (plc.next()) {
                    ++found;
                    group = optionalInt(plc, 0);
                    address = optionalInt(plc, 1);
                }
                if (!plc.ok())
                    return Fail(error, plc.lastError());
                if (found == 1) {
                    a.append({QStringLiteral("plc_group"), group});
                    a.append({QStringLiteral("plc_address"), address});
                }
            }
            w.start(3, QStringLiteral("counter"), a);
            counterOpen = true;
            keyMeter = meterKey;
        }
        control.progress(i + 1, total);
    }
    // Closes whatever is still open, innermost first; with no rows, only the root is written.
    if (counterOpen)
        w.end(3, QStringLiteral("counter"));
    if (accountOpen)
        w.end(2, QStringLiteral("account"));
    if (stationOpen)
        w.end(1, QStringLiteral("trans_station"));
    w.end(0, QStringLiteral("message"));
    // Stops are checked again before staging and before commit, so a stop after the last row still
    // leaves the folder untouched.
    if (control.stopped())
        return Fail(error, QString::fromUtf8(StoppedText));
    // Side files are staged only after the whole document is written; commit then puts the
    // document in place first and the side files after it.
    FileSet files;
    for (const SideFile &f : side)
        if (!files.stage(f, error))
            return false;
    if (control.stopped())
        return Fail(error, QString::fromUtf8(StoppedText));
    return files.commit(doc, request.path, error);
}

namespace {

// Walks the points in address order and, per point, its meters in number
// order, each with the rows the kind's cursor gives for it.
class DataWriter
{
public:
    // Holds references to the store, request and control, so all three must outlive the writer.
    DataWriter(Store &store, const DataExport &request, JobControl &control)
        : m_store(store), m_request(request), m_control(control)
    {
    }

    bool run(QString *error);

private:
    bool tariff(XmlLineWriter &w, QString *error);
    bool perUnit(XmlLineWriter &w, const QString &pairs, const QString &rowsSql,
                 const std::function<void(XmlLineWriter &, StoreCursor &)> &measure, QString *error);
    bool service(XmlLineWriter &w, QString *error);

    Attributes accountAttributes(const Point &p) const
    {
        return {{QStringLiteral("street"), streetOf(m_request.filter, p.street)},
                {QStringLiteral("house"), p.house},
                {QStringLiteral("flat"), p.flat},
                {QStringLiteral("id"), p.xmlId}};
    }
    polvane::StoreParams period() const
    {
        return {{QStringLiteral("date_0"), m_request.from}, {QStringLiteral("date_1"), m_request.to}};
    }

    Store &m_store;
    const DataExport &m_request;
    JobControl &m_control;
    // Loaded once by run and read by every kind; a unit missing from it is left out of the export.
    QHash<int, Meter> m_meters;
    // The filtered points in address order; each kind walks them or their ids.
    QVector<Point> m_points;
};

// Meters and points are loaded before the document opens, so a store failure there opens no file.
bool DataWriter::run(QString *error)
{
    if (!loadMeters(m_store, &m_meters, error) || !loadPoints(m_store, m_request.filter, &m_points, error))
        return false;
    const QString instance = InstanceId(m_store);
    Document doc(m_request.path);
    if (!doc.open(error))
        return false;
    XmlLineWriter &w = doc.writer();
    w.header();
    // The kind's integer value becomes the class suffix; kind 3 writes version 5 and the others
    // version 4.
    const int kind = int(m_request.kind);
    w.start(0, QStringLiteral("message"),
            rootAttributes(QStringLiteral("Prell0%1").arg(kind), kind == 3 ? "5" : "4", m_request.moment, instance));
    // Each kind writes its own elements under the root and returns false, with error set, on
    // failure or stop.
    bool ok = false;
    switch (m_request.kind) {
    case DataKind::Tariff:
        ok = tariff(w, error);
        break;
    case DataKind::NonTariff:
        ok = perUnit(w,
                     QStringLiteral("SELECT DISTINCT account_id,unit_id FROM unit_power\n"
                                    "WHERE date_m >= :date_0 AND date_m <= :date_1"),
                     QStringLiteral("SELECT date_m,time_m,type,phase,power FROM unit_power\n"
                                    "WHERE unit_id = :unit_id AND account_id = :account_id\n"
                                    "AND date_m >= :date_0 AND date_m <= :date_1\nORDER BY date_m,time_m"),
                     [](XmlLineWriter &out, StoreCursor &c) {
                         // NULL type and phase write empty attributes, and a NULL value writes an
                         // empty value attribute instead of a number.
                         out.begin(3, "measure");
                         out.attribute("datetime", XmlTimeOfStore(c.textView(0), c.textView(1)));
                         putOptionalInt(out, "type", c, 2);
                         putOptionalInt(out, "phase", c, 3);
                         if (c.isNull(4))
                             out.attribute("value", QString());
                         else
                             out.floatAttribute("value", c.toDouble(4));
                         out.finish();
                         out.end(3, "measure");
                     },
                     error);
        break;
    case DataKind::Influence:
        ok = perUnit(w,
                     QStringLiteral("SELECT DISTINCT account_id,unit_id FROM tamper\n"
                                    "WHERE date_fix >= :date_0 AND date_fix <= :date_1"),
                     QStringLiteral("SELECT date_fix,time_fix,type_id,n_counter,date_tamper,time_tamper,sec_last,"
                                    "sec_total FROM tamper\n"
                                    "WHERE unit_id = :unit_id AND account_id = :account_id\n"
                                    "AND date_fix >= :date_0 AND date_fix <= :date_1\nORDER BY date_fix,time_fix"),
                     [](XmlLineWriter &out, StoreCursor &c) {
                         out.begin(3, "measure");
                         out.attribute("datetime", XmlTimeOfStore(c.textView(0), c.textView(1)));
                         putOptionalInt(out, "type", c, 2);
                         putOptionalInt(out, "n", c, 3);
                         // The tamper time comes from its own date and time columns, separate from
                         // the fix time.
                         out.attribute("timetamper", XmlTimeOfStore(c.textView(4), c.textView(5)));
                         putOptionalInt(out, "lastsec", c, 6);
                         putOptionalInt(out, "totalsec", c, 7);
                         out.finish();
                         out.end(3, "measure");
                     },
                     error);
        break;
    case DataKind::Service:
        ok = service(w, error);
        break;
    }
    // A failing kind returns at once; the save file is never committed, so the target stays as it
    // was.
    if (!ok)
        return false;
    w.end(0, QStringLiteral("message"));
    // A stop after the last point still discards the document.
    if (m_control.stopped())
        return Fail(error, QString::fromUtf8(StoppedText));
    return doc.commit(error);
}

bool DataWriter::tariff(XmlLineWriter &w, QString *error)
{
    struct Replace
    {
        QDate date, old;
        double w_old = 0;
    };
    // Replacements for the whole period, loaded once, keyed by account and unit, and kept in date
    // order.
    QHash<QPair<int, int>, QVector<Replace>> replaces;
    {
        StoreCursor c(m_store);
        if (!c.exec(QStringLiteral("SELECT account_id,unit_id,date_m,date_old,w_old FROM last_kr\n"
                                   "WHERE date_m >= :date_0 AND date_m <= :date_1\nORDER BY date_m"),
                    period()))
            return Fail(error, c.lastError());
        while (c.next())
            replaces[{c.toInt(0), c.toInt(1)}].push_back({c.toDate(2), c.toDate(3), c.toDouble(4)});
        if (!c.ok())
            return Fail(error, c.lastError());
    }
    // One point's readings, in the order of their meters' keys; each meter's
    // rows are one range. The lines are made straight from the store's texts.
    struct Reading
    {
        XmlTime time;
        int tariff;
        double value;
    };
    struct Range
    {
        int unit;
        // A half-open index range into readings, [begin, end).
        size_t begin, end;
    };
    std::vector<Reading> readings;
    std::vector<Range> ranges;
    StoreCursor c(m_store);
    // Prepared once; the period is bound once, and only the account is rebound per point.
    if (!c.prepare(QStringLiteral("SELECT unit_id,date_m,time_m,tariff,w_ FROM metering\n"
                                  "WHERE account_id = :account_id AND date_m >= :date_0 AND date_m <= :date_1\n"
                                  "ORDER BY account_id,unit_id,date_m,time_m,tariff")))
        return Fail(error, c.lastError());
    c.bind(QStringLiteral("date_0"), m_request.from);
    c.bind(QStringLiteral("date_1"), m_request.to);
    const int total = int(m_points.size());
    m_control.progress(0, total);
    for (int i = 0; i < total; ++i) {
        if (m_control.stopped())
            return Fail(error, QString::fromUtf8(StoppedText));
        const Point &p = m_points[i];
        c.bind(QStringLiteral("account_id"), p.id);
        if (!c.exec())
            return Fail(error, c.lastError());
        // Both vectors are reused across points and cleared for each one.
        readings.clear();
        ranges.clear();
        while (c.next()) {
            const int unit = c.toInt(0);
            // The query orders by unit, so each unit's readings are contiguous: units 7, 7, 9 give
            // the ranges {7, 0, 2} and {9, 2, 3}.
            if (ranges.empty() || ranges.back().unit != unit)
                ranges.push_back({unit, readings.size(), readings.size()});
            // Stored tariffs count from 0 and are written from 1.
            readings.push_back({XmlTimeOfStore(c.textView(1), c.textView(2)), c.toInt(3) + 1, c.toDouble(4)});
            ranges.back().end = readings.size();
        }
        if (!c.ok())
            return Fail(error, c.lastError());
        // Meters not in m_meters are dropped; the remaining ranges are then sorted into meter
        // order while the readings stay where they are.
        ranges.erase(std::remove_if(ranges.begin(), ranges.end(),
                                    [this](const Range &r) { return !m_meters.contains(r.unit); }),
                     ranges.end());
        // A point with no readings of known meters writes nothing. A meter's replacements are
        // written only under a counter that has readings.
        if (!ranges.empty()) {
            std::sort(ranges.begin(), ranges.end(),
                      [this](const Range &a, const Range &b) { return meterBefore(m_meters, a.unit, b.unit); });
            w.start(1, QStringLiteral("account"), accountAttributes(p));
            for (const Range &range : ranges) {
                const int u = range.unit;
                // Every range's unit is in m_meters, since the unknown ones were removed above.
                w.start(2, QStringLiteral("counter"), counterAttributes(m_meters[u]));
                for (size_t k = range.begin; k < range.end; ++k) {
                    const Reading &r = readings[k];
                    w.begin(3, "measure");
                    w.attribute("datetime", r.time);
                    w.attribute("tariff", qint64(r.tariff));
                    w.floatAttribute("value", r.value);
                    w.finish();
                    w.end(3, "measure");
                }
                // Replacement lines are written with a time of midnight and tariff 1.
                for (const Replace &r : replaces.value({p.id, u})) {
                    w.begin(3, "replacement");
                    w.attribute("datetime", XmlTimeText(r.date, QTime(0, 0)));
                    w.attribute("datetime_old", XmlTimeText(r.old, QTime(0, 0)));
                    w.attribute("tariff", qint64(1));
                    w.floatAttribute("value", r.w_old);
                    w.finish();
                    w.end(3, "replacement");
                }
                w.end(2, QStringLiteral("counter"));
            }
            w.end(1, QStringLiteral("account"));
        }
        // The writer's failure is checked once per point, so a write fault ends the export at the
        // next point boundary.
        if (w.failed())
            return Fail(error, QStringLiteral("Не удалось записать файл %1").arg(m_request.path));
        m_control.progress(i + 1, total);
    }
    return true;
}

bool DataWriter::perUnit(XmlLineWriter &w, const QString &pairsSql, const QString &rowsSql,
                         const std::function<void(XmlLineWriter &, StoreCursor &)> &measure, QString *error)
{
    // Maps each account id to its known meters that have rows in the period; the pairs query is
    // DISTINCT, so a unit is listed once per account.
    QHash<int, QVector<int>> unitsOf;
    {
        StoreCursor c(m_store);
        if (!c.exec(pairsSql, period()))
            return Fail(error, c.lastError());
        while (c.next())
            if (m_meters.contains(c.toInt(1)))
                unitsOf[c.toInt(0)].push_back(c.toInt(1));
        if (!c.ok())
            return Fail(error, c.lastError());
    }
    StoreCursor c(m_store);
    if (!c.prepare(rowsSql))
        return Fail(error, c.lastError());
    c.bind(QStringLiteral("date_0"), m_request.from);
    c.bind(QStringLiteral("date_1"), m_request.to);
    const int total = int(m_points.size());
    m_control.progress(0, total);
    for (int i = 0; i < total; ++i) {
        if (m_control.stopped())
            return Fail(error, QString::fromUtf8(StoppedText));
        const Point &p = m_points[i];
        // Points with no rows in the period get no account element at all.
        QVector<int> units = unitsOf.value(p.id);
        if (!units.isEmpty()) {
            // The point's units are put into meter order.
            sortUnits(&units, m_meters);
            w.start(1, QStringLiteral("account"), accountAttributes(p));
            for (const int u : units) {
                w.start(2, QStringLiteral("counter"), counterAttributes(m_meters[u]));
                // Both ids are bound before each exec; the period stays bound from above.
                c.bind(QStringLiteral("unit_id"), u);
                c.bind(QStringLiteral("account_id"), p.id);
                if (!c.exec())
                    return Fail(error, c.lastError());
                // measure writes one element from the cursor's current row.
                while (c.next())
                    measure(w, c);
                if (!c.ok())
                    return Fail(error, c.lastError());
                w.end(2, QStringLiteral("counter"));
            }
            w.end(1, QStringLiteral("account"));
        }
        if (w.failed())
            return Fail(error, QStringLiteral("Не удалось записать файл %1").arg(m_request.path));
        m_control.progress(i + 1, total);
    }
    return true;
}

// Writes two passes, each as flat counter elements with servicedata children. The first covers
// additional_info for every known meter linked to the filtered points. The second covers
// state_dlms for known meters with states of those points in the period. Progress counts both
// passes together.
bool DataWriter::service(XmlLineWriter &w, QString *error)
{
    QSet<int> accounts;
    for (const Point &p : m_points)
        accounts.insert(p.id);
    // Service data: the meters linked to the chosen points.
    QVector<int> units;
    {
        // Linked meters come from the filter alone, not the period; the period limits only the
        // info rows read for each meter.
        StoreStatement st(QStringLiteral("SELECT DISTINCT account_electro.unit_id FROM account,account_electro\n"
                                         "WHERE account.account_id = account_electro.account_id"));
        AddExportFilter(st, m_request.filter);
        StoreCursor c(m_store);
        if (!c.exec(st.sql(), st.params()))
            return Fail(error, c.lastError());
        while (c.next())
            if (m_meters.contains(c.toInt(0)))
                units.push_back(c.toInt(0));
        if (!c.ok())
            return Fail(error, c.lastError());
    }
    sortUnits(&units, m_meters);
    // States: the meters with states of the chosen points in the period.
    QVector<int> stateUnits;
    {
        StoreCursor c(m_store);
        if (!c.exec(QStringLiteral("SELECT DISTINCT unit_id,account_id FROM state_dlms\n"
                                   "WHERE date_m >= :date_0 AND date_m <= :date_1"),
                    period()))
            return Fail(error, c.lastError());
        // The DISTINCT pairs may repeat a unit under several accounts; seen keeps it once.
        QSet<int> seen;
        while (c.next()) {
            const int u = c.toInt(0);
            if (accounts.contains(c.toInt(1)) && m_meters.contains(u) && !seen.contains(u)) {
                seen.insert(u);
                stateUnits.push_back(u);
            }
        }
        if (!c.ok())
            return Fail(error, c.lastError());
    }
    sortUnits(&stateUnits, m_meters);
    // For example, 40 linked meters and 5 with states give a total of 45 progress steps.
    const int total = int(units.size() + stateUnits.size());
    int done = 0;
    m_control.progress(0, total);

    StoreCursor info(m_store);
    // Prepared once, with only the unit rebound per meter.
    if (!info.prepare(QStringLiteral("SELECT date_m,time_m,works,correction,summa,status,err,c_day,c_hour,kl,"
                                     "time_peak_power,ddm,last_seance,ddm_b,last_seance_b,ddm_c,last_seance_c\n"
                                     "FROM additional_info\nWHERE unit_id = :unit_id\n"
                                     "AND date_m >= :date_0 AND date_m <= :date_1\nORDER BY date_m,time_m")))
        return Fail(error, info.lastError());
    info.bind(QStringLiteral("date_0"), m_request.from);
    info.bind(QStringLiteral("date_1"), m_request.to);
    // The 15 attribute names match info columns 2 to 16 in order; a NULL column writes no
    // attribute.
    static const char *const infoNames[] = {"works",    "correction", "checksum",     "status", "err",
                                            "cday",     "chour",      "kl",           "timepeak", "ddm_a",
                                            "lastseance_a", "ddm_b",  "lastseance_b", "ddm_c",  "lastseance_c"};
    for (const int u : units) {
        if (m_control.stopped())
            return Fail(error, QString::fromUtf8(StoppedText));
        info.bind(QStringLiteral("unit_id"), u);
        if (!info.exec())
            return Fail(error, info.lastError());
        bool open = false;
        while (info.next()) {
            // A counter element is opened only at a meter's first row, so meters without rows
            // leave nothing in the document.
            if (!open) {
                w.start(1, QStringLiteral("counter"), counterAttributes(m_meters[u]));
                open = true;
            }
            // The date and time columns join into one datetime attribute; the remaining columns
            // follow it.
            Attributes a{{QStringLiteral("datetime"), XmlTimeText(info.toDate(0), info.toTime(1))}};
            for (int k = 0; k < 15; ++k)
                if (!info.isNull(k + 2))
                    a.append({QString::fromLatin1(infoNames[k]), QString::number(info.toLongLong(k + 2))});
            w.start(2, QStringLiteral("servicedata"), a, true);
            w.end(2, QStringLiteral("servicedata"));
        }
        if (!info.ok())
            return Fail(error, info.lastError());
        if (open)
            w.end(1, QStringLiteral("counter"));
        m_control.progress(++done, total);
    }

    StoreCursor state(m_store);
    if (!state.prepare(QStringLiteral("SELECT date_m,time_m,account_id,status,delta,date_calendar,time_calendar,"
                                      "date_activation,time_activation,period_profile,breaker,bias\n"
                                      "FROM state_dlms\nWHERE unit_id = :unit_id\n"
                                      "AND date_m >= :date_0 AND date_m <= :date_1\nORDER BY date_m,time_m")))
        return Fail(error, state.lastError());
    state.bind(QStringLiteral("date_0"), m_request.from);
    state.bind(QStringLiteral("date_1"), m_request.to);
    for (const int u : stateUnits) {
        if (m_control.stopped())
            return Fail(error, QString::fromUtf8(StoppedText));
        state.bind(QStringLiteral("unit_id"), u);
        if (!state.exec())
            return Fail(error, state.lastError());
        bool open = false;
        while (state.next()) {
            // The state query selects by unit only, so rows of accounts outside the filter are
            // skipped here.
            if (!accounts.contains(state.toInt(2)))
                continue;
            if (!open) {
                w.start(1, QStringLiteral("counter"), counterAttributes(m_meters[u]));
                open = true;
            }
            Attributes a{{QStringLiteral("datetime"), XmlTimeText(state.toDate(0), state.toTime(1))}};
            // Adds an integer attribute only when its column is not NULL; absent values leave no
            // attribute, unlike the measure lines.
            const auto addInt = [&](const char *name, int column) {
                if (!state.isNull(column))
                    a.append({QString::fromLatin1(name), QString::number(state.toLongLong(column))});
            };
            addInt("status", 3);
            addInt("delta", 4);
            // Calendar and activation times are written only when their date column is set.
            if (!state.isNull(5))
                a.append({QStringLiteral("time_calendar"), XmlTimeText(state.toDate(5), state.toTime(6))});
            if (!state.isNull(7))
                a.append({QStringLiteral("time_activation"), XmlTimeText(state.toDate(7), state.toTime(8))});
            addInt("period_profile", 9);
            addInt("breaker", 10);
            // bias is written as text, and only when it is non-empty.
            if (!state.isNull(11) && !state.toString(11).isEmpty())
                a.append({QStringLiteral("bias"), state.toString(11)});
            w.start(2, QStringLiteral("servicedata"), a, true);
            w.end(2, QStringLiteral("servicedata"));
        }
        if (!state.ok())
            return Fail(error, state.lastError());
        if (open)
            w.end(1, QStringLiteral("counter"));
        m_control.progress(++done, total);
    }
    // Unlike the other kinds, this one checks the writer's failure only once, after both passes.
    if (w.failed())
        return Fail(error, QStringLiteral("Не удалось записать файл %1").arg(m_request.path));
    return true;
}

} // namespace

// Runs one DataWriter over the request; returns false, with error set, on failure or stop.
bool ExportData(Store &store, const DataExport &request, JobControl &control, QString *error)
{
    DataWriter writer(store, request, control);
    return writer.run(error);
}

} // namespace registrar::exchange
