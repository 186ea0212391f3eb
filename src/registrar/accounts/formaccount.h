#pragma once

#include "registrar/accounts/meterlist.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace registrar::accounts {

class TFormCounter;

// "Новая точка учета" / "Свойства точки учета".
class TFormAccount : public QDialog
{
    Q_OBJECT
public:
    explicit TFormAccount(TFormCounter *counter, QWidget *parent = nullptr);
    void SetHooks(DialogHooks hooks) { m_hooks = std::move(hooks); }

    // Set by the caller before showing; after a save, the saved point.
    int account_id = 0;
    // Activation on opening: the entries of the main window's filter combos
    // (without "для всех"), then the point or empty fields for a new one.
    void Prepare(const QStringList &streets, const QStringList &stations, const QStringList &routes);

    void ComboStreetChange();
    void ComboHouseChange();
    // The change rule of every field.
    void Change();
    // "Ok": false when nothing was stored (the dialog stays open).
    bool BtnOkClick();
    void BtnNewClick();
    void BtnUnitClick();
    // Whether a save happened since the opening (the caller reloads its list).
    bool saved() const { return m_saved; }

    QGroupBox *GroupAddress = nullptr;
    QComboBox *ComboStreet = nullptr;
    QComboBox *ComboHouse = nullptr;
    QComboBox *ComboFlat = nullptr;
    QLineEdit *EditAccount = nullptr;
    QLineEdit *EditTenant = nullptr;
    QLineEdit *EditPrim1 = nullptr;
    QLineEdit *EditPrim2 = nullptr;
    QGroupBox *GroupBinding = nullptr;
    QComboBox *ComboTp = nullptr;
    QComboBox *ComboRoute = nullptr;
    QGroupBox *GroupDescription = nullptr;
    QPlainTextEdit *MemoAdditional = nullptr;
    QGroupBox *GroupUnit = nullptr;
    MeterList *ListUnit = nullptr;
    QPushButton *BtnUnit = nullptr;
    QPushButton *BtnReportType = nullptr;
    QGroupBox *GroupCoord = nullptr;
    QLineEdit *EditCoord = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnNew = nullptr;
    QPushButton *BtnCancel = nullptr;
    QCheckBox *CheckClose = nullptr;

private:
    void fillEntries(QComboBox *combo, const QStringList &entries);
    void setNewState();
    TFormCounter *m_counter;
    DialogHooks m_hooks;
    bool m_loading = false;
    bool m_saved = false;
};

} // namespace registrar::accounts
