#include "reporter/export/readingsdoc.h"

#include "common/lists/sorting.h"
#include "common/vocab/cp1251.h"
#include "reporter/export/readingstags.h"

#include <QDir>
#include <QHash>
#include <QLocale>
#include <QFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <cmath>

namespace reporter {

namespace {

bool readDateTime(const QString &text, QDateTime *out)
{
    const QString t = text.trimmed();
    QDateTime dt = QDateTime::fromString(t, QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    if (!dt.isValid()) {
        const QDate d = QDate::fromString(t, QStringLiteral("dd.MM.yyyy"));
        if (d.isValid())
            dt = QDateTime(d, QTime(0, 0));
    }
    if (!dt.isValid()) {
        const QLocale loc;
        dt = loc.toDateTime(t, QLocale::ShortFormat);
        if (!dt.isValid()) {
            const QDate d = loc.toDate(t, QLocale::ShortFormat);
            if (d.isValid())
                dt = QDateTime(d, QTime(0, 0));
        }
    }
    *out = dt;
    return dt.isValid();
}

bool readValue(const QString &text, double *out)
{
    bool ok = false;
    double v = QLocale().toDouble(text.trimmed(), &ok);
    if (!ok)
        v = QLocale::c().toDouble(QString(text.trimmed()).replace(QLatin1Char(','), QLatin1Char('.')), &ok);
    *out = v;
    return ok && std::isfinite(v);
}

// The cells as the reports write them, read without the general parsers:
// "dd.MM.yyyy HH:mm:ss" or "dd.MM.yyyy" into the document's
// "dd.MM.yy HH:mm:ss". False when the text has another shape.
bool quickDateTime(const QString &text, char out[17])
{
    const qsizetype n = text.size();
    if (n != 10 && n != 19)
        return false;
    const QChar *c = text.constData();
    int v[6] = {};
    static const int at[6] = {0, 3, 6, 11, 14, 17};
    static const int width[6] = {2, 2, 4, 2, 2, 2};
    for (int f = 0; f < (n == 19 ? 6 : 3); ++f) {
        for (int k = 0; k < width[f]; ++k) {
            const char16_t d = c[at[f] + k].unicode();
            if (d < u'0' || d > u'9')
                return false;
            v[f] = v[f] * 10 + (d - u'0');
        }
    }
    if (c[2] != QLatin1Char('.') || c[5] != QLatin1Char('.'))
        return false;
    if (n == 19 && (c[10] != QLatin1Char(' ') || c[13] != QLatin1Char(':') || c[16] != QLatin1Char(':')))
        return false;
    if (!QDate::isValid(v[2], v[1], v[0]) || v[3] > 23 || v[4] > 59 || v[5] > 59)
        return false;
    const auto two = [&](int i, int x) {
        out[i] = char('0' + x / 10 % 10);
        out[i + 1] = char('0' + x % 10);
    };
    two(0, v[0]);
    out[2] = '.';
    two(3, v[1]);
    out[5] = '.';
    two(6, v[2] % 100);
    out[8] = ' ';
    two(9, v[3]);
    out[11] = ':';
    two(12, v[4]);
    out[14] = ':';
    two(15, v[5]);
    return true;
}

// A value cell of digits with the workstation's decimal point, as the
// reports write it; false for any other shape (the general reading takes it).
// *text gets the document's text of the value when the cell's digits give it
// directly (at most 15 significant digits, written without an exponent),
// else stays empty.
bool quickValue(const QString &text, QChar point, const QLocale &c, double *out, QByteArray *valueText)
{
    const qsizetype n = text.size();
    valueText->clear();
    if (n == 0 || n > 40)
        return false;
    char buffer[48];
    int points = 0, digits = 0;
    qsizetype pointAt = -1;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = text.at(i);
        if (ch >= QLatin1Char('0') && ch <= QLatin1Char('9')) {
            buffer[i] = char(ch.unicode());
            ++digits;
        } else if (ch == QLatin1Char('-') && i == 0) {
            buffer[i] = '-';
        } else if (ch == point && digits > 0 && points++ == 0) {
            buffer[i] = '.';
            pointAt = i;
        } else {
            return false;
        }
    }
    if (buffer[n - 1] == '.' || digits == 0)
        return false;
    bool ok = false;
    *out = c.toDouble(QLatin1StringView(buffer, n), &ok);
    if (!ok || !std::isfinite(*out))
        return false;
    // The shortest form of these digits is what %.15g gives for them.
    const bool negative = buffer[0] == '-';
    qsizetype intFrom = negative ? 1 : 0;
    const qsizetype intEnd = pointAt >= 0 ? pointAt : n;
    while (intFrom < intEnd && buffer[intFrom] == '0')
        ++intFrom;
    qsizetype fracEnd = pointAt >= 0 ? n : intEnd;
    while (pointAt >= 0 && fracEnd > pointAt + 1 && buffer[fracEnd - 1] == '0')
        --fracEnd;
    const qsizetype intDigits = intEnd - intFrom;
    const qsizetype fracFrom = pointAt >= 0 ? pointAt + 1 : fracEnd;
    const qsizetype fracDigits = fracEnd - fracFrom;
    qsizetype leadingZeros = 0;
    while (intDigits == 0 && leadingZeros < fracDigits && buffer[fracFrom + leadingZeros] == '0')
        ++leadingZeros;
    const qsizetype significant = intDigits > 0 ? intDigits + fracDigits : fracDigits - leadingZeros;
    if (*out == 0 || significant == 0 || significant > 15 || intDigits > 15 || (intDigits == 0 && leadingZeros > 3))
        return true;
    if (negative)
        valueText->append('-');
    if (intDigits > 0)
        valueText->append(buffer + intFrom, intDigits);
    else
        valueText->append('0');
    if (fracDigits > 0) {
        valueText->append(',');
        valueText->append(buffer + fracFrom, fracDigits);
    }
    return true;
}

QString valueText(double v)
{
    QString s = QString::number(v, 'g', 15);
    s.replace(QLatin1Char('.'), QLatin1Char(','));
    return s;
}

} // namespace

QVector<int> ReadingsDocOrder(const QVector<ReadingsDocRow> &rows)
{
    QVector<int> order(rows.size());
    for (int i = 0; i < rows.size(); ++i)
        order[i] = i;
    // Each cell read once: address and meter by their sort position, the date-time as a number.
    QStringList addresses, meters, times;
    for (const ReadingsDocRow &r : rows) {
        addresses << r.address;
        meters << r.meter;
        times << r.dateTime;
    }
    // Each distinct text ranked once (a point's address stands on all its
    // rows); equal texts share a rank, the next key orders them.
    const auto rank = [](const QStringList &cells, int kind) {
        QHash<QString, int> distinctOf;
        QStringList distinct;
        QVector<int> textOf(cells.size());
        for (int i = 0; i < cells.size(); ++i) {
            auto it = distinctOf.constFind(cells.at(i));
            if (it == distinctOf.constEnd()) {
                it = distinctOf.insert(cells.at(i), int(distinct.size()));
                distinct << cells.at(i);
            }
            textOf[i] = it.value();
        }
        const std::vector<int> sorted = polvane::SortOrder(distinct, kind, false);
        QVector<int> rankOfText(distinct.size());
        for (size_t r = 0; r < sorted.size(); ++r)
            rankOfText[sorted[r]] = int(r);
        QVector<int> rankOf(cells.size());
        for (int i = 0; i < cells.size(); ++i)
            rankOf[i] = rankOfText[textOf[i]];
        return rankOf;
    };
    const QVector<int> a = rank(addresses, polvane::SortAddress);
    const QVector<int> m = rank(meters, polvane::SortText);
    QVector<qint64> t(rows.size());
    for (int i = 0; i < rows.size(); ++i)
        t[i] = polvane::CellAsDateTime(times.at(i));
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
        if (a[x] != a[y])
            return a[x] < a[y];
        if (m[x] != m[y])
            return m[x] < m[y];
        return t[x] < t[y];
    });
    return order;
}

