#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>

// The readings document ("Экспорт в xml"): the rows of the readings list as
// they stand, in Windows-1251.
namespace reporter {

struct ReadingsDocRow
{
    QString address, meter, dateTime, tariff, value; // the cells as shown
    QString accountTag, counterTag;                  // the hidden start tags
};

// The rows in document order: address, then meter text, then date-time, one
// stable compound sort. order[i] is the index of the row at place i.
QVector<int> ReadingsDocOrder(const QVector<ReadingsDocRow> &rows);

// The document's bytes. False with *error when a date or value cell does not
// convert (then nothing is to be written).
bool BuildReadingsDoc(const QVector<ReadingsDocRow> &rows, const QDateTime &now, QByteArray *doc, QString *error);
// The same with the document order already taken (ReadingsDocOrder(rows)).
bool BuildReadingsDoc(const QVector<ReadingsDocRow> &rows, const QVector<int> &order, const QDateTime &now,
                      QByteArray *doc, QString *error);

// Writes document bytes through a temporary file renamed into place.
bool SaveReadingsDoc(const QString &path, const QByteArray &doc, QString *error);

// Builds and writes the document through a temporary file renamed into
// place: a failure leaves no file (and an earlier file unchanged).
bool WriteReadingsDoc(const QString &path, const QVector<ReadingsDocRow> &rows, const QDateTime &now,
                      QString *error);
bool WriteReadingsDoc(const QString &path, const QVector<ReadingsDocRow> &rows, const QVector<int> &order,
                      const QDateTime &now, QString *error);

} // namespace reporter
