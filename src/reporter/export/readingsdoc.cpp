#include "reporter/export/readingsdoc.h"

#include "common/lists/sorting.h"
#include "common/vocab/cp1251.h"
#include "reporter/export/readingstags.h"

#include <QDir>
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
    const auto rank = [](const QStringList &cells, int kind) {
        const std::vector<int> sorted = polvane::SortOrder(cells, kind, false);
        QVector<int> rankOf(cells.size());
        int r = 0;
        for (size_t i = 0; i < sorted.size(); ++i) {
            // Equal texts share a rank; the next key orders them.
            if (i > 0 && cells.at(sorted[i - 1]) != cells.at(sorted[i]))
                ++r;
            rankOf[sorted[i]] = r;
        }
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
    QString text;
    text.reserve(rows.size() * 120 + 200);
    text += QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n");
    text += QStringLiteral("<message class=\"Prell02\" version=\"2\" datetime=\"")
            + now.toString(QStringLiteral("dd.MM.yy HH:mm:ss")) + QStringLiteral("\">\r\n");
    QString point, meter;
    bool open = false;
    for (const int i : ReadingsDocOrder(rows)) {
        const ReadingsDocRow &r = rows.at(i);
        QDateTime when;
        double value = 0;
        if (!readDateTime(r.dateTime, &when)) {
            *error = QStringLiteral("\"%1\" не является датой и временем (%2, %3).").arg(r.dateTime, r.address, r.meter);
            return false;
        }
        if (!readValue(r.value, &value)) {
            *error = QStringLiteral("\"%1\" не является числом (%2, %3).").arg(r.value, r.address, r.meter);
            return false;
        }
        if (!open || r.address != point) {
            if (open)
                text += QStringLiteral("\t\t</counter>\r\n\t</account>\r\n");
            text += QLatin1Char('\t') + r.accountTag + QStringLiteral("\r\n");
            point = r.address;
            meter.clear();
            open = true;
            text += QStringLiteral("\t\t") + r.counterTag + QStringLiteral("\r\n");
            meter = r.meter;
        } else if (r.meter != meter) {
            text += QStringLiteral("\t\t</counter>\r\n\t\t") + r.counterTag + QStringLiteral("\r\n");
            meter = r.meter;
        }
        text += QStringLiteral("\t\t\t<measure datetime=\"") + when.toString(QStringLiteral("dd.MM.yy HH:mm:ss"))
                + QStringLiteral("\" tariff=\"") + XmlAttributeValue(r.tariff) + QStringLiteral("\" value=\"")
                + valueText(value) + QStringLiteral("\">\r\n\t\t\t</measure>\r\n");
    }
    if (open)
        text += QStringLiteral("\t\t</counter>\r\n\t</account>\r\n");
    text += QStringLiteral("</message>\r\n");
    *doc = polvane::ToCp1251Xml(text);
    return true;
}

bool WriteReadingsDoc(const QString &path, const QVector<ReadingsDocRow> &rows, const QDateTime &now, QString *error)
{
    QByteArray doc;
    return BuildReadingsDoc(rows, now, &doc, error) && SaveReadingsDoc(path, doc, error);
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
