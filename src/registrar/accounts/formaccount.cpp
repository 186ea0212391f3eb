/*
 * Builds and runs the point dialog: address, binding, description, the point's meter list and its
 * read-only position text. Prepare receives the street, station and route entries, then fills the
 * form from account_id or clears it for a new point. m_loading suppresses Change and the street
 * and house cascade whenever fields are set from code. A street edit refills the house entries and
 * clears the flat, a house edit refills the flats, and every edit runs Change, which enables Ok
 * when the street is not blank. BtnOkClick saves through SaveAccount; a newly stored point stays
 * open so BtnUnitClick can pass it to the meter link dialog, whose list is copied back afterwards.
 */
#include "registrar/accounts/formaccount.h"

#include "registrar/accounts/formcounter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace registrar::accounts {

namespace {

// These combos never add typed text to their lists, so the entries stay exactly what fillEntries
// put there. Typed text is limited to AddressLength.
QComboBox *editCombo(const char *name, QWidget *parent)
{
    auto *c = new QComboBox(parent);
    c->setObjectName(QLatin1String(name));
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->lineEdit()->setMaxLength(AddressLength);
    return c;
}

QLineEdit *edit(const char *name, int length, QWidget *parent)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setMaxLength(length);
    return e;
}

} // namespace

TFormAccount::TFormAccount(TFormCounter *counter, QWidget *parent) : QDialog(parent), m_counter(counter)
{
    setObjectName(QStringLiteral("FormAccount"));
    setWindowTitle(QStringLiteral("Новая точка учета"));
    resize(640, 480);
    auto *grid = new QHBoxLayout(this);
    auto *left = new QVBoxLayout;
    auto *right = new QVBoxLayout;
    grid->addLayout(left, 1);
    grid->addLayout(right, 1);

    GroupAddress = new QGroupBox(QStringLiteral(" Адрес "), this);
    auto *fa = new QFormLayout(GroupAddress);
    ComboStreet = editCombo("ComboStreet", GroupAddress);
    ComboHouse = editCombo("ComboHouse", GroupAddress);
    ComboFlat = editCombo("ComboFlat", GroupAddress);
    EditAccount = edit("EditAccount", AccountLength, GroupAddress);
    EditTenant = edit("EditTenant", AddressLength, GroupAddress);
    EditPrim1 = edit("EditPrim1", RemarkLength, GroupAddress);
    EditPrim2 = edit("EditPrim2", RemarkLength, GroupAddress);
    fa->addRow(QStringLiteral("Улица:"), ComboStreet);
    fa->addRow(QStringLiteral("Дом:"), ComboHouse);
    fa->addRow(QStringLiteral("Квартира:"), ComboFlat);
    fa->addRow(QStringLiteral("Лицевой счет:"), EditAccount);
    fa->addRow(QStringLiteral("Абонент:"), EditTenant);
    fa->addRow(QStringLiteral("Примечание 1:"), EditPrim1);
    fa->addRow(QStringLiteral("Примечание 2:"), EditPrim2);
    left->addWidget(GroupAddress);

    GroupBinding = new QGroupBox(QStringLiteral(" Привязка "), this);
    auto *fb = new QFormLayout(GroupBinding);
    ComboTp = editCombo("ComboTp", GroupBinding);
    ComboRoute = editCombo("ComboRoute", GroupBinding);
    fb->addRow(QStringLiteral("ТП:"), ComboTp);
    fb->addRow(QStringLiteral("Маршрут:"), ComboRoute);
    left->addWidget(GroupBinding);

    GroupDescription = new QGroupBox(QStringLiteral(" Описание "), this);
    auto *fd = new QVBoxLayout(GroupDescription);
    MemoAdditional = new QPlainTextEdit(GroupDescription);
    MemoAdditional->setObjectName(QStringLiteral("MemoAdditional"));
    fd->addWidget(MemoAdditional);
    left->addWidget(GroupDescription, 1);

    GroupUnit = new QGroupBox(QStringLiteral(" Счетчик"), this);
    auto *fu = new QVBoxLayout(GroupUnit);
    ListUnit = new MeterList(GroupUnit);
    fu->addWidget(ListUnit, 1);
    fu->addWidget(ListUnit->CheckShowPasswords);
    auto *unitButtons = new QHBoxLayout;
    BtnUnit = new QPushButton(QStringLiteral("Привязка"), GroupUnit);
    BtnUnit->setObjectName(QStringLiteral("BtnUnit"));
    BtnReportType = new QPushButton(QStringLiteral("Таблица типов"), GroupUnit);
    // With auto-default off, Enter goes to the default Ok button even when one of these buttons
    // has focus.
    for (QPushButton *b : {BtnUnit, BtnReportType})
        b->setAutoDefault(false);
    unitButtons->addWidget(BtnUnit);
    unitButtons->addWidget(BtnReportType);
    unitButtons->addStretch(1);
    fu->addLayout(unitButtons);
    right->addWidget(GroupUnit, 1);

    GroupCoord = new QGroupBox(QStringLiteral(" Координаты "), this);
    auto *fc = new QVBoxLayout(GroupCoord);
    EditCoord = new QLineEdit(GroupCoord);
    EditCoord->setObjectName(QStringLiteral("EditCoord"));
    EditCoord->setReadOnly(true);
    fc->addWidget(EditCoord);
    right->addWidget(GroupCoord);

    CheckClose = new QCheckBox(QStringLiteral("Не закрывать после записи"), this);
    CheckClose->setObjectName(QStringLiteral("CheckClose"));
    right->addWidget(CheckClose);
    auto *buttons = new QHBoxLayout;
    BtnOk = new QPushButton(QStringLiteral("Ok"), this);
    BtnOk->setObjectName(QStringLiteral("BtnOk"));
    BtnOk->setDefault(true);
    BtnNew = new QPushButton(QStringLiteral("Новая"), this);
    BtnNew->setObjectName(QStringLiteral("BtnNew"));
    BtnNew->setAutoDefault(false);
    BtnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    BtnCancel->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnNew);
    buttons->addWidget(BtnCancel);
    right->addLayout(buttons);

    Tint(this, 6);
    Tint(GroupAddress, 3);
    Tint(GroupBinding, 4);
    Tint(GroupDescription, 5);
    Tint(GroupUnit, 7);
    Tint(GroupCoord, 8);
    Tint(ListUnit, 8, true);

    // The m_loading guard lets Prepare and the cascade set street and house texts without
    // refilling the lists below them.
    connect(ComboStreet, &QComboBox::editTextChanged, this, [this] {
        if (!m_loading)
            ComboStreetChange();
    });
    connect(ComboHouse, &QComboBox::editTextChanged, this, [this] {
        if (!m_loading)
            ComboHouseChange();
    });
    // These go straight to Change, which checks m_loading itself.
    for (QComboBox *c : {ComboFlat, ComboTp, ComboRoute})
        connect(c, &QComboBox::editTextChanged, this, &TFormAccount::Change);
    for (QLineEdit *e : {EditAccount, EditTenant, EditPrim1, EditPrim2})
        connect(e, &QLineEdit::textChanged, this, &TFormAccount::Change);
    connect(MemoAdditional, &QPlainTextEdit::textChanged, this, &TFormAccount::Change);
    // isNew is captured before BtnOkClick replaces account_id. A new point with CheckClose ticked
    // stays open after a successful save, so meters can be linked or the next point entered.
    connect(BtnOk, &QPushButton::clicked, this, [this] {
        const bool isNew = account_id == 0;
        if (BtnOkClick() && !(isNew && CheckClose->isChecked()))
            accept();
    });
    connect(BtnNew, &QPushButton::clicked, this, &TFormAccount::BtnNewClick);
    // m_saved is set by every successful save since Prepare. Cancel after, for example, a
    // kept-open save therefore still ends with accept.
    connect(BtnCancel, &QPushButton::clicked, this, [this] {
        if (m_saved)
            accept(); // the caller reloads what was stored
        else
            reject();
    });
    connect(BtnUnit, &QPushButton::clicked, this, &TFormAccount::BtnUnitClick);
    connect(BtnReportType, &QPushButton::clicked, this, [this] {
        if (m_hooks.showReportTypes)
            m_hooks.showReportTypes(this);
    });
}

