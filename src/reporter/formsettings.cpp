#include "reporter/formsettings.h"
#include "polvane_version.h"

#include "common/vocab/colors.h"
#include "platform/settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

namespace reporter {

int SettingInRange(const QSettings &settings, const QString &name, int min, int max, int fallback)
{
    if (!settings.contains(name))
        return fallback;
    bool ok = false;
    const int v = settings.value(name).toInt(&ok);
    return ok && v >= min && v <= max ? v : fallback;
}

namespace {

QGroupBox *tintedGroup(const QString &title, int pct, QWidget *parent)
{
    auto *box = new QGroupBox(title, parent);
    box->setAutoFillBackground(true);
    QPalette p = box->palette();
    const QColor face = QApplication::palette().color(QPalette::Button);
    p.setColor(QPalette::Window, polvane::TintColor(face, -pct, -pct, -pct));
    box->setPalette(p);
    return box;
}

QComboBox *combo(const QStringList &items, QWidget *parent)
{
    auto *c = new QComboBox(parent);
    c->addItems(items);
    return c;
}

void closeButton(QDialog *dialog, QVBoxLayout *layout)
{
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    layout->addWidget(buttons);
}

const QStringList kLast{QStringLiteral("все показания за период"), QStringLiteral("последние показания")};
const QStringList kFormat{QStringLiteral("Фиксированный формат"), QStringLiteral("Разрядность индикатора")};
const QStringList kCounter{QStringLiteral("Отображать номер и тип счетчика"),
                           QStringLiteral("Отображать только номер счетчика")};

QGroupBox *outputGroup(QWidget *parent, QComboBox **last, QComboBox **format, QSpinBox **precision)
{
    QGroupBox *output = tintedGroup(QStringLiteral(" Вывод показаний "), 8, parent);
    auto *ol = new QFormLayout(output);
    *last = combo(kLast, output);
    *format = combo(kFormat, output);
    *precision = new QSpinBox(output);
    (*precision)->setRange(0, 4);
    (*precision)->setValue(2);
    ol->addRow(*last);
    ol->addRow(*format);
    ol->addRow(QStringLiteral("знаков после запятой"), *precision);
    return output;
}

} // namespace

TFormMeteringSetting::TFormMeteringSetting(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Настройка отчета \"Показания\""));
    auto *layout = new QVBoxLayout(this);
    QGroupBox *fields = tintedGroup(QStringLiteral(" Дополнительные отображаемые поля "), 12, this);
    auto *fl = new QVBoxLayout(fields);
    CheckAccount = new QCheckBox(QStringLiteral("Лицевой счет"), fields);
    CheckTenant = new QCheckBox(QStringLiteral("Абонент"), fields);
    CheckTp = new QCheckBox(QStringLiteral("ТП"), fields);
    CheckPrim1 = new QCheckBox(QStringLiteral("Примечание 1"), fields);
    CheckPrim2 = new QCheckBox(QStringLiteral("Примечание 2"), fields);
    for (QCheckBox *b : {CheckAccount, CheckTenant, CheckTp, CheckPrim1, CheckPrim2})
        fl->addWidget(b);
    QGroupBox *output = outputGroup(this, &ComboLastMetering, &ComboMetering, &SpinPrecision);
    QGroupBox *other = tintedGroup(QStringLiteral(" Прочее "), 4, this);
    auto *pl = new QVBoxLayout(other);
    ComboCounter = combo(kCounter, other);
    ComboTariff = combo({QStringLiteral("Цифровые значения тарифов"), QStringLiteral("1 - день, 2 - ночь"),
                         QStringLiteral("1 - ночь, 2 - день"), QString()},
                        other);
    pl->addWidget(ComboCounter);
    pl->addWidget(ComboTariff);
    layout->addWidget(fields);
    layout->addWidget(output);
    layout->addWidget(other);
    closeButton(this, layout);
    // The decimals apply only to the fixed format.
    const auto showPrecision = [this] {
        SpinPrecision->setVisible(ComboMetering->currentIndex() == 0);
        if (auto *label = qobject_cast<QFormLayout *>(SpinPrecision->parentWidget()->layout())->labelForField(SpinPrecision))
            label->setVisible(ComboMetering->currentIndex() == 0);
    };
    connect(ComboMetering, &QComboBox::currentIndexChanged, this, showPrecision);
    showPrecision();
    auto settings = polvane::openSettings(QStringLiteral("Reporter"));
    Read(*settings);
}

TFormMeteringSetting::~TFormMeteringSetting()
{
    auto settings = polvane::openSettings(QStringLiteral("Reporter"));
    Write(*settings);
}

MeteringOptions TFormMeteringSetting::Options() const
{
    MeteringOptions o;
    o.account = CheckAccount->isChecked();
    o.tenant = CheckTenant->isChecked();
    o.tp = CheckTp->isChecked();
    o.prim1 = CheckPrim1->isChecked();
    o.prim2 = CheckPrim2->isChecked();
    o.lastMetering = ComboLastMetering->currentIndex();
    o.precision = ComboMetering->currentIndex();
    o.fraq = SpinPrecision->value();
    o.nameCounter = ComboCounter->currentIndex();
    o.tariff = ComboTariff->currentIndex();
    return o;
}

