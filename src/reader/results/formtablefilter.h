#pragma once

#include <QDateTime>
#include <QDialog>
#include <QStringList>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimeEdit;
class QTreeWidget;

namespace polvane {
class ReportList;
}

namespace reader {

// "Фильтрация таблицы": the rows of another list whose value in one column
// lies in a range (numbers, integers, moments) or among ticked texts, to
// print or export. The caller sets ListView, title, list and sort, then
// runs it modally.
class TFormTableFilter : public QDialog
{
    Q_OBJECT
public:
    explicit TFormTableFilter(QWidget *parent = nullptr);

    // --- set by the caller ---
    QTreeWidget *ListView = nullptr; // the source list
    QString title;                   // for printing and export
    QStringList list;                // extra header lines
    int sort = 0;                    // sort state of the result list

    // Copies the source's columns and chooses the first (done on showing).
    void Prepare();
    void ComboColumnChange(int index);
    void BtnFilterClick();
    void BtnPrintClick();
    void BtnExcelClick();
    // The printing of the result list into a PDF file (no dialog).
    bool PrintToPdf(const QString &path, QString *error = nullptr);

    // The tag of the chosen column (its sort kind).
    int CurrentTag() const { return m_tag; }
    int RowCount() const;

    QComboBox *ComboColumn = nullptr;
    QTabWidget *PageControl = nullptr;
    QWidget *TabFloat = nullptr;  // tag 1
    QWidget *TabInt = nullptr;    // tag 2
    QWidget *TabDate = nullptr;   // tag 3
    QWidget *TabValues = nullptr; // tag 4
    QLineEdit *EditFrom = nullptr;
    QLineEdit *EditTo = nullptr;
    QSpinBox *SpinFrom = nullptr;
    QSpinBox *SpinTo = nullptr;
    QDateEdit *DateFrom = nullptr;
    QTimeEdit *TimeFrom = nullptr;
    QDateEdit *DateTo = nullptr;
    QTimeEdit *TimeTo = nullptr;
    QListWidget *CheckList = nullptr;
    QPushButton *BtnFilter = nullptr;
    QPushButton *BtnPrint = nullptr;
    QPushButton *BtnExcel = nullptr;
    polvane::ReportList *ListFilter = nullptr;
    QLabel *StatusCount = nullptr;

    void CheckAll(bool checked);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QStringList columnCells(int column) const;
    void showPage(QWidget *page);

    int m_tag = 0;
    QDateTime m_now;
};

} // namespace reader
