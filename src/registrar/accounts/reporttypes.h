#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// The report designations of the meter types: for a type code, the model
// names under which reports list its meters. The customer keeps them in
// db/report_types.csv, one "type_id;designation" a line in list order; a
// line "312;=56" gives code 312 the list of code 56; "#" starts a comment.
namespace registrar::accounts {

class ReportTypeTable
{
public:
    // Reads the text; a bad line is skipped with a notice naming it.
    static ReportTypeTable Parse(const QByteArray &text, QStringList *notices = nullptr,
                                 const QString &fileName = QStringLiteral("report_types.csv"));
    // Reads db/report_types.csv of the suite's data folder (share/polvane
    // beside the programs, also in the build tree); notices as Parse.
    static ReportTypeTable Load(QStringList *notices = nullptr);
    static QStringList Candidates();
    // The table the dialogs use: loaded once; the first call's notices go
    // to notices.
    static const ReportTypeTable &Shared(QStringList *notices = nullptr);

    // The designations of a code; empty for an unknown code.
    QStringList ReportType(int code) const;
    QList<int> Codes() const;
    int EntryCount() const; // shared lists counted once

private:
    QHash<int, QStringList> m_lists;
    QHash<int, int> m_alias;
};

} // namespace registrar::accounts
