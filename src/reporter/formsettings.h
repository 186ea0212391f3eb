#pragma once

#include "reporter/reports/metering.h"
#include "reporter/reports/reports.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QSettings;
class QSpinBox;

namespace reporter {

// "Настройка отчета \"Показания\"": created at start, reads its values then,
// writes them when destroyed.
class TFormMeteringSetting : public QDialog
{
    Q_OBJECT
public:
    explicit TFormMeteringSetting(QWidget *parent = nullptr);
    ~TFormMeteringSetting() override;

    MeteringOptions Options() const;
    void Read(QSettings &settings);
    void Write(QSettings &settings) const;

    QCheckBox *CheckAccount, *CheckTenant, *CheckTp, *CheckPrim1, *CheckPrim2;
    QComboBox *ComboLastMetering, *ComboMetering, *ComboCounter, *ComboTariff;
    QSpinBox *SpinPrecision;
};

// "Настройка отчета \"Нетариф. и электропараметры\"".
class TFormParamSetting : public QDialog
{
    Q_OBJECT
public:
    explicit TFormParamSetting(QWidget *parent = nullptr);
    ~TFormParamSetting() override;

    ParamOptions Options() const;
    void Read(QSettings &settings);
    void Write(QSettings &settings) const;

    QComboBox *ComboLastMetering, *ComboMetering, *ComboCounter;
    QSpinBox *SpinPrecision;
};

// "О программе".
class TFormAbout : public QDialog
{
    Q_OBJECT
public:
    explicit TFormAbout(QWidget *parent = nullptr);
};

// An integer setting when present and in min..max, else the default.
int SettingInRange(const QSettings &settings, const QString &name, int min, int max, int fallback);

} // namespace reporter
