#pragma once

#include "common/lists/exportlist.h"
#include "common/startup/startup.h"

#include <QWidget>

class QDateEdit;
class QPushButton;

namespace polvane {
class RowList;
class Store;
}

namespace kestrel {

// "Групповая информация": the newest state of every DLMS meter and the newest
// reading of every meter and tariff in a period, handed on to a spreadsheet.
class TFormKestrel : public QWidget
{
    Q_OBJECT
public:
    explicit TFormKestrel(QWidget *parent = nullptr);
    ~TFormKestrel() override;

    QDateEdit *DateFrom = nullptr;   // "с "
    QDateEdit *DateTo = nullptr;     // "по"
    QPushButton *BtnExecute = nullptr;
    QPushButton *BtnExcel = nullptr;
    polvane::RowList *ListStateDlms = nullptr;

    // The spreadsheet last written by "В Excel" (empty before the first).
    QString lastExport() const { return m_lastExport; }

    // How the window tells the operator; tests replace them.
    polvane::MessageFn message = polvane::ShowWarning;
    polvane::ExportHooks exportHooks;

public slots:
    void BtnExecuteClick();
    void BtnExcelClick();

private:
    QString m_lastExport;
};

} // namespace kestrel
