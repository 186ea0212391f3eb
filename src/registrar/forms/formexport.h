#pragma once

#include "common/startup/startup.h"
#include "registrar/exchange/exportjobs.h"

#include <QDialog>
#include <QStringList>

#include <functional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace registrar {

class ExchangeRun;

// Street, house, substation and route of the point list, and the city put
// before the street ("AddCity", "NameCity" of Registrar's settings, shared
// by both exports and written as soon as they change).
class ExportFilterPanel : public QWidget
{
    Q_OBJECT
public:
    explicit ExportFilterPanel(QWidget *parent = nullptr);
    // The main window's filter lists, whose first item stands for all.
    void Prepare(const QStringList &streets, const QStringList &stations, const QStringList &routes);
    exchange::ExportFilter Filter() const;

    QComboBox *ComboStreet = nullptr;
    QComboBox *ComboHouse = nullptr;
    QComboBox *ComboTp = nullptr;
    QComboBox *ComboRoute = nullptr;
    QCheckBox *CheckCity = nullptr;
    QLineEdit *EditCity = nullptr;

private:
    void ComboStreetChange();
};

// Shared by the export windows: the file to write and the operator's boxes.
struct ExchangeDialogs
{
    // The save or open dialog; an empty name when cancelled.
    std::function<QString(QWidget *parent, const QString &title, const QString &filter, bool save)> file;
    polvane::MessageFn message = polvane::ShowError;
    polvane::MessageFn inform;
};
QString AskExchangeFile(const ExchangeDialogs &d, QWidget *parent, const QString &title, const QString &filter,
                        bool save);

// "Экспорт конфигурации".
class TFormExportOskel : public QDialog
{
    Q_OBJECT
public:
    explicit TFormExportOskel(QWidget *parent = nullptr);
    void Prepare(const QStringList &streets, const QStringList &stations, const QStringList &routes)
    {
        Panel->Prepare(streets, stations, routes);
    }
    void Export();
    ExchangeRun *Run() const { return m_run; }

    ExchangeDialogs dialogs;
    ExportFilterPanel *Panel = nullptr;
    QPushButton *ButtonExport = nullptr;
    QPushButton *ButtonCancel = nullptr;
    QProgressBar *Gauge = nullptr;

protected:
    void reject() override;

private:
    ExchangeRun *m_run = nullptr;
};

// "Экспорт данных": the four data documents.
class TFormExportPrell : public QDialog
{
    Q_OBJECT
public:
    explicit TFormExportPrell(QWidget *parent = nullptr);
    void Prepare(const QStringList &streets, const QStringList &stations, const QStringList &routes)
    {
        Panel->Prepare(streets, stations, routes);
    }
    void Export(exchange::DataKind kind);
    ExchangeRun *Run() const { return m_run; }

    ExchangeDialogs dialogs;
    QDateEdit *DateFrom = nullptr;
    QDateEdit *DateTo = nullptr;
    ExportFilterPanel *Panel = nullptr;
    QPushButton *ButtonTariff = nullptr;
    QPushButton *ButtonNonTariff = nullptr;
    QPushButton *ButtonTamper = nullptr;
    QPushButton *ButtonService = nullptr;
    QPushButton *ButtonCancel = nullptr;
    QProgressBar *Gauge = nullptr;

protected:
    void reject() override;

private:
    void setBusy(bool busy);
    ExchangeRun *m_run = nullptr;
};

} // namespace registrar
