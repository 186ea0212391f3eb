#pragma once

#include <QDate>
#include <QString>
#include <QTime>
#include <QVariant>

namespace polvane::tools {

// Dates and times as a store row gives them: ISO text from SQLite
// ("yyyy-MM-dd", "HH:mm:ss.zzz"), QDate / QTime from PostgreSQL. The ISO
// text is read directly: the general parser dominated the reports' time.
QDate dateValue(const QVariant &v);
QTime timeValue(const QVariant &v);

// "street house flat", each part trimmed, empty parts left out.
QString addressText(const QString &street, const QString &house, const QString &flat);

} // namespace polvane::tools
