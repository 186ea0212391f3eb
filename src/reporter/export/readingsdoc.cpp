#include "reporter/export/readingsdoc.h"

#include "common/lists/sorting.h"
#include "common/vocab/cp1251.h"
#include "reporter/export/readingstags.h"

#include <QDir>
#include <QHash>
#include <QLocale>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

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
    // The number itself only when its text is not taken from the digits.
    const auto number = [&] {
        bool ok = false;
        *out = c.toDouble(QLatin1StringView(buffer, n), &ok);
        return ok && std::isfinite(*out);
    };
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
    if (significant == 0 || significant > 15 || intDigits > 15 || (intDigits == 0 && leadingZeros > 3))
        return number();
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

namespace {

// The rank of each row's text in the given sort kind: each distinct text is
// ranked once (a point's address stands on all its rows, one after another),
// equal texts share a rank and the next key orders them.
template <typename Cell>
QVector<int> rankCells(const QVector<ReadingsDocRow> &rows, Cell cell, int kind)
{
    QHash<QString, int> distinctOf;
    QStringList distinct;
    QVector<int> textOf(rows.size());
    const QString *previous = nullptr;
    for (int i = 0; i < rows.size(); ++i) {
        const QString &text = cell(rows.at(i));
        if (previous && (previous->constData() == text.constData() || *previous == text)) {
            textOf[i] = textOf[i - 1];
        } else {
            auto it = distinctOf.constFind(text);
            if (it == distinctOf.constEnd()) {
                it = distinctOf.insert(text, int(distinct.size()));
                distinct << text;
            }
            textOf[i] = it.value();
        }
        previous = &text;
    }
    const std::vector<int> sorted = polvane::SortOrder(distinct, kind, false);
    QVector<int> rankOfText(distinct.size());
    for (size_t r = 0; r < sorted.size(); ++r)
        rankOfText[sorted[r]] = int(r);
    for (int &t : textOf)
        t = rankOfText[t];
    return textOf;
}

constexpr qint64 kMsPerDay = 86400000;

// The sort key of a date-time cell, as the lists sort them; cells of the
// shape the reports write are read directly.
qint64 dateTimeKey(const QString &text, qint64 dayZero)
{
    const qsizetype n = text.size();
    if (n == 19) {
        const QChar *c = text.constData();
        int v[6] = {};
        static const int at[6] = {0, 3, 6, 11, 14, 17};
        static const int width[6] = {2, 2, 4, 2, 2, 2};
        bool ok = c[2] == QLatin1Char('.') && c[5] == QLatin1Char('.') && c[10] == QLatin1Char(' ')
                  && c[13] == QLatin1Char(':') && c[16] == QLatin1Char(':');
        for (int f = 0; ok && f < 6; ++f) {
            for (int k = 0; k < width[f]; ++k) {
                const char16_t d = c[at[f] + k].unicode();
                if (d < u'0' || d > u'9') {
                    ok = false;
                    break;
                }
                v[f] = v[f] * 10 + (d - u'0');
            }
        }
        if (ok && QDate::isValid(v[2], v[1], v[0]) && v[3] < 24 && v[4] < 60 && v[5] < 60)
            return (QDate(v[2], v[1], v[0]).toJulianDay() - dayZero) * kMsPerDay
                   + ((v[3] * 60 + v[4]) * 60 + v[5]) * 1000;
    }
    return polvane::CellAsDateTime(text);
}

} // namespace

QVector<int> ReadingsDocOrder(const QVector<ReadingsDocRow> &rows)
{
    const QVector<int> a = rankCells(rows, [](const ReadingsDocRow &r) -> const QString & { return r.address; },
                                     polvane::SortAddress);
    const QVector<int> m = rankCells(rows, [](const ReadingsDocRow &r) -> const QString & { return r.meter; },
                                     polvane::SortText);
    // The day the lists count date-time keys from, as a Julian day.
    const QDate someDay(2000, 1, 1);
    const qint64 dayZero = someDay.toJulianDay() - polvane::KeyOfDateTime(QDateTime(someDay, QTime(0, 0))) / kMsPerDay;
    struct Key
    {
        int address, meter;
        qint64 time;
        int row;
    };
    std::vector<Key> keys(size_t(rows.size()));
    bool inOrder = true;
    for (int i = 0; i < rows.size(); ++i) {
        keys[size_t(i)] = {a[i], m[i], dateTimeKey(rows.at(i).dateTime, dayZero), i};
        if (i > 0) {
            const Key &p = keys[size_t(i) - 1], &k = keys[size_t(i)];
            inOrder = inOrder && std::tie(p.address, p.meter, p.time) <= std::tie(k.address, k.meter, k.time);
        }
    }
    QVector<int> order(rows.size());
    // Rows the list already shows in this order are left as they stand.
    if (!inOrder)
        std::stable_sort(keys.begin(), keys.end(), [](const Key &x, const Key &y) {
            return std::tie(x.address, x.meter, x.time) < std::tie(y.address, y.meter, y.time);
        });
    for (size_t i = 0; i < keys.size(); ++i)
        order[int(i)] = keys[i].row;
    return order;
}

