#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

namespace polvane::test {

// A tiny dBase III table writer for fixtures: values are given as bytes
// already in the table's code page, padded by the writer (text to the
// right, numbers to the left).
struct DbfColumn
{
    QByteArray name;
    char type = 'C';
    int length = 10;
    int decimals = 0;
};

struct DbfRecord
{
    QVector<QByteArray> values;
    bool deleted = false;
};

QByteArray WriteDbf(const QVector<DbfColumn> &columns, const QVector<DbfRecord> &records,
                    unsigned char languageDriver = 0xC9);
// Writes the table into a file; false when it cannot be written.
bool WriteDbfFile(const QString &path, const QVector<DbfColumn> &columns, const QVector<DbfRecord> &records,
                  unsigned char languageDriver = 0xC9);

} // namespace polvane::test
