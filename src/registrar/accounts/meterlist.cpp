/*
 * Implements the meter list used by the link and point dialogs, together with two helpers:
 * ExecDialog, which goes through the exec hook when one is set, and Tint. Each row keeps a whole
 * Meter in data roles on column 0, so MeterOf can rebuild it from the item alone, and fillRow
 * derives the visible cells from the same Meter. The password column shows either the stored text
 * or a fixed mask depending on m_shown, and showPasswords rewrites that column in every row when
 * the checkbox toggles.
 */
#include "registrar/accounts/meterlist.h"

#include "common/vocab/colors.h"
#include "common/vocab/numbers.h"
#include "registrar/pointlist/pointlist.h"

#include <QCheckBox>
#include <QDialog>
#include <QHeaderView>

namespace registrar::accounts {

namespace {
constexpr int RoleMeter = Qt::UserRole;     // unit_id
constexpr int RolePassword = Qt::UserRole + 1;
constexpr int RoleNumber = Qt::UserRole + 2;
constexpr int RoleGroup = Qt::UserRole + 3; // null: no plm_net row
constexpr int RoleAddress = Qt::UserRole + 4;
} // namespace

int ExecDialog(const DialogHooks &hooks, QDialog *dialog)
{
    return hooks.exec ? hooks.exec(dialog) : dialog->exec();
}

void Tint(QWidget *w, int bluePct, bool base)
{
    const QPalette::ColorRole role = base ? QPalette::Base : QPalette::Window;
    QPalette p = w->palette();
    // Only the blue channel changes: red and green get 0, and blue gets minus the percentage.
    p.setColor(role, polvane::TintColor(p.color(role), 0, 0, -bluePct));
    w->setPalette(p);
    // Without auto-fill the widget would not paint the changed palette colour as its background.
    w->setAutoFillBackground(true);
}

MeterList::MeterList(QWidget *parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("ListUnit"));
    setHeaderLabels({QStringLiteral("Номер"), QStringLiteral("Тип"), QStringLiteral("Группа"), QStringLiteral("Адрес"),
                     QStringLiteral("Пароль")});
    setRootIsDecorated(false);
    setAllColumnsShowFocus(true);
    header()->resizeSection(0, 70);
    header()->resizeSection(1, 120);
    header()->resizeSection(2, 55);
    header()->resizeSection(3, 55);
    // The checkbox belongs to the list's parent, not to the list, so the owning dialog lays it out
    // itself; the link dialog places it under the list.
    CheckShowPasswords = new QCheckBox(QStringLiteral("Показать пароли"), parent);
    CheckShowPasswords->setObjectName(QStringLiteral("CheckShowPasswords"));
    connect(CheckShowPasswords, &QCheckBox::toggled, this, &MeterList::showPasswords);
}

void MeterList::fillRow(QTreeWidgetItem *item, const Meter &m) const
{
    item->setText(0, polvane::ZeroPad(m.number, 6));
    item->setText(1, m.type_name);
    item->setText(2, m.group ? QString::number(*m.group) : QString());
    item->setText(3, m.address ? QString::number(*m.address) : QString());
    // An empty password leaves the cell blank even when the passwords are masked, so the mask
    // never suggests a password that does not exist.
    item->setText(4, m.passw.isEmpty() ? QString() : (m_shown ? m.passw : pointlist::PasswordMask()));
    item->setData(0, RoleMeter, m.unit_id);
    item->setData(0, RolePassword, m.passw);
    item->setData(0, RoleNumber, m.number);
    // A missing group or address is stored as a null QVariant, which MeterOf below checks for.
    item->setData(0, RoleGroup, m.group ? QVariant(*m.group) : QVariant());
    item->setData(0, RoleAddress, m.address ? QVariant(*m.address) : QVariant());
}

void MeterList::SetMeters(const QVector<Meter> &meters)
{
    // clear() removes the earlier rows, so repeated calls replace the list instead of appending to
    // it.
    clear();
    for (const Meter &m : meters)
        AddMeter(m);
}

QVector<Meter> MeterList::Meters() const
{
    QVector<Meter> out;
    for (int i = 0; i < topLevelItemCount(); ++i)
        out << MeterOf(topLevelItem(i));
    return out;
}

QTreeWidgetItem *MeterList::AddMeter(const Meter &m)
{
    auto *item = new QTreeWidgetItem(this);
    fillRow(item, m);
    return item;
}

void MeterList::UpdateMeter(QTreeWidgetItem *item, const Meter &m)
{
    fillRow(item, m);
}

Meter MeterList::MeterOf(const QTreeWidgetItem *item)
{
    Meter m;
    m.unit_id = item->data(0, RoleMeter).toInt();
    m.passw = item->data(0, RolePassword).toString();
    // The number comes from its role, not from the padded cell text.
    m.number = item->data(0, RoleNumber).toLongLong();
    // The type has no data role and is read back from the cell text.
    m.type_name = item->text(1);
    // Group and address are restored together, keyed only on whether the group role is null.
    if (!item->data(0, RoleGroup).isNull()) {
        m.group = item->data(0, RoleGroup).toInt();
        m.address = item->data(0, RoleAddress).toInt();
    }
    return m;
}

void MeterList::HidePasswords()
{
    // setChecked emits toggled only when the box was checked, so the explicit call below masks the
    // rows even when it was already unchecked.
    CheckShowPasswords->setChecked(false);
    showPasswords(false);
}

void MeterList::showPasswords(bool shown)
{
    m_shown = shown;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = topLevelItem(i);
        const QString passw = item->data(0, RolePassword).toString();
        item->setText(4, passw.isEmpty() ? QString() : (shown ? passw : pointlist::PasswordMask()));
    }
}

} // namespace registrar::accounts
