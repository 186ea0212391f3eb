/*
 * Builds the option dialogs for the metering report and the parameter report, plus the About box,
 * and keeps the option choices in the "Reporter" settings. Each option dialog lists its stored
 * widgets once as a SettingFields list built by fieldsOf. readFields loads that list with range
 * checks at the end of the constructor, and writeFields stores it from the destructor, so choices
 * carry over between runs. Options() copies the current widget state into a plain struct that the
 * report code captures before a run. Shared helpers build the tinted group boxes, the combo boxes
 * and the Ok button used by all three dialogs.
 */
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

#include <vector>

namespace reporter {

// A missing key, a value that isn't an integer, or a value outside min..max all give fallback. For
// example, "Fraq" stored as 7 with range 0..4 reads back as 2.
int SettingInRange(const QSettings &settings, const QString &name, int min, int max, int fallback)
{
    if (!settings.contains(name))
        return fallback;
    bool ok = false;
    const int v = settings.value(name).toInt(&ok);
    return ok && v >= min && v <= max ? v : fallback;
}

namespace {

// Gives the box a background from the application's button color, passed to TintColor with -pct
// for all three components. Each dialog group gets its own shade from its pct: 12, 8 or 4.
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
    // The Ok button only accepts the dialog. Settings are saved by the destructors, not here.
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    layout->addWidget(buttons);
}

// One setting of a dialog: its name, range and default, and the check box,
// choice or number that shows it. A dialog lists its settings once; reading
// and writing go over the list.
struct SettingField
{
    const char *name;
    int min, max, fallback;
    QWidget *widget;
};

using SettingFields = std::vector<SettingField>;

// Every value is forced into its field's range before it reaches the widget. A check box is
// checked for any nonzero value, a combo takes the value as its index, and a spin box takes it as
// its value; widgets of any other type are skipped. The ranges must fit the widgets, as with
// Tariff's 0..3 for its four choices.
void readFields(const QSettings &s, const SettingFields &fields)
{
    for (const SettingField &f : fields) {
        const int v = SettingInRange(s, QString::fromLatin1(f.name), f.min, f.max, f.fallback);
        if (auto *check = qobject_cast<QCheckBox *>(f.widget))
            check->setChecked(v != 0);
        else if (auto *choice = qobject_cast<QComboBox *>(f.widget))
            choice->setCurrentIndex(v);
        else if (auto *number = qobject_cast<QSpinBox *>(f.widget))
            number->setValue(v);
    }
}

void writeFields(QSettings &s, const SettingFields &fields)
{
    for (const SettingField &f : fields) {
        // A widget of none of the three types is stored as 0.
        int v = 0;
        if (auto *check = qobject_cast<QCheckBox *>(f.widget))
            v = int(check->isChecked());
        else if (auto *choice = qobject_cast<QComboBox *>(f.widget))
            v = choice->currentIndex();
        else if (auto *number = qobject_cast<QSpinBox *>(f.widget))
            v = number->value();
        s.setValue(QString::fromLatin1(f.name), v);
    }
}

const QStringList kLast{QStringLiteral("все показания за период"), QStringLiteral("последние показания")};
const QStringList kFormat{QStringLiteral("Фиксированный формат"), QStringLiteral("Разрядность индикатора")};
const QStringList kCounter{QStringLiteral("Отображать номер и тип счетчика"),
                           QStringLiteral("Отображать только номер счетчика")};

// Fills the three out-parameters with the widgets it creates. The spin range 0..4 and default 2
// match the "Fraq" and "FraqP" fields' range and fallback.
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
    // Runs once now for the starting index. Read comes after the connect, so a stored format
    // loaded there also updates the visibility.
    showPrecision();
    auto settings = polvane::openSettings(QStringLiteral("Reporter"));
    Read(*settings);
}

TFormMeteringSetting::~TFormMeteringSetting()
{
    auto settings = polvane::openSettings(QStringLiteral("Reporter"));
    // Choices are written whenever the dialog is destroyed, whether or not Ok was pressed.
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
    // precision takes the format combo's index, while fraq takes the number of decimals from the
    // spin box.
    o.precision = ComboMetering->currentIndex();
    o.fraq = SpinPrecision->value();
    o.nameCounter = ComboCounter->currentIndex();
    o.tariff = ComboTariff->currentIndex();
    return o;
}

namespace {

SettingFields fieldsOf(const TFormMeteringSetting &d)
{
    // Tariff allows 0..3 because its combo has four items, the last one empty. The other combos
    // and all check boxes are 0..1.
    return {{"Account", 0, 1, 0, d.CheckAccount},         {"Tenant", 0, 1, 0, d.CheckTenant},
            {"Tp", 0, 1, 0, d.CheckTp},                   {"Prim_1", 0, 1, 0, d.CheckPrim1},
            {"Prim_2", 0, 1, 0, d.CheckPrim2},            {"LastMetering", 0, 1, 0, d.ComboLastMetering},
            {"Precision", 0, 1, 0, d.ComboMetering},      {"Fraq", 0, 4, 2, d.SpinPrecision},
            {"NameCounter", 0, 1, 0, d.ComboCounter},     {"Tariff", 0, 3, 0, d.ComboTariff}};
}

SettingFields fieldsOf(const TFormParamSetting &d)
{
    // The parameter dialog uses its own keys ending in P, so its choices never overwrite the
    // metering dialog's.
    return {{"LastMeteringP", 0, 1, 0, d.ComboLastMetering}, {"PrecisionP", 0, 1, 0, d.ComboMetering},
            {"FraqP", 0, 4, 2, d.SpinPrecision},             {"NameCounterP", 0, 1, 0, d.ComboCounter}};
}

} // namespace

void TFormMeteringSetting::Read(QSettings &s)
{
    readFields(s, fieldsOf(*this));
}

void TFormMeteringSetting::Write(QSettings &s) const
{
    writeFields(s, fieldsOf(*this));
}

TFormParamSetting::TFormParamSetting(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Настройка отчета \"Нетариф. и электропараметры\""));
    auto *layout = new QVBoxLayout(this);
    QGroupBox *output = outputGroup(this, &ComboLastMetering, &ComboMetering, &SpinPrecision);
    // The format combo is shown but locked, and Options leaves its index out. The decimals are
    // still passed, since the precision row stays visible here.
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
    readFields(s, fieldsOf(*this));
}

void TFormParamSetting::Write(QSettings &s) const
{
    writeFields(s, fieldsOf(*this));
}

TFormAbout::TFormAbout(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("О программе"));
    auto *layout = new QVBoxLayout(this);
    // POLVANE_VERSION is joined to the neighbouring literal at compile time, so it must expand to
    // a string literal.
    auto *text = new QLabel(QStringLiteral("<b>Polvane</b><br>Отчеты по данным учета электроэнергии<br>Версия " POLVANE_VERSION), this);
    layout->addWidget(text);
    closeButton(this, layout);
}

} // namespace reporter
