#pragma once

#include "registrar/accounts/accountstore.h"
#include "registrar/accounts/meterlist.h"

#include <QDialog>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;
class QTreeWidget;

namespace registrar::accounts {

// "Новый счетчик" / "Свойства счетчика": one meter of a point.
class TFormAboutCounter : public QDialog
{
    Q_OBJECT
public:
    explicit TFormAboutCounter(QWidget *parent = nullptr);
    void SetHooks(DialogHooks hooks) { m_hooks = std::move(hooks); }

    // Set by the caller: the meter (0 for a new one) and the point a new
    // meter is linked to in the same step (0: no link).
    int unit_id = 0;
    int link_account = 0;

    // Activation: reads the type offer (once) and the meter.
    void Prepare();
    void ComboTypeChange();
    void TypeRule();
    void OkRule();
    void DoubleCheck();
    // "Ok": false when refused or failed (the dialog stays open).
    bool BtnOkClick();

    // The meter as the link dialog lists it after "Ok".
    Meter Result() const;
    int SelectedPossibility() const;
    int SelectedType() const;
    const QVector<MeterType> &Types() const { return m_types; }

    QLineEdit *EditNumber = nullptr;
    QComboBox *ComboType = nullptr;
    QLineEdit *EditPassword = nullptr;
    QToolButton *BtnShowPassword = nullptr;
    QComboBox *ComboReportType = nullptr;
    QLineEdit *EditPassword_H = nullptr;
    QToolButton *BtnShowPassword_H = nullptr;
    QGroupBox *GroupRfplc = nullptr;
    QSpinBox *SpinGroup = nullptr;
    QSpinBox *SpinAddress = nullptr;
    QTreeWidget *ListDouble = nullptr;
    QWidget *PanelPult = nullptr;
    QLineEdit *EditPult = nullptr;
    QSpinBox *SpinLimit = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;
    QPushButton *BtnReportType = nullptr;

private:
    void fillReportEntries();
    DialogHooks m_hooks;
    QVector<MeterType> m_types;
    bool m_typesRead = false;
};

} // namespace registrar::accounts
