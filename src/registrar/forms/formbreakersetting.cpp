/*
 * Edits the breaker options as six checkable items, with item i matching bit i of an integer mask.
 * The mask is read from the Registrar settings under the BreakerSetting key when the dialog opens.
 * Each change the user makes is written back at once. Decode turns a mask into the captions of its
 * set bits.
 */
#include "registrar/forms/formbreakersetting.h"

#include "platform/settings.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace registrar {

namespace {
const QString Key = QStringLiteral("BreakerSetting");
const QString Program = QStringLiteral("Registrar");
} // namespace

QStringList TFormBreakerSetting::Captions()
{
    return {QStringLiteral("по току (Imax + 5%)"),       QStringLiteral("по напряжению (Uсогл + 15%)"),
            QStringLiteral("по магнитному полю"),        QStringLiteral("ток без напряжения"),
            QStringLiteral("по разбалансу каналов"),     QStringLiteral("по пломбе")};
}

// Each set bit adds its caption followed by ';'. For example, mask 5 gives the current caption,
// then the magnetic-field caption. Bits past the sixth are ignored.
QString TFormBreakerSetting::Decode(int mask)
{
    QString out;
    const QStringList captions = Captions();
    for (int i = 0; i < captions.size(); ++i)
        if (mask & (1 << i))
            out += captions[i] + QLatin1Char(';');
    return out;
}

TFormBreakerSetting::TFormBreakerSetting(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormBreakerSetting"));
    setWindowTitle(QStringLiteral("Опции отключения нагрузки Велт KH.1х, Велт KM.1х"));
    auto *v = new QVBoxLayout(this);
    CheckListBox = new QListWidget(this);
    CheckListBox->setObjectName(QStringLiteral("CheckListBox"));
    for (const QString &c : Captions()) {
        auto *item = new QListWidgetItem(c, CheckListBox);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    v->addWidget(CheckListBox);
    auto *h = new QHBoxLayout;
    h->addStretch();
    BtnExit = new QPushButton(QStringLiteral("Выход"), this);
    BtnExit->setObjectName(QStringLiteral("BtnExit"));
    h->addWidget(BtnExit);
    v->addLayout(h);
    connect(BtnExit, &QPushButton::clicked, this, &QDialog::accept);
    connect(CheckListBox, &QListWidget::itemChanged, this, [this] { itemClicked(); });
    // The stored mask, 0 when absent, is applied through SetMask. Its m_filling guard keeps this
    // initial fill from writing back.
    SetMask(polvane::openSettings(Program)->value(Key, 0).toInt());
    resize(320, 220);
}

int TFormBreakerSetting::Mask() const
{
    int mask = 0;
    for (int i = 0; i < CheckListBox->count(); ++i)
        if (CheckListBox->item(i)->checkState() == Qt::Checked)
            mask |= 1 << i;
    return mask;
}

void TFormBreakerSetting::SetMask(int mask)
{
    // Setting check states fires itemChanged. The flag stops itemClicked from saving while the
    // list is filled in code.
    m_filling = true;
    for (int i = 0; i < CheckListBox->count(); ++i)
        CheckListBox->item(i)->setCheckState(mask & (1 << i) ? Qt::Checked : Qt::Unchecked);
    m_filling = false;
}

void TFormBreakerSetting::itemClicked()
{
    if (m_filling)
        return;
    // Only the low eight bits of the mask are saved.
    polvane::openSettings(Program)->setValue(Key, Mask() & 0xFF);
}

} // namespace registrar