void TFormMeteringSetting::SetOptions(const MeteringOptions &o)
{
    CheckAccount->setChecked(o.account);
    CheckTenant->setChecked(o.tenant);
    CheckTp->setChecked(o.tp);
    CheckPrim1->setChecked(o.prim1);
    CheckPrim2->setChecked(o.prim2);
    ComboLastMetering->setCurrentIndex(o.lastMetering);
    ComboMetering->setCurrentIndex(o.precision);
    SpinPrecision->setValue(o.fraq);
    ComboCounter->setCurrentIndex(o.nameCounter);
    ComboTariff->setCurrentIndex(o.tariff);
}

void TFormMeteringSetting::Read(QSettings &s)
{
    MeteringOptions o;
    o.account = SettingInRange(s, QStringLiteral("Account"), 0, 1, 0);
    o.tenant = SettingInRange(s, QStringLiteral("Tenant"), 0, 1, 0);
    o.tp = SettingInRange(s, QStringLiteral("Tp"), 0, 1, 0);
    o.prim1 = SettingInRange(s, QStringLiteral("Prim_1"), 0, 1, 0);
    o.prim2 = SettingInRange(s, QStringLiteral("Prim_2"), 0, 1, 0);
    o.lastMetering = SettingInRange(s, QStringLiteral("LastMetering"), 0, 1, 0);
    o.precision = SettingInRange(s, QStringLiteral("Precision"), 0, 1, 0);
    o.fraq = SettingInRange(s, QStringLiteral("Fraq"), 0, 4, 2);
    o.nameCounter = SettingInRange(s, QStringLiteral("NameCounter"), 0, 1, 0);
    o.tariff = SettingInRange(s, QStringLiteral("Tariff"), 0, 3, 0);
    SetOptions(o);
}

void TFormMeteringSetting::Write(QSettings &s) const
{
    const MeteringOptions o = Options();
    s.setValue(QStringLiteral("Account"), int(o.account));
    s.setValue(QStringLiteral("Tenant"), int(o.tenant));
    s.setValue(QStringLiteral("Tp"), int(o.tp));
    s.setValue(QStringLiteral("Prim_1"), int(o.prim1));
    s.setValue(QStringLiteral("Prim_2"), int(o.prim2));
    s.setValue(QStringLiteral("LastMetering"), o.lastMetering);
    s.setValue(QStringLiteral("Precision"), o.precision);
    s.setValue(QStringLiteral("Fraq"), o.fraq);
    s.setValue(QStringLiteral("NameCounter"), o.nameCounter);
    s.setValue(QStringLiteral("Tariff"), o.tariff);
}

TFormParamSetting::TFormParamSetting(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Настройка отчета \"Нетариф. и электропараметры\""));
    auto *layout = new QVBoxLayout(this);
    QGroupBox *output = outputGroup(this, &ComboLastMetering, &ComboMetering, &SpinPrecision);
    ComboMetering->setEnabled(false);
    QGroupBox *other = tintedGroup(QStringLiteral(" Прочее "), 4, this);
    auto *pl = new QVBoxLayout(other);
    ComboCounter = combo(kCounter, other);
    pl->addWidget(ComboCounter);
    layout->addWidget(output);
    layout->addWidget(other);
    closeButton(this, layout);
    auto settings = polvane::openSettings(QStringLiteral("Reporter"));
    Read(*settings);
}

TFormParamSetting::~TFormParamSetting()
{
    auto settings = polvane::openSettings(QStringLiteral("Reporter"));
    Write(*settings);
}

ParamOptions TFormParamSetting::Options() const
{
    return {ComboLastMetering->currentIndex(), SpinPrecision->value(), ComboCounter->currentIndex()};
}

void TFormParamSetting::Read(QSettings &s)
{
    ComboLastMetering->setCurrentIndex(SettingInRange(s, QStringLiteral("LastMeteringP"), 0, 1, 0));
    ComboMetering->setCurrentIndex(SettingInRange(s, QStringLiteral("PrecisionP"), 0, 1, 0));
    SpinPrecision->setValue(SettingInRange(s, QStringLiteral("FraqP"), 0, 4, 2));
    ComboCounter->setCurrentIndex(SettingInRange(s, QStringLiteral("NameCounterP"), 0, 1, 0));
}

void TFormParamSetting::Write(QSettings &s) const
{
    s.setValue(QStringLiteral("LastMeteringP"), ComboLastMetering->currentIndex());
    s.setValue(QStringLiteral("PrecisionP"), ComboMetering->currentIndex());
    s.setValue(QStringLiteral("FraqP"), SpinPrecision->value());
    s.setValue(QStringLiteral("NameCounterP"), ComboCounter->currentIndex());
}

TFormAbout::TFormAbout(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("О программе"));
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(QStringLiteral("<b>Polvane</b><br>Отчеты по данным учета электроэнергии<br>Версия " POLVANE_VERSION), this);
    layout->addWidget(text);
    closeButton(this, layout);
}

} // namespace reporter
