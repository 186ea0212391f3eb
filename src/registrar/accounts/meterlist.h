#pragma once

#include "common/startup/startup.h"
#include "common/ui/askbox.h"
#include "registrar/accounts/accountstore.h"

#include <QTreeWidget>

#include <functional>

class QCheckBox;
class QDialog;

namespace registrar::accounts {

// How the point and meter dialogs talk to the operator; tests replace them.
struct DialogHooks
{
    polvane::MessageFn message = polvane::ShowError;
    polvane::AskFn ask;                  // question boxes; empty: a real box
    std::function<int(QDialog *)> exec;  // modal dialogs; empty: exec()
    std::function<void(QDialog *)> showReportTypes; // "Таблица типов"
    std::function<polvane::Store *()> store = [] { return polvane::Store::current(); };
};

int ExecDialog(const DialogHooks &hooks, QDialog *dialog);

// The panel tint of the suite: blue channel reduced by pct percent.
void Tint(QWidget *w, int bluePct, bool base = false);

// The meter list of the point and link dialogs ("Номер", "Тип", "Группа",
// "Адрес", "Пароль"). Passwords sit in item data; the cell shows a fixed
// mask unless "Показать пароли" under the list is checked.
class MeterList : public QTreeWidget
{
    Q_OBJECT
public:
    explicit MeterList(QWidget *parent = nullptr);

    // The box that reveals the passwords; created with the list.
    QCheckBox *CheckShowPasswords = nullptr;

    void SetMeters(const QVector<Meter> &meters);
    QVector<Meter> Meters() const;
    QTreeWidgetItem *AddMeter(const Meter &m);
    void UpdateMeter(QTreeWidgetItem *item, const Meter &m);
    static Meter MeterOf(const QTreeWidgetItem *item);
    // Hides the passwords again (each opening of a dialog).
    void HidePasswords();

private:
    void showPasswords(bool shown);
    void fillRow(QTreeWidgetItem *item, const Meter &m) const;
    bool m_shown = false;
};

} // namespace registrar::accounts
