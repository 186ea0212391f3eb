/*
 * Two dialogs over the key register. TFormCrypto lists the rows from LoadRegister. Its Установить
 * action opens TFormCryptoMode filled from the first selected row, then hands the dialog's level,
 * mode and keys, with all selected rows, to SetMode and reloads. TFormCryptoMode holds each key as
 * bytes in m_eKey or m_aKey and shows it twice, as characters and as hex. Editing either side
 * reparses into the bytes and refreshes the other side, and validate decides whether Ok is
 * enabled. Both dialogs mask key values until Показать is checked.
 */
#include "registrar/keys/formcrypto.h"

#include "common/lists/reportlist.h"
#include "common/vocab/bytes.h"
#include "common/vocab/colors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace registrar {

using namespace keys;

namespace {

// Shifts one palette colour by red and blue deltas, leaving green at 0, through TintColor.
void tint(QWidget *w, QPalette::ColorRole role, int red, int blue)
{
    QPalette p = w->palette();
    p.setColor(role, polvane::TintColor(p.color(role), red, 0, blue));
    w->setPalette(p);
    // Without auto-fill a plain child widget, such as the toolbar in TFormCrypto, would not paint
    // its palette background.
    w->setAutoFillBackground(true);
}

} // namespace

// ---------------------------------------------------------------- TFormCryptoMode

