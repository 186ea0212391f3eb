#pragma once

#include <QDate>
#include <QString>
#include <QTime>
#include <QVariant>

namespace polvane {

// Dates and times as a store row gives them: ISO text from SQLite
// ("yyyy-MM-dd", "HH:mm:ss.zzz"), QDate / QTime from PostgreSQL. The ISO
// text is read directly: the general parser dominated the reports' time.
QDate dateValue(const QVariant &v);
QTime timeValue(const QVariant &v);

// The point, meter and moment of one reading or state row, as the joined
// account, unit and type tables give them.
struct MeterRecord
{
    int accountId = 0;
    int unitId = 0;
    QString street, house, flat;
    qint64 number = 0;
    QString typeName, reportName;
    QDate dateM;
    QTime timeM;
};

// Whether the moment (d1, t1) comes after (d2, t2).
bool IsNewer(const QDate &d1, const QTime &t1, const QDate &d2, const QTime &t2);

} // namespace polvane
