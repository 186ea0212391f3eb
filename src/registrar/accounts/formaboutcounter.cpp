/*
 * Builds and runs the meter dialog, which edits one meter and writes it through SaveMeter. The
 * constructor lays out the widgets and connects every edit to OkRule; the group and address spins
 * also run DoubleCheck. Prepare has to run before each showing: it reads the type offer into
 * m_types until one read succeeds, then loads the meter for unit_id > 0 or resets the fields for a
 * new one, and ends by applying TypeRule, refreshing the duplicate list and disabling Ok. Combo
 * row i stands for m_types[i], which SelectedType and SelectedPossibility rely on. BtnOkClick
 * packs the fields into a Unit, and on Saved the dialog keeps the returned unit_id and accepts.
 */
#include "registrar/accounts/formaboutcounter.h"

#include "registrar/accounts/reporttypes.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace registrar::accounts {

namespace {

// A password field with its show button; hidden again at each opening.
QToolButton *passwordField(QLineEdit *edit, QWidget *parent)
{
    // The field starts masked. The checkable button switches between normal and password echo, and
    // unchecking it, as Prepare does, masks the field again.
    edit->setEchoMode(QLineEdit::Password);
    auto *button = new QToolButton(parent);
    button->setText(QStringLiteral("Показать"));
    button->setToolTip(QStringLiteral("Показать пароль"));
    button->setCheckable(true);
    // The edit is the connection's context object, so the connection ends when the edit is
    // destroyed.
    QObject::connect(button, &QToolButton::toggled, edit, [edit](bool shown) {
        edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    return button;
}

// Puts the edit (stretch 1) and its button in one zero-margin row, so that a single form row can
// hold both. The form layout takes ownership of the returned widget when it is added.
QWidget *withButton(QLineEdit *edit, QToolButton *button)
{
    auto *w = new QWidget;
    auto *h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(edit, 1);
    h->addWidget(button);
    return w;
}

} // namespace

TFormAboutCounter::TFormAboutCounter(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormAboutCounter"));
    setWindowTitle(QStringLiteral("Новый счетчик"));
    auto *v = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    EditNumber = new QLineEdit(this);
    EditNumber->setObjectName(QStringLiteral("EditNumber"));
    // Ten characters keep any digit string within qint64. OkRule still checks that the text parses
    // and is at least 1.
    EditNumber->setMaxLength(10);
    ComboType = new QComboBox(this);
    ComboType->setObjectName(QStringLiteral("ComboType"));
    EditPassword = new QLineEdit(this);
    EditPassword->setObjectName(QStringLiteral("EditPassword"));
    EditPassword->setMaxLength(PasswordLength);
    BtnShowPassword = passwordField(EditPassword, this);
    ComboReportType = new QComboBox(this);
    ComboReportType->setObjectName(QStringLiteral("ComboReportType"));
    // Editable, so a report name can be picked from the entries that fillReportEntries supplies or
    // typed in freely. BtnOkClick stores the combo's current text.
    ComboReportType->setEditable(true);
    ComboReportType->lineEdit()->setMaxLength(50);
    EditPassword_H = new QLineEdit(this);
    EditPassword_H->setObjectName(QStringLiteral("EditPassword_H"));
    EditPassword_H->setMaxLength(PasswordHlsLength);
    BtnShowPassword_H = passwordField(EditPassword_H, this);
    form->addRow(QStringLiteral("Номер:"), EditNumber);
    form->addRow(QStringLiteral("Тип:"), ComboType);
    form->addRow(QStringLiteral("Пароль:"), withButton(EditPassword, BtnShowPassword));
    form->addRow(QStringLiteral("Тип для отчетов:"), ComboReportType);
    form->addRow(QStringLiteral("Пароль HLS:"), withButton(EditPassword_H, BtnShowPassword_H));
    v->addLayout(form);

    GroupRfplc = new QGroupBox(QStringLiteral(" Параметры RFPLC-сети "), this);
    GroupRfplc->setObjectName(QStringLiteral("GroupRfplc"));
    auto *g = new QVBoxLayout(GroupRfplc);
    auto *spins = new QHBoxLayout;
    SpinGroup = new QSpinBox(GroupRfplc);
    SpinGroup->setObjectName(QStringLiteral("SpinGroup"));
    SpinGroup->setRange(0, 255);
    SpinAddress = new QSpinBox(GroupRfplc);
    SpinAddress->setObjectName(QStringLiteral("SpinAddress"));
    SpinAddress->setRange(0, 255);
    spins->addWidget(new QLabel(QStringLiteral("Группа:")));
    spins->addWidget(SpinGroup);
    spins->addWidget(new QLabel(QStringLiteral("Адрес:")));
    spins->addWidget(SpinAddress);
    spins->addStretch(1);
    g->addLayout(spins);
    ListDouble = new QTreeWidget(GroupRfplc);
    ListDouble->setObjectName(QStringLiteral("ListDouble"));
    ListDouble->setHeaderLabels({QStringLiteral("Адрес"), QStringLiteral("Счетчик"), QStringLiteral("Группа"),
                                 QStringLiteral("Адрес"), QStringLiteral("ТП")});
    ListDouble->setRootIsDecorated(false);
    ListDouble->setMinimumHeight(80);
    QPalette red = ListDouble->palette();
    red.setColor(QPalette::Text, Qt::red);
    ListDouble->setPalette(red);
    g->addWidget(ListDouble);
    v->addWidget(GroupRfplc);

    PanelPult = new QWidget(this);
    PanelPult->setObjectName(QStringLiteral("PanelPult"));
    auto *pult = new QHBoxLayout(PanelPult);
    pult->setContentsMargins(0, 0, 0, 0);
    EditPult = new QLineEdit(PanelPult);
    EditPult->setObjectName(QStringLiteral("EditPult"));
    EditPult->setMaxLength(10);
    SpinLimit = new QSpinBox(PanelPult);
    SpinLimit->setObjectName(QStringLiteral("SpinLimit"));
    // Limits run from 1 to 65535. Prepare also shows 65535 when the meter has no positive limit
    // stored.
    SpinLimit->setRange(1, 65535);
    SpinLimit->setValue(65535);
    pult->addWidget(new QLabel(QStringLiteral("№ ДД:")));
    pult->addWidget(EditPult);
    pult->addWidget(new QLabel(QStringLiteral("Лимит мощности")));
    pult->addWidget(SpinLimit);
    pult->addWidget(new QLabel(QStringLiteral("Вт")));
    v->addWidget(PanelPult);

    auto *buttons = new QHBoxLayout;
    BtnOk = new QPushButton(QStringLiteral("Ok"), this);
    BtnOk->setObjectName(QStringLiteral("BtnOk"));
    BtnOk->setDefault(true);
    BtnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    BtnReportType = new QPushButton(QStringLiteral("Таблица типов"), this);
    buttons->addWidget(BtnReportType);
    buttons->addStretch(1);
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    v->addLayout(buttons);

    Tint(this, 8);
    Tint(GroupRfplc, 5);

    // activated fires only when the user chooses an item, so the index changes that Prepare makes
    // itself do not refill the report entries through this slot.
    connect(ComboType, qOverload<int>(&QComboBox::activated), this, &TFormAboutCounter::ComboTypeChange);
    for (QLineEdit *e : {EditNumber, EditPassword, EditPassword_H, EditPult})
        connect(e, &QLineEdit::textChanged, this, &TFormAboutCounter::OkRule);
    connect(ComboReportType, &QComboBox::editTextChanged, this, &TFormAboutCounter::OkRule);
    connect(SpinLimit, qOverload<int>(&QSpinBox::valueChanged), this, &TFormAboutCounter::OkRule);
    // Prepare blocks these signals while it loads group and address, and then calls DoubleCheck
    // once itself.
    for (QSpinBox *s : {SpinGroup, SpinAddress})
        connect(s, qOverload<int>(&QSpinBox::valueChanged), this, [this] {
            OkRule();
            DoubleCheck();
        });
    // The dialog closes only when the save went through. A refusal or a failure keeps it open with
    // the values already entered.
    connect(BtnOk, &QPushButton::clicked, this, [this] {
        if (BtnOkClick())
            accept();
    });
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(BtnReportType, &QPushButton::clicked, this, [this] {
        if (m_hooks.showReportTypes)
            m_hooks.showReportTypes(this);
    });
}

// Rows are added in m_types order, so the current index picks the type. Index -1, or an index past
// m_types, gives 0.
int TFormAboutCounter::SelectedType() const
{
    const int i = ComboType->currentIndex();
    return i >= 0 && i < m_types.size() ? m_types[i].type_id : 0;
}

// Returns 0 when no type is selected. Having no bits set makes TypeRule hide both the RFPLC part
// and the remote-control part.
int TFormAboutCounter::SelectedPossibility() const
{
    const int i = ComboType->currentIndex();
    return i >= 0 && i < m_types.size() ? m_types[i].possibility : 0;
}

void TFormAboutCounter::Prepare()
{
    // Without a store nothing is read, and the fields keep their earlier contents.
    polvane::Store *store = m_hooks.store();
    if (!store)
        return;
    // m_typesRead stays false after a failed read, so the next Prepare tries again. An empty offer
    // leaves no type selected, which keeps Ok disabled.
    if (!m_typesRead) {
        bool ok = false;
        m_types = TypeOffer(*store, &ok);
        m_typesRead = ok;
        ComboType->clear();
        for (const MeterType &t : std::as_const(m_types))
            ComboType->addItem(t.name, t.type_id);
        ComboType->setCurrentIndex(m_types.isEmpty() ? -1 : 0);
        if (!ok)
            m_hooks.message(this, QStringLiteral("Ошибка"), store->lastError());
    }
    // Passwords are hidden at each opening.
    BtnShowPassword->setChecked(false);
    BtnShowPassword_H->setChecked(false);
    // The blockers last until Prepare returns. Setting group and address therefore triggers
    // neither OkRule nor a separate duplicate query for each value.
    QSignalBlocker blockGroup(SpinGroup), blockAddress(SpinAddress);
    if (unit_id > 0) {
        setWindowTitle(QStringLiteral("Свойства счетчика"));
        bool ok = false;
        const auto u = ReadUnit(*store, unit_id, &ok);
        if (!ok)
            m_hooks.message(this, QStringLiteral("Ошибка"), store->lastError());
        if (u) {
            EditNumber->setText(QString::number(u->number));
            EditPassword->setText(u->passw);
            EditPassword_H->setText(u->passw_h);
            // Looks up the combo row of the meter's type; the last match wins. A type outside the
            // offer leaves nothing selected, so TypeRule hides the type-specific parts.
            int index = -1;
            for (int i = 0; i < m_types.size(); ++i)
                if (m_types[i].type_id == u->type_id)
                    index = i;
            ComboType->setCurrentIndex(index);
            if (index >= 0) {
                // Group and address are loaded only for types that have the RFPLC bit.
                if (SelectedPossibility() & BitRfplc) {
                    SpinGroup->setValue(u->group);
                    SpinAddress->setValue(u->address);
                }
                fillReportEntries();
            }
            // This runs after fillReportEntries, which puts the previous text back, so the stored
            // name wins even when it is not one of the entries.
            ComboReportType->setEditText(u->report_name);
            // A missing or non-positive value shows as an empty field or as 65535. For example, a
            // pult of 0 gives an empty field.
            EditPult->setText(u->pult && *u->pult > 0 ? QString::number(*u->pult) : QString());
            SpinLimit->setValue(u->limit && *u->limit > 0 ? *u->limit : 65535);
        }
        // A stored meter's number and type are fixed; only a new meter can choose them.
        EditNumber->setEnabled(false);
        ComboType->setEnabled(false);
    } else {
        setWindowTitle(QStringLiteral("Новый счетчик"));
        EditNumber->setEnabled(true);
        ComboType->setEnabled(true);
        EditPult->clear();
        // A new meter keeps the type chosen at the previous opening. The report entries are filled
        // only the first time, while the combo is still empty.
        if (ComboType->currentIndex() >= 0 && ComboReportType->count() == 0)
            fillReportEntries();
    }
    TypeRule();
    DoubleCheck();
    // Ok starts disabled even when the loaded values are valid. The first edit that passes OkRule
    // enables it.
    BtnOk->setEnabled(false);
}

void TFormAboutCounter::fillReportEntries()
{
    // Clearing the combo would lose the typed text, so the text is saved here and restored
    // afterwards. The entries are the shared table's names for the type, followed by names used by
    // other meters of that type, without repeats. For example, table {A, B} and used {B, C} give
    // {A, B, C}.
    const QString text = ComboReportType->currentText();
    ComboReportType->clear();
    const int type = SelectedType();
    QStringList entries = ReportTypeTable::Shared().ReportType(type);
    if (polvane::Store *store = m_hooks.store()) {
        for (const QString &name : UsedReportNames(*store, type))
            if (!entries.contains(name))
                entries << name;
    }
    ComboReportType->addItems(entries);
    ComboReportType->setEditText(text);
}

void TFormAboutCounter::ComboTypeChange()
{
    fillReportEntries();
    // When only one entry exists, it is selected directly.
    if (ComboReportType->count() == 1)
        ComboReportType->setCurrentIndex(0);
    TypeRule();
    OkRule();
}

// The RFPLC part is shown and enabled only with BitRfplc, and Result checks isEnabled to decide
// whether group and address go into the Meter. The remote-control panel follows BitPult; while it
// is hidden, BtnOkClick leaves the limit unset.
void TFormAboutCounter::TypeRule()
{
    const bool selected = ComboType->currentIndex() >= 0;
    const int possibility = SelectedPossibility();
    const bool rfplc = selected && (possibility & BitRfplc);
    GroupRfplc->setVisible(rfplc);
    GroupRfplc->setEnabled(rfplc);
    SpinGroup->setEnabled(rfplc);
    SpinAddress->setEnabled(rfplc);
    PanelPult->setVisible(selected && (possibility & BitPult));
}

void TFormAboutCounter::OkRule()
{
    bool isNumber = false;
    // The trimmed text must parse and be at least 1, and a type must be selected. For example, "
    // 0042 " passes as 42, while "0" and "12a" fail.
    const qint64 number = EditNumber->text().trimmed().toLongLong(&isNumber);
    BtnOk->setEnabled(isNumber && number >= 1 && ComboType->currentIndex() >= 0);
}

void TFormAboutCounter::DoubleCheck()
{
    // The list is rebuilt from the store on every call and stays empty without a store. Rows leave
    // out this dialog's own unit_id.
    ListDouble->clear();
    polvane::Store *store = m_hooks.store();
    if (!store)
        return;
    bool ok = false;
    const auto rows = Duplicates(*store, unit_id, SpinGroup->value(), SpinAddress->value(), &ok);
    for (const Duplicate &d : rows) {
        auto *item = new QTreeWidgetItem(ListDouble, {d.address, d.meter, QString::number(d.group),
                                                      QString::number(d.l_address), d.trans_station});
        // Sets all five columns red, the same as the list's text palette.
        for (int c = 0; c < 5; ++c)
            item->setForeground(c, Qt::red);
    }
}

// Group and address stay empty whenever the RFPLC part is disabled, which is the case for every
// type without that bit.
Meter TFormAboutCounter::Result() const
{
    Meter m;
    m.unit_id = unit_id;
    m.number = EditNumber->text().trimmed().toLongLong();
    m.type_name = ComboType->currentText();
    if (GroupRfplc->isEnabled()) {
        m.group = SpinGroup->value();
        m.address = SpinAddress->value();
    }
    m.passw = EditPassword->text();
    return m;
}

bool TFormAboutCounter::BtnOkClick()
{
    polvane::Store *store = m_hooks.store();
    // Also refuses while Ok is disabled, so a direct call cannot store a meter that OkRule
    // rejected.
    if (!store || !BtnOk->isEnabled())
        return false;
    Unit u;
    u.unit_id = unit_id;
    u.number = EditNumber->text().trimmed().toLongLong();
    u.type_id = SelectedType();
    u.passw = EditPassword->text();
    u.passw_h = EditPassword_H->text();
    u.report_name = ComboReportType->currentText();
    bool isInt = false;
    // The remote-control number is set only when the text parses as an int, so an empty or
    // non-numeric field is stored as null.
    const int pult = EditPult->text().trimmed().toInt(&isInt);
    if (isInt)
        u.pult = pult;
    // isHidden reads the panel's own hide flag, which TypeRule sets, so this check also works
    // before the dialog is shown.
    if (!PanelPult->isHidden())
        u.limit = SpinLimit->value();
    u.group = SpinGroup->value();
    u.address = SpinAddress->value();
    // For a new meter, a link_account above 0 links it to that point in the same save.
    const SaveMeterOutcome out = SaveMeter(*store, u, SelectedPossibility(), link_account);
    switch (out.result) {
    case SaveResult::Saved:
        // A new meter gets its key here, so a later Result or Prepare refers to the stored row.
        unit_id = out.unit_id;
        return true;
    // A refusal and a store failure get different titles, and both keep the dialog open.
    case SaveResult::InUse:
        m_hooks.message(this, QStringLiteral("Ошибка"), out.message);
        return false;
    case SaveResult::Failed:
        m_hooks.message(this, QStringLiteral("Предупреждение"), out.message);
        return false;
    }
    return false;
}

} // namespace registrar::accounts