// Replacing an editable combo's entries would change its text, so the current text is saved first
// and put back afterwards.
void TFormAccount::fillEntries(QComboBox *combo, const QStringList &entries)
{
    const QString text = combo->currentText();
    combo->clear();
    combo->addItems(entries);
    combo->setEditText(text);
}

// Shared by Prepare and BtnNew. It drops the key, the meter list and the position text, and shows
// the kept-open controls. Address and other texts are left as they are, so BtnNew starts a new
// point from the current entries.
void TFormAccount::setNewState()
{
    account_id = 0;
    setWindowTitle(QStringLiteral("Новая точка учета"));
    ListUnit->clear();
    EditCoord->clear();
    BtnOk->setEnabled(false);
    BtnUnit->setEnabled(false);
    CheckClose->setHidden(false);
    BtnNew->setHidden(false);
}

// The caller sets account_id before calling: 0 clears the form, and any other value loads that
// point.
void TFormAccount::Prepare(const QStringList &streets, const QStringList &stations, const QStringList &routes)
{
    polvane::Store *store = m_hooks.store();
    m_loading = true;
    m_saved = false;
    fillEntries(ComboStreet, streets);
    fillEntries(ComboTp, stations);
    fillEntries(ComboRoute, routes);
    // Passwords in the meter list are masked at each opening.
    ListUnit->HidePasswords();
    if (account_id == 0) {
        for (QComboBox *c : {ComboStreet, ComboTp, ComboRoute, ComboHouse, ComboFlat})
            c->setEditText(QString());
        ComboHouse->clear();
        ComboFlat->clear();
        for (QLineEdit *e : {EditAccount, EditTenant, EditPrim1, EditPrim2})
            e->clear();
        MemoAdditional->clear();
        setNewState();
    } else {
        setWindowTitle(QStringLiteral("Свойства точки учета"));
        CheckClose->setHidden(true);
        BtnNew->setHidden(true);
        bool ok = false;
        // Without a store nothing is read and no message is shown. A failed read shows the store's
        // error and leaves the fields with their earlier text.
        const auto a = store ? ReadAccount(*store, account_id, &ok) : std::nullopt;
        if (!ok && store)
            m_hooks.message(this, QStringLiteral("Ошибка"), store->lastError());
        if (a) {
            ComboStreet->setEditText(a->street);
            // The street is set first so the house entries match it, and each level's entries are
            // filled before its text. m_loading keeps the cascade from clearing the flat along the
            // way.
            fillEntries(ComboHouse, Houses(*store, a->street));
            ComboHouse->setEditText(a->house);
            fillEntries(ComboFlat, Flats(*store, a->street, a->house));
            ComboFlat->setEditText(a->flat);
            EditAccount->setText(a->account);
            EditTenant->setText(a->tenant);
            ComboTp->setEditText(a->trans_station);
            ComboRoute->setEditText(a->route);
            EditPrim1->setText(a->prim_1);
            EditPrim2->setText(a->prim_2);
            MemoAdditional->setPlainText(a->additional);
            EditCoord->setText(a->coord);
            ListUnit->SetMeters(ReadMeters(*store, account_id));
        }
        // Ok waits for an edit. Linking is enabled at once because the point already exists.
        BtnOk->setEnabled(false);
        BtnUnit->setEnabled(true);
    }
    m_loading = false;
}