TFormCryptoMode::TFormCryptoMode(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormCryptoMode"));
    setWindowTitle(QStringLiteral("Режим шифрования"));
    auto *layout = new QVBoxLayout(this);
    LabelLevel = new QLabel(this);
    LabelLevel->setObjectName(QStringLiteral("LabelLevel"));
    QFont bold = LabelLevel->font();
    bold.setBold(true);
    LabelLevel->setFont(bold);
    layout->addWidget(LabelLevel);
    ComboMode = new QComboBox(this);
    ComboMode->addItems(ModeNames());
    layout->addWidget(ComboMode);

    // Adds a caption, a character edit and a hex edit for one key, and returns the two edits
    // through the reference parameters.
    const auto keyRow = [&](const QString &caption, QLineEdit *&text, QLineEdit *&hex) {
        layout->addWidget(new QLabel(caption, this));
        text = new QLineEdit(this);
        hex = new QLineEdit(this);
        QPalette p = hex->palette();
        // The hex edit's base is the dialog's Mid colour run through TintColor with zero shifts.
        p.setColor(QPalette::Base, polvane::TintColor(palette().color(QPalette::Mid), 0, 0, 0));
        hex->setPalette(p);
        hex->setPlaceholderText(QStringLiteral("байты в шестнадцатеричном виде"));
        layout->addWidget(text);
        layout->addWidget(hex);
    };
    keyRow(QStringLiteral("Ключ шифрования:"), EditEKey, HexEKey);
    keyRow(QStringLiteral("Ключ аутентификации:"), EditAKey, HexAKey);
    CheckShow = new QCheckBox(QStringLiteral("Показать"), this);
    layout->addWidget(CheckShow);
    LabelProblem = new QLabel(this);
    LabelProblem->setStyleSheet(QStringLiteral("color: #a00000"));
    LabelProblem->setWordWrap(true);
    layout->addWidget(LabelProblem);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    BtnOk = new QPushButton(QStringLiteral("Ok"), this);
    BtnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    layout->addLayout(buttons);
    tint(this, QPalette::Window, -12, -12);
    resize(420, height());

    // Ties each pair of edits to the byte buffer it edits and to the name used in error messages.
    m_fields[0] = {EditEKey, HexEKey, &m_eKey, QStringLiteral("Ключ шифрования"), {}};
    m_fields[1] = {EditAKey, HexAKey, &m_aKey, QStringLiteral("Ключ аутентификации"), {}};
    for (Field &f : m_fields) {
        // The lambdas hold a reference into the member array m_fields, which lives as long as the
        // dialog.
        connect(f.text, &QLineEdit::textEdited, this, [this, &f] { textEdited(f); });
        connect(f.hex, &QLineEdit::textEdited, this, [this, &f] { hexEdited(f); });
    }
    // A key that no longer fits the mode is kept and shown as the problem.
    connect(ComboMode, &QComboBox::currentIndexChanged, this, &TFormCryptoMode::validate);
    connect(CheckShow, &QCheckBox::toggled, this, &TFormCryptoMode::applyShow);
    connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Refills the dialog for a new run. The keys, level and mode are replaced, and old parse errors
// are cleared.
void TFormCryptoMode::Setup(int level, int mode, const QByteArray &eKey, const QByteArray &aKey)
{
    m_level = level;
    LabelLevel->setText(LevelText(level));
    m_eKey = eKey;
    m_aKey = aKey;
    for (Field &f : m_fields)
        f.error.clear();
    // Signals are blocked so validate does not run on half-updated state. applyShow below
    // validates once everything is set.
    ComboMode->blockSignals(true);
    // A stored mode outside the combo's range, e.g. -1, shows as mode 0.
    ComboMode->setCurrentIndex(mode >= 0 && mode < ModeCount ? mode : 0);
    ComboMode->blockSignals(false);
    CheckShow->setChecked(false);
    // Called directly because setChecked(false) emits no toggled when the box is already
    // unchecked.
    applyShow();
}

int TFormCryptoMode::Mode() const
{
    return ComboMode->currentIndex();
}

bool TFormCryptoMode::KeysShown() const
{
    return CheckShow->isChecked();
}

void TFormCryptoMode::textEdited(Field &f)
{
    // If parsing fails, the error is kept for validate and the previous bytes stay unchanged.
    const KeyInput in = KeyFromText(f.text->text(), MaxKeyBytes * 4, f.name);
    f.error = in.error;
    if (in.error.isEmpty())
        *f.bytes = in.bytes;
    // When keys are shown, the hex side mirrors the new bytes, or the old bytes after an error.
    // When hidden, it shows the mask of the stored bytes.
    f.hex->setText(KeysShown() ? polvane::BytesToHex(in.error.isEmpty() ? in.bytes : *f.bytes)
                               : MaskedKey(*f.bytes));
    validate();
}

void TFormCryptoMode::hexEdited(Field &f)
{
    // The hex edit can only be typed into while keys are shown, because showField makes it
    // read-only otherwise.
    const KeyInput in = KeyFromHex(f.hex->text(), MaxKeyBytes * 4, f.name);
    f.error = in.error;
    if (in.error.isEmpty()) {
        *f.bytes = in.bytes;
        // When KeyAsText has no character form for the bytes, the text edit is emptied and shows a
        // placeholder instead.
        const auto text = KeyAsText(in.bytes);
        f.text->setText(text.value_or(QString()));
        f.text->setPlaceholderText(text ? QString() : QStringLiteral("ключ задан байтами"));
    }
    validate();
}

void TFormCryptoMode::showField(Field &f)
{
    const auto text = KeyAsText(*f.bytes);
    f.text->setText(text.value_or(QString()));
    f.text->setPlaceholderText(text ? QString() : QStringLiteral("ключ задан байтами"));
    // When hidden, the characters are echoed as a password.
    f.text->setEchoMode(KeysShown() ? QLineEdit::Normal : QLineEdit::Password);
    f.hex->setReadOnly(!KeysShown());
    f.hex->setText(KeysShown() ? polvane::BytesToHex(*f.bytes) : MaskedKey(*f.bytes));
}

void TFormCryptoMode::applyShow()
{
    for (Field &f : m_fields) {
        // Errors are cleared because each field is redrawn from its stored bytes, which discards
        // any input that failed to parse.
        f.error.clear();
        showField(f);
    }
    validate();
}

void TFormCryptoMode::validate()
{
    m_problem.clear();
    // Without ciphering no key is stored, so none can be wrong.
    for (const Field &f : Mode() == 0 ? QVector<Field>() : QVector<Field>{m_fields[0], m_fields[1]}) {
        // The encryption key is checked before the authentication key. A parse error wins over the
        // length check, and the first problem found stops the loop.
        if (!f.error.isEmpty()) {
            m_problem = f.error;
            break;
        }
        if (f.bytes->size() > KeyLimit(Mode())) {
            m_problem = QStringLiteral("%1 длиннее %2 байт").arg(f.name).arg(KeyLimit(Mode()));
            break;
        }
    }
    LabelProblem->setText(m_problem);
    // Ok stays disabled while a problem exists, and ActionSetExecute checks Problem() again after
    // the dialog closes.
    BtnOk->setEnabled(m_problem.isEmpty());
}

// ---------------------------------------------------------------- TFormCrypto

TFormCrypto::TFormCrypto(polvane::Store &store, Hooks hooks, QWidget *parent)
    : QDialog(parent), m_store(store), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("FormCrypto"));
    setWindowTitle(QStringLiteral("Криптография"));
    auto *layout = new QVBoxLayout(this);
    auto *top = new QWidget(this);
    auto *topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(4, 4, 4, 4);
    BtnSet = new QPushButton(QStringLiteral("Установить"), top);
    CheckShow = new QCheckBox(QStringLiteral("Показать"), top);
    topLayout->addWidget(BtnSet);
    topLayout->addWidget(CheckShow);
    topLayout->addStretch();
    tint(top, QPalette::Window, 0, -6);
    layout->addWidget(top);
    ListCrypto = new polvane::ReportList(this);
    ListCrypto->setObjectName(QStringLiteral("ListCrypto"));
    ListCrypto->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListCrypto->SetColumns({{QStringLiteral("Точка учета"), polvane::SortAddress, 200},
                            {QStringLiteral("ТП"), polvane::SortText, 60},
                            {QStringLiteral("Счетчик"), polvane::SortText, 140},
                            {QStringLiteral("Уровень"), polvane::SortText, 60},
                            {QStringLiteral("Режим"), polvane::SortText, 200},
                            {QStringLiteral("Ключ шифрования"), polvane::SortNone, 120},
                            {QStringLiteral("Ключ аутентиф."), polvane::SortNone, 120}});
    tint(ListCrypto, QPalette::Base, 0, -4);
    layout->addWidget(ListCrypto);
    resize(900, 450);
    // One mode dialog is reused for every Установить, and Setup refreshes it each time.
    FormCryptoMode = new TFormCryptoMode(this);

    connect(ListCrypto, &QTreeWidget::itemSelectionChanged, this,
            [this] { BtnSet->setEnabled(!ListCrypto->selectedItems().isEmpty()); });
    connect(BtnSet, &QPushButton::clicked, this, &TFormCrypto::ActionSetExecute);
    // Toggling Показать refills the whole list with masked or plain keys.
    connect(CheckShow, &QCheckBox::toggled, this, &TFormCrypto::fill);
    Reload();
}

