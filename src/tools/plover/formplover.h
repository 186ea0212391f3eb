#pragma once

#include "common/lists/exportlist.h"

#include <QWidget>

class QDateEdit;
class QPushButton;

namespace polvane {
class RowList;
class Store;
}

namespace plover {

// "Отчет Plover": per point and meter the newest readings of tariffs 1 to 3
// up to a date, in the customer's twelve-column layout.
class TFormPlover : public QWidget
{
    Q_OBJECT
public:
    explicit TFormPlover(QWidget *parent = nullptr);
    ~TFormPlover() override;

    QDateEdit *DateTo = nullptr;     // "по"
    QPushButton *BtnExecute = nullptr;
    QPushButton *BtnExcel = nullptr;
    polvane::RowList *ListReport = nullptr;

    QString lastExport() const { return m_lastExport; }

    // How "В Excel" tells the operator; tests replace it.
    polvane::ExportHooks exportHooks;

public slots:
    void BtnExecuteClick();
    void BtnExcelClick();

private:
    QString m_lastExport;
};

} // namespace plover