void TFormAccount::ComboStreetChange()
{
    if (polvane::Store *store = m_hooks.store()) {
        // Setting the house text while refilling would otherwise run ComboHouseChange. The flat is
        // cleared because the flats of the old house no longer apply.
        m_loading = true;
        fillEntries(ComboHouse, Houses(*store, ComboStreet->currentText()));
        ComboFlat->clear();
        ComboFlat->setEditText(QString());
        m_loading = false;
    }
    Change();
}

void TFormAccount::ComboHouseChange()
{
    if (polvane::Store *store = m_hooks.store()) {
        m_loading = true;
        fillEntries(ComboFlat, Flats(*store, ComboStreet->currentText(), ComboHouse->currentText()));
        m_loading = false;
    }
    Change();
}

void TFormAccount::Change()
{
    if (m_loading)
        return;
    // Ok needs only a non-blank street; for example, a street made only of spaces keeps it
    // disabled.
    BtnOk->setEnabled(!ComboStreet->currentText().trimmed().isEmpty());
    // A point just stored with the dialog kept open: an edit starts the next one.
    if (!CheckClose->isHidden() && BtnUnit->isEnabled()) {
        // Linking enabled while CheckClose is visible means a new point was just stored. Zeroing
        // account_id makes the next Ok store a new point instead of updating that one.
        BtnUnit->setEnabled(false);
        account_id = 0;
    }
}

bool TFormAccount::BtnOkClick()
{
    polvane::Store *store = m_hooks.store();
    if (!store || !BtnOk->isEnabled())
        return false;
    Account a;
    a.account_id = account_id;
    a.street = ComboStreet->currentText();
    a.house = ComboHouse->currentText();
    a.flat = ComboFlat->currentText();
    a.trans_station = ComboTp->currentText();
    a.route = ComboRoute->currentText();
    a.account = EditAccount->text();
    a.tenant = EditTenant->text();
    a.prim_1 = EditPrim1->text();
    a.prim_2 = EditPrim2->text();
    a.additional = MemoAdditional->toPlainText();
    QString error;
    // SaveAccount returns the key, or 0 with error filled in. On failure the form keeps everything
    // that was typed.
    const int id = SaveAccount(*store, a, &error);
    if (id <= 0) {
        m_hooks.message(this, QStringLiteral("Предупреждение"), error);
        return false;
    }
    // Must be read before account_id is overwritten with the returned key.
    const bool wasNew = account_id == 0;
    account_id = id;
    m_saved = true;
    if (wasNew) {
        // The title shows the first 25 characters of the position name, for example "Main 5 12".
        setWindowTitle(PointName(a).left(25));
        // Kept open: meters can be linked to the point just stored.
        BtnOk->setEnabled(false);
        BtnUnit->setEnabled(true);
    }
    return true;
}

void TFormAccount::BtnNewClick()
{
    setNewState();
}

void TFormAccount::BtnUnitClick()
{
    // Only a stored point can have meters linked to it.
    if (account_id <= 0)
        return;
    // simplified collapses the blanks left by empty parts. For example, street "Main", house "5"
    // and an empty flat give "Main 5 " and then "Main 5".
    QString address = ComboStreet->currentText() + QLatin1Char(' ') + ComboHouse->currentText() + QLatin1Char(' ')
                      + ComboFlat->currentText();
    m_counter->account_id = account_id;
    // The link dialog starts from this dialog's current meter list.
    m_counter->Prepare(address.simplified(), ListUnit->Meters());
    ExecDialog(m_hooks, m_counter);
    // Back from the link dialog: its list, the texts typed here stay.
    ListUnit->SetMeters(m_counter->ListUnit->Meters());
    // Passwords in the replaced list are masked again.
    ListUnit->HidePasswords();
}

} // namespace registrar::accounts
