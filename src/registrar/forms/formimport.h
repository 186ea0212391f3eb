/*
 * Declares three import dialogs that share one shape: public widget pointers, an ExchangeDialogs
 * member, a private ExchangeRun pointer that starts as nullptr and is exposed read-only through
 * Run(), and an override of reject(). TFormImportPrell and TFormImportTamsk pair Load() with
 * Import(), and keep their loaded data in m_doc and m_rows. TFormImportOskel has no Load():
 * ImportFile() takes a path directly.
 */
#pragma once

#include "registrar/exchange/importprell.h"
#include "registrar/exchange/tamsk.h"
#include "registrar/forms/formexport.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTextEdit;

namespace polvane {
class ReportList;
}

namespace registrar {

class ExchangeRun;

// "Импорт конфигурации": a configuration document listed, chosen rows
// imported in one transaction.
class TFormImportPrell : public QDialog
{
    Q_OBJECT
public:
    explicit TFormImportPrell(QWidget *parent = nullptr);
    void Load();
    void Import();
    // Returns the stored pointer as is; it is nullptr until something assigns m_run, so callers
    // check it before use.
    ExchangeRun *Run() const { return m_run; }
    // A const reference into the dialog, valid only as long as the dialog lives.
    const exchange::ConfigDocument &Document() const { return m_doc; }

    ExchangeDialogs dialogs;
    QLineEdit *EditFile = nullptr;
    QPushButton *ButtonFile = nullptr;
    QCheckBox *CheckCity = nullptr;
    QCheckBox *CheckRfplc = nullptr;
    polvane::ReportList *ListPrell = nullptr;
    QPushButton *ButtonImport = nullptr;
    QPushButton *ButtonCancel = nullptr;
    QProgressBar *Gauge = nullptr;
    QLabel *StatusRows = nullptr;

protected:
    void reject() override;

private:
    exchange::ConfigDocument m_doc;
    ExchangeRun *m_run = nullptr;
};

// "Импорт данных": a data document (readings, service data) added to the store.
class TFormImportOskel : public QDialog
{
    Q_OBJECT
public:
    explicit TFormImportOskel(QWidget *parent = nullptr);
    void Import();
    // Imports a chosen file (the button asks for it first).
    void ImportFile(const QString &path);
    ExchangeRun *Run() const { return m_run; }

    ExchangeDialogs dialogs;
    QPushButton *ButtonImport = nullptr;
    QPushButton *ButtonCancel = nullptr;
    QProgressBar *Gauge = nullptr;
    // Five label slots, all nullptr through the empty brace initialiser until they are assigned.
    QLabel *Panels[5] = {};
    QTextEdit *Protocol = nullptr;

protected:
    void reject() override;

private:
    ExchangeRun *m_run = nullptr;
};

// "Импорт данных из Tamsk".
class TFormImportTamsk : public QDialog
{
    Q_OBJECT
public:
    explicit TFormImportTamsk(QWidget *parent = nullptr);
    void Load();
    void Import();
    ExchangeRun *Run() const { return m_run; }

    ExchangeDialogs dialogs;
    QLineEdit *EditFolder = nullptr;
    QPushButton *ButtonFolder = nullptr;
    polvane::ReportList *ListTamsk = nullptr;
    QCheckBox *CheckReadings = nullptr;
    QSpinBox *SpinDay = nullptr;
    QSpinBox *SpinHour = nullptr;
    QLabel *LabelDay = nullptr;
    QLabel *LabelHour = nullptr;
    QPushButton *ButtonImport = nullptr;
    QPushButton *ButtonCancel = nullptr;
    QProgressBar *Gauge = nullptr;

protected:
    void reject() override;

private:
    // Private helper; callers outside the dialog reach it only through the public Load() and
    // Import().
    void updateButton();
    // Rows kept between Load() and Import(), so Import() acts on what the last Load() left here.
    QVector<exchange::TamskRow> m_rows;
    ExchangeRun *m_run = nullptr;
};

} // namespace registrar
