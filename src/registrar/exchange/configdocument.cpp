/*
 * Parses a configuration XML document into ConfigRow records and a shared list of crypto entries,
 * after checking the root element and its class. A stack of open element names gives each start
 * element its depth and parent, so trans_station, account, counter, point and crypto are read only
 * at their expected nesting; anything else is passed over. Station and account attributes are held
 * in locals and copied into every counter row under them. An account's point marks are joined to
 * its last row when the account closes. On any fault the output is reset, and error (plus caption,
 * when given) is set.
 */
#include "registrar/exchange/importprell.h"

#include "registrar/exchange/xmlformat.h"

#include <QXmlStreamReader>

// Reading the configuration document into rows (no store involved).
namespace registrar::exchange {

// True when the number has not yet been kept by a row whose type name lacks "14"; used to drop
// repeated counters.
bool CheckDoubleUnit(const QSet<QString> &plainNumbers, const QString &number)
{
    return !plainNumbers.contains(number);
}

bool ReadConfiguration(const QByteArray &bytes, bool addCity, ConfigDocument *doc, QString *error, QString *caption)
{
    *doc = ConfigDocument();
    const auto format = [&](const QString &text) {
        if (caption)
            *caption = QStringLiteral("Неверный формат");
        return Fail(error, text);
    };
    // Unlike format, broken also clears the rows already read, so a fault partway through leaves
    // no partial result.
    const auto broken = [&](const QString &text) {
        if (caption)
            *caption = QStringLiteral("Ошибка");
        *doc = ConfigDocument();
        return Fail(error, QStringLiteral("Ошибка в документе, ") + text);
    };
    QString text;
    if (!DecodeDocument(bytes, &text, error)) {
        if (caption)
            *caption = QStringLiteral("Ошибка");
        return false;
    }
    if (text.trimmed().isEmpty())
        return format(QStringLiteral("Документ не \"Xml\"."));
    QXmlStreamReader xml(text);
    QString why;
    // An empty reason means the text has no first element at all, which is reported as not XML; a
    // non-empty reason means the reader hit a fault.
    if (!NextElement(xml, &why))
        return why.isEmpty() ? format(QStringLiteral("Документ не \"Xml\".")) : broken(why);
    if (xml.name().toString().toLower() != QLatin1String("message"))
        return format(QStringLiteral("Не найден корневой элемент \"message\"."));
    if (Attribute(xml, "class") != QLatin1String("Prell01"))
        return format(QStringLiteral("Документ не типа Prell01."));
    doc->instanceId = Attribute(xml, "instance_id");

    // Walk with a stack of element names.
    QStringList stack{QStringLiteral("message")};
    QString station, street, house, flat, city, personal, tenant, c1, c2, id, note;
    int accountFirstRow = -1;
    struct PointValues
    {
        QString file, x, y, name, xc, yc;
    };
    QVector<PointValues> points;
    QSet<QString> plainNumbers; // of the rows kept whose type name has no "14"
    int counterRow = -1;   // the row of the open counter, -1 when skipped
    int counterChild = 0;  // children of the open counter seen so far
    // Accepts only text that parses as a 64-bit integer after trimming. A blank value fails, and
    // the message shows at most 40 characters of it.
    const auto integerCheck = [&](const QString &value, const char *name, QString *out) {
        bool ok = false;
        value.trimmed().toLongLong(&ok);
        if (!ok)
            *out = QStringLiteral("строка %1: счетчик: %2 \"%3\" не целое число")
                       .arg(xml.lineNumber())
                       .arg(QLatin1String(name), value.left(40));
        return ok;
    };
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        // Any document type declaration stops the read at once.
        if (token == QXmlStreamReader::DTD)
            return broken(QStringLiteral("строка %1: документ с описанием типа (DTD) не читается").arg(xml.lineNumber()));
        if (token == QXmlStreamReader::EndElement) {
            const QString name = stack.takeLast();
            // After the pop, a stack of two (root and station) means the closing element was an
            // account directly under a station.
            if (name == QLatin1String("account") && stack.size() == 2) {
                // The account's point marks join its own last row.
                const int last = int(doc->rows.size()) - 1;
                // Marks are joined only if the account added at least one row of its own; an
                // account whose counters were all dropped keeps none.
                if (!points.isEmpty() && last >= accountFirstRow && accountFirstRow >= 0) {
                    for (const PointValues &p : points) {
                        ConfigRow &r = doc->rows[last];
                        r.planFile = p.file;
                        r.x = p.x;
                        r.y = p.y;
                        r.pointName = p.name;
                        r.xCoord = p.xc;
                        r.yCoord = p.yc;
                    }
                }
                points.clear();
            }
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.name().toString();
        // Depth is the stack size before this element is pushed: 1 under the root, 2 under a
        // station, 3 under an account, 4 under a counter.
        const int depth = int(stack.size());
        const QString parent = stack.last();
        stack.append(name);
        if (depth == 1 && name == QLatin1String("trans_station")) {
            station = Attribute(xml, "name");
        } else if (depth == 2 && parent == QLatin1String("trans_station") && name == QLatin1String("account")) {
            street = Attribute(xml, "street");
            house = Attribute(xml, "house");
            flat = Attribute(xml, "flat");
            city = Attribute(xml, "city");
            personal = Attribute(xml, "personalaccount");
            tenant = Attribute(xml, "tenant");
            c1 = Attribute(xml, "comment_1");
            c2 = Attribute(xml, "comment_2");
            id = Attribute(xml, "id");
            note = Attribute(xml, "note");
            // Remembers where this account's rows start, so its point marks can be joined when it
            // ends.
            accountFirstRow = int(doc->rows.size());
            points.clear();
        } else if (depth == 3 && parent == QLatin1String("account") && name == QLatin1String("counter")) {
            ConfigRow r;
            r.line = int(xml.lineNumber());
            r.caption = addCity ? city + QLatin1Char('/') + street : street;
            r.house = house;
            r.flat = flat;
            r.number = Attribute(xml, "number");
            r.typeName = Attribute(xml, "typename");
            r.typeId = Attribute(xml, "typeid");
            r.possibility = Attribute(xml, "possibility");
            QString bad;
            if (!integerCheck(r.number, "number", &bad) || !integerCheck(r.typeId, "typeid", &bad)
                || !integerCheck(r.possibility, "possibility", &bad))
                return broken(bad);
            r.plcGroup = Attribute(xml, "plc_group");
            r.plcAddress = Attribute(xml, "plc_address");
            r.station = station;
            r.personalAccount = personal;
            r.tenant = tenant;
            r.note1 = c1;
            r.note2 = c2;
            r.pult = Attribute(xml, "pult");
            r.limit = Attribute(xml, "limit");
            r.password = Attribute(xml, "password");
            r.subscriberId = id;
            r.noteFile = note;
            r.passwordH = Attribute(xml, "password_h");
            // Reset for every counter, so a dropped counter (counterRow -1) takes no crypto
            // children.
            counterChild = 0;
            counterRow = -1;
            // Rows whose type name contains "14" are always kept. Others are kept only for the
            // first counter with a given number, so a second plain counter numbered 1001 is
            // skipped.
            const bool type14 = r.typeName.contains(QLatin1String("14"));
            if (type14 || CheckDoubleUnit(plainNumbers, r.number)) {
                if (!type14)
                    plainNumbers.insert(r.number);
                doc->rows.push_back(r);
                counterRow = int(doc->rows.size()) - 1;
            }
        } else if (depth == 4 && parent == QLatin1String("counter")) {
            ++counterChild;
            // Only the first two children of a counter count. A crypto child in first place fills
            // crypto1 and in second place crypto2, each as an index into cryptos.
            if (counterRow >= 0 && counterChild <= 2 && name == QLatin1String("crypto")) {
                TImportCrypto c;
                c.level_access = GetXmlInt(Attribute(xml, "level_access"));
                c.mode = GetXmlInt(Attribute(xml, "mode"));
                c.e_key = Attribute(xml, "e-key");
                c.a_key = Attribute(xml, "a-key");
                doc->cryptos.push_back(c);
                (counterChild == 1 ? doc->rows[counterRow].crypto1 : doc->rows[counterRow].crypto2) =
                    int(doc->cryptos.size()) - 1;
            }
        } else if (depth == 3 && parent == QLatin1String("account") && name == QLatin1String("point")) {
            points.push_back({Attribute(xml, "filename"), Attribute(xml, "x"), Attribute(xml, "y"), Attribute(xml, "pointname"),
                              Attribute(xml, "x_coord"), Attribute(xml, "y_coord")});
        }
    }
    // A reader error found at the end, such as an unclosed element, still discards everything
    // read.
    if (xml.hasError())
        return broken(ReaderError(xml));
    return true;
}

} // namespace registrar::exchange