bool BuildReadingsDoc(const QVector<ReadingsDocRow> &rows, const QDateTime &now, QByteArray *doc, QString *error)
{
    return BuildReadingsDoc(rows, ReadingsDocOrder(rows), now, doc, error);
}

bool BuildReadingsDoc(const QVector<ReadingsDocRow> &rows, const QVector<int> &order, const QDateTime &now,
                      QByteArray *doc, QString *error)
{
    // Written straight into the code page: the fixed parts are ASCII, the
    // start tags (already escaped) are converted once per point or meter.
    QByteArray out;
    out.reserve(rows.size() * 110 + 200);
    out += "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n";
    out += "<message class=\"Prell02\" version=\"2\" datetime=\""
           + polvane::ToCp1251Xml(now.toString(QStringLiteral("dd.MM.yy HH:mm:ss"))) + "\">\r\n";
    const QLocale locale;
    const QString pointText = locale.decimalPoint();
    const QChar point = pointText.size() == 1 && locale.zeroDigit() == QLatin1String("0") ? pointText.at(0) : QChar();
    const QLocale cLocale = QLocale::c();
    QString pointAddress, meter, tariffText;
    QByteArray tariffBytes, valueBytes;
    bool open = false;
    for (const int i : order) {
        const ReadingsDocRow &r = rows.at(i);
        char when[17];
        const bool blankEnds = !r.dateTime.isEmpty() && (r.dateTime.front().isSpace() || r.dateTime.back().isSpace());
        if (!quickDateTime(blankEnds ? r.dateTime.trimmed() : r.dateTime, when)) {
            QDateTime dt;
            if (!readDateTime(r.dateTime, &dt)) {
                *error = QStringLiteral("\"%1\" не является датой и временем (%2, %3).").arg(r.dateTime, r.address, r.meter);
                return false;
            }
            const QByteArray t = dt.toString(QStringLiteral("dd.MM.yy HH:mm:ss")).toLatin1();
            if (t.size() != 17) {
                *error = QStringLiteral("\"%1\" не является датой и временем (%2, %3).").arg(r.dateTime, r.address, r.meter);
                return false;
            }
            std::memcpy(when, t.constData(), 17);
        }
        double value = 0;
        if ((point.isNull() || !quickValue(r.value, point, cLocale, &value, &valueBytes)) && !readValue(r.value, &value)) {
            *error = QStringLiteral("\"%1\" не является числом (%2, %3).").arg(r.value, r.address, r.meter);
            return false;
        }
        if (!open || r.address != pointAddress) {
            if (open)
                out += "\t\t</counter>\r\n\t</account>\r\n";
            out += '\t';
            out += polvane::ToCp1251Xml(r.accountTag);
            out += "\r\n\t\t";
            out += polvane::ToCp1251Xml(r.counterTag);
            out += "\r\n";
            pointAddress = r.address;
            meter = r.meter;
            open = true;
        } else if (r.meter != meter) {
            out += "\t\t</counter>\r\n\t\t";
            out += polvane::ToCp1251Xml(r.counterTag);
            out += "\r\n";
            meter = r.meter;
        }
        if (r.tariff != tariffText || tariffBytes.isNull()) {
            tariffText = r.tariff;
            tariffBytes = polvane::ToCp1251Xml(XmlAttributeValue(r.tariff));
        }
        out += "\t\t\t<measure datetime=\"";
        out.append(when, 17);
        out += "\" tariff=\"";
        out += tariffBytes;
        out += "\" value=\"";
        if (valueBytes.isEmpty())
            out += valueText(value).toLatin1();
        else
            out += valueBytes;
        out += "\">\r\n\t\t\t</measure>\r\n";
    }
    if (open)
        out += "\t\t</counter>\r\n\t</account>\r\n";
    out += "</message>\r\n";
    *doc = std::move(out);
    return true;
}

bool WriteReadingsDoc(const QString &path, const QVector<ReadingsDocRow> &rows, const QDateTime &now, QString *error)
{
    return WriteReadingsDoc(path, rows, ReadingsDocOrder(rows), now, error);
}

bool WriteReadingsDoc(const QString &path, const QVector<ReadingsDocRow> &rows, const QVector<int> &order,
                      const QDateTime &now, QString *error)
{
    QByteArray doc;
    return BuildReadingsDoc(rows, order, now, &doc, error) && SaveReadingsDoc(path, doc, error);
}

bool SaveReadingsDoc(const QString &path, const QByteArray &doc, QString *error)
{
    // A temporary file beside the target, renamed over it once complete: a
    // failure leaves no file and an earlier one unchanged.
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open()) {
        *error = QStringLiteral("Не удалось создать файл %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    if (file.write(doc) != doc.size() || !file.flush()) {
        *error = QStringLiteral("Не удалось записать файл %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    file.close();
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
        *error = QStringLiteral("Не удалось записать файл %1: %2")
                     .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    file.setAutoRemove(false);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return true;
}

} // namespace reporter