void TFormCrypto::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Keys are masked again each time the dialog is shown. If the box was checked, toggled runs
    // fill.
    CheckShow->setChecked(false);
}

void TFormCrypto::Reload()
{
    QString error;
    const auto rows = LoadRegister(m_store, &error);
    // On a load failure the list is emptied and the store's error is shown through the message
    // hook, if one is set.
    m_rows = rows.value_or(QVector<CryptoRow>());
    if (!rows && m_hooks.message)
        m_hooks.message(this, QStringLiteral("Ошибка"), error);
    // Signals are blocked so that fill runs once below rather than twice.
    CheckShow->blockSignals(true);
    CheckShow->setChecked(false);
    CheckShow->blockSignals(false);
    fill();
}

void TFormCrypto::fill()
{
    const bool shown = CheckShow->isChecked();
    // A shown key appears as characters when KeyAsText allows it, and as hex otherwise.
    const auto keyCell = [shown](const QByteArray &key) {
        if (!shown)
            return MaskedKey(key);
        return KeyAsText(key).value_or(polvane::BytesToHex(key));
    };
    ListCrypto->clear();
    for (int i = 0; i < m_rows.size(); ++i) {
        const CryptoRow &r = m_rows.at(i);
        QTreeWidgetItem *item = ListCrypto->AddRow({r.address, r.station, r.meter, LevelText(r.level), ModeName(r.mode),
                                                    keyCell(r.eKey), keyCell(r.aKey), QString::number(r.unitId)});
        // Stores the index into m_rows, so a list item still maps to its row after SortListView
        // reorders the list.
        item->setData(0, Qt::UserRole, i);
    }
    ListCrypto->SortListView();
    // Nothing is selected after a refill, so Установить starts disabled.
    BtnSet->setEnabled(false);
}

void TFormCrypto::ActionSetExecute()
{
    QVector<keys::Target> targets;
    const CryptoRow *first = nullptr;
    // Rows in list order: the first selected row gives the dialog's level.
    for (int i = 0; i < ListCrypto->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = ListCrypto->topLevelItem(i);
        if (!item->isSelected())
            continue;
        // The index comes from the UserRole data set in fill.
        const CryptoRow &r = m_rows.at(item->data(0, Qt::UserRole).toInt());
        if (!first)
            first = &r;
        // Rows of every level are collected. SetMode itself skips rows whose level differs from
        // the dialog's, unless the mode is 0.
        targets.push_back({r.unitId, r.level});
    }
    if (!first)
        return;
    FormCryptoMode->Setup(first->level, first->mode, first->eKey, first->aKey);
    // The exec hook, when set, replaces the modal run, for example to answer the dialog without
    // showing it.
    const int result = m_hooks.exec ? m_hooks.exec(FormCryptoMode) : FormCryptoMode->exec();
    if (result != QDialog::Accepted || !FormCryptoMode->Problem().isEmpty())
        return;
    QString error;
    if (!SetMode(m_store, targets, FormCryptoMode->Level(), FormCryptoMode->Mode(), FormCryptoMode->EKey(),
                 FormCryptoMode->AKey(), &error)
        && m_hooks.message)
        m_hooks.message(this, QStringLiteral("Ошибка"), error);
    // Reloads after success or failure, so the list shows what is actually stored.
    Reload();
}

} // namespace registrar
