#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QVariant>
#include <QVector>

// dBase III and IV tables, read whole: the header gives the lengths, the
// language-driver byte the code page. Fields of the kinds C, N, F, D and L
// are read; others are kept in the layout but give empty values.
namespace registrar::exchange {

struct DbfField
{
    QString name;   // as stored (upper case as a rule)
    char type = 'C';
    int length = 0;
    int decimals = 0;
    int offset = 0; // within a record, after the deletion flag
};

class DbfTable
{
public:
    // Reads a file; false with error() naming the file and the fault.
    bool open(const QString &path);
    // Reads a table from its bytes; name is used in messages.
    bool parse(const QByteArray &data, const QString &name = QString());

    const QVector<DbfField> &fields() const { return m_fields; }
    // Index of a field by name in any letter case; -1 when absent.
    int field(const QString &name) const;
    int recordCount() const { return m_count; }
    bool deleted(int record) const;

    // The field's text, decoded and without the padding blanks.
    QString text(int record, int field) const;
    // C: text; N, F: double (null when blank or not a number);
    // D: QDate (null when blank); L: bool (null when unknown); others: null.
    QVariant value(int record, int field) const;
    // N and F fields: the value as a whole number; false when blank or not whole.
    bool integer(int record, int field, qint64 *v) const;

    // Windows-1251 (true) or cp866 (false), by the language-driver byte.
    bool windows1251() const { return m_cp1251; }
    QString error() const { return m_error; }

private:
    QByteArray raw(int record, int field) const;
    bool fail(const QString &why);

    QByteArray m_data;
    QString m_name;
    QVector<DbfField> m_fields;
    int m_count = 0;
    int m_headerLength = 0;
    int m_recordLength = 0;
    bool m_cp1251 = false;
    QString m_error;
};

// The file of that name in the folder in any letter case; empty when none.
QString FindFileNoCase(const QString &folder, const QString &fileName);

} // namespace registrar::exchange
