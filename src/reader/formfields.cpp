/*
 * Builds a dialog of checkboxes that choose the optional columns of the point lists. Three boxes
 * are fixed: they are checked and disabled. The other four are loaded from Reader's settings when
 * the dialog is constructed. Each time the dialog is shown it records the current choices; Cancel
 * puts those back, and OK writes the boxes to the settings. Chosen and SetChosen convert between
 * the four boxes and a Choice.
 */
#include "reader/formfields.h"

#include "platform/settings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QVBoxLayout>

namespace reader {

TFormFields::TFormFields(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormFields"));
    setWindowTitle(QStringLiteral("Отображаемые поля"));
    auto *layout = new QVBoxLayout(this);
    auto *group = new QGroupBox(this);
    auto *boxes = new QVBoxLayout(group);
    // Each box is parented to the group, and the box is returned so the constructor can store it
    // in its public pointer.
    const auto add = [&](const QString &caption, bool fixed) {
        auto *box = new QCheckBox(caption, group);
        if (fixed) {
            // Always shown: the lists need them.
            box->setChecked(true);
            box->setEnabled(false);
        }
        boxes->addWidget(box);
        return box;
    };
    CheckPlace = add(QStringLiteral("Точка учета"), true);
    CheckMeter = add(QStringLiteral("Счетчик"), true);
    CheckRfplc = add(QStringLiteral("RFPLC (только радиомодем)"), true);
    CheckP1 = add(QStringLiteral("Примечание 1"), false);
    CheckP2 = add(QStringLiteral("Примечание 2"), false);
    CheckAc = add(QStringLiteral("Лицевой счет"), false);
    CheckTe = add(QStringLiteral("Квартиросъёмщик"), false);
    layout->addWidget(group);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &TFormFields::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TFormFields::reject);
    layout->addWidget(buttons);
    // This must come after every box is created, because reading a setting dereferences the box
    // pointers.
    LoadSettings();
}

TFormFields::Choice TFormFields::Chosen() const
{
    // The values follow Choice's field order: prim1, prim2, account, tenant.
    return {CheckP1->isChecked(), CheckP2->isChecked(), CheckAc->isChecked(), CheckTe->isChecked()};
}

void TFormFields::SetChosen(const Choice &choice)
{
    CheckP1->setChecked(choice.prim1);
    CheckP2->setChecked(choice.prim2);
    CheckAc->setChecked(choice.account);
    CheckTe->setChecked(choice.tenant);
}

void TFormFields::LoadSettings()
{
    const auto settings = polvane::openSettings(QStringLiteral("Reader"));
    const auto read = [&](const char *name, QCheckBox *box) {
        // A setting that is missing or unreadable leaves its box unchecked, as it was constructed.
        if (const auto v = polvane::ReadBoolSetting(*settings, QLatin1String(name)))
            box->setChecked(*v);
    };
    read("Ch_P1", CheckP1);
    read("Ch_P2", CheckP2);
    read("Ch_Ac", CheckAc);
    read("Ch_Te", CheckTe);
}

void TFormFields::SaveSettings() const
{
    const auto settings = polvane::openSettings(QStringLiteral("Reader"));
    // Booleans are kept as 0/1, as every program of the suite reads them.
    settings->setValue(QStringLiteral("Ch_P1"), int(CheckP1->isChecked()));
    settings->setValue(QStringLiteral("Ch_P2"), int(CheckP2->isChecked()));
    settings->setValue(QStringLiteral("Ch_Ac"), int(CheckAc->isChecked()));
    settings->setValue(QStringLiteral("Ch_Te"), int(CheckTe->isChecked()));
}

void TFormFields::showEvent(QShowEvent *event)
{
    // The snapshot is taken at every show, not at construction, so Cancel returns to what was on
    // screen when this opening began.
    m_shown = Chosen();
    QDialog::showEvent(event);
}

void TFormFields::reject()
{
    // The choices are restored before the dialog closes, so a later Chosen() reads the state from
    // before the dialog opened.
    SetChosen(m_shown);
    QDialog::reject();
}

void TFormFields::accept()
{
    // Only OK writes to the settings. The fixed boxes are never stored.
    SaveSettings();
    QDialog::accept();
}

} // namespace reader