bool BuildReadingsDoc(const QVector<ReadingsDocRow> &rows, const QDateTime &now, QByteArray *doc, QString *error)
{
    return BuildReadingsDoc(rows, ReadingsDocOrder(rows), now, doc, error);
}

namespace {

// Appends to a byte buffer through a plain pointer, growing it when needed.
class DocWriter
{
public:
    explicit DocWriter(qsizetype expected) { m_out.resize(std::max<qsizetype>(expected, 4096)); }
    void room(qsizetype n)
    {
        if (m_at + n > m_out.size())
            m_out.resize(std::max(m_out.size() * 3 / 2, m_at + n + 4096));
    }
    template <size_t N>
    void put(const char (&text)[N])
    {
        put(text, qsizetype(N - 1));
    }
    void put(const char *text, qsizetype n)
    {
        room(n);
        std::memcpy(m_out.data() + m_at, text, size_t(n));
        m_at += n;
    }
    void put(const QByteArray &bytes) { put(bytes.constData(), bytes.size()); }
    QByteArray take()
    {
        m_out.truncate(m_at);
        return std::move(m_out);
    }

private:
    QByteArray m_out;
    qsizetype m_at = 0;
};

bool sameText(const QString &a, const QString &b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

} // namespace

bool BuildReadingsDoc(const QVector<ReadingsDocRow> &rows, const QVector<int> &order, const QDateTime &now,
                      QByteArray *doc, QString *error)
{
    // Written straight into the code page: the fixed parts are ASCII, the
    // start tags (already escaped) are converted once per point or meter.
    DocWriter out(rows.size() * 96 + 4096);
    out.put("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n");
    out.put("<message class=\"Prell02\" version=\"2\" datetime=\"");
    out.put(polvane::ToCp1251Xml(now.toString(QStringLiteral("dd.MM.yy HH:mm:ss"))));
    out.put("\">\r\n");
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
        if (!open || !sameText(r.address, pointAddress)) {
            if (open)
                out.put("\t\t</counter>\r\n\t</account>\r\n");
            out.put("\t");
            out.put(polvane::ToCp1251Xml(r.accountTag));
            out.put("\r\n\t\t");
            out.put(polvane::ToCp1251Xml(r.counterTag));
            out.put("\r\n");
            pointAddress = r.address;
            meter = r.meter;
            open = true;
        } else if (!sameText(r.meter, meter)) {
            out.put("\t\t</counter>\r\n\t\t");
            out.put(polvane::ToCp1251Xml(r.counterTag));
            out.put("\r\n");
            meter = r.meter;
        }
        if (tariffBytes.isNull() || !sameText(r.tariff, tariffText)) {
            tariffText = r.tariff;
            tariffBytes = polvane::ToCp1251Xml(XmlAttributeValue(r.tariff));
        }
        out.put("\t\t\t<measure datetime=\"");
        out.put(when, 17);
        out.put("\" tariff=\"");
        out.put(tariffBytes);
        out.put("\" value=\"");
        if (valueBytes.isEmpty())
            out.put(valueText(value).toLatin1());
        else
            out.put(valueBytes);
        out.put("\">\r\n\t\t\t</measure>\r\n");
    }
    if (open)
        out.put("\t\t</counter>\r\n\t</account>\r\n");
    out.put("</message>\r\n");
    *doc = out.take();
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
    // A temporary file beside the target, renamed into place once complete:
    // a failure leaves no file and an earlier one unchanged.
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open()) {
        *error = QStringLiteral("Не удалось создать файл %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    // In pieces the size of a stream's buffer: one write of the whole
    // document makes the system take it in at once, which is slower.
    constexpr qsizetype piece = 64 * 1024;
    bool written = true;
    for (qsizetype at = 0; written && at < doc.size(); at += piece) {
        const qsizetype n = std::min(piece, doc.size() - at);
        written = file.write(doc.constData() + at, n) == n;
    }
    if (!written || !file.flush()) {
        *error = QStringLiteral("Не удалось записать файл %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    file.close();
    const QByteArray temporary = QFile::encodeName(file.fileName());
    const QByteArray target = QFile::encodeName(path);
    const auto failed = [&] {
        *error = QStringLiteral("Не удалось записать файл %1: %2")
                     .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    };
    // An earlier file is first moved aside and removed only once the new one
    // stands in its place (put back when that fails). Renaming over it would
    // have the file system start writing the whole new file out at once.
    const QByteArray aside = temporary + '~';
    const bool hadEarlier = QFileInfo(path).isFile();
    if (hadEarlier && std::rename(target.constData(), aside.constData()) != 0)
        return failed();
    if (std::rename(temporary.constData(), target.constData()) != 0) {
        const bool result = failed();
        if (hadEarlier)
            std::rename(aside.constData(), target.constData());
        return result;
    }
    if (hadEarlier)
        std::remove(aside.constData());
    file.setAutoRemove(false);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return true;
}

} // namespace reporter
