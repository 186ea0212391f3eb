#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>

class QTableWidget;

namespace registrar::accounts {

class ReportTypeTable;

// "Таблица типов": the report designations of every offered meter type.
// Shown modeless, beside the dialog that opens it.
class TFormReportType : public QDialog
{
    Q_OBJECT
public:
    explicit TFormReportType(QWidget *parent = nullptr);

    // Fills list with the designations of a type code.
    static void ReportType(int code, QStringList &list);
    // One row per type: the name, then its designations.
    void Init(const QStringList &names, const QList<int> &codes);

    QTableWidget *GridType = nullptr;
};

} // namespace registrar::accounts
