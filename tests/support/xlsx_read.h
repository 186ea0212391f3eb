#pragma once

#include <QByteArray>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

// A small reader of .xlsx files for tests: reads the cells of one worksheet
// back from the file itself, so a test checks what was written rather than
// what the writer was told. Links zlib (tests that link polvane_platform have it).
namespace polvane::test {

struct XlsxCell
{
    QString text;        // the stored value: shared or inline string, or the number as written
    bool number = false; // a numeric cell
    bool bold = false;   // its font is bold
};

struct XlsxSheet
{
    QString error; // empty when the file was read
    QMap<QPair<int, int>, XlsxCell> cells; // (row, column), both from 0
    int rowCount = 0;    // last used row + 1
    int columnCount = 0; // last used column + 1

    bool ok() const { return error.isEmpty(); }
    XlsxCell at(int row, int column) const { return cells.value({row, column}); }
    QString text(int row, int column) const { return at(row, column).text; }
    // The texts of row, columns 0..columnCount-1 (empty cells empty).
    QStringList row(int row) const;
    // The first row whose first cell is text, or -1.
    int findRow(const QString &firstCell) const;
};

// Reads worksheet number sheet (1-based) of the workbook at path.
XlsxSheet ReadXlsx(const QString &path, int sheet = 1);

// The names of the entries of a zip file (empty when it is not one).
QStringList ZipEntries(const QString &path);
// One entry of a zip file, inflated; empty when missing.
QByteArray ZipEntry(const QString &path, const QString &name);

} // namespace polvane::test
