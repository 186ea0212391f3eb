#pragma once

#include "common/startup/startup.h"
#include "common/store/store.h"
#include "common/ui/askbox.h"
#include "registrar/balance/balancestore.h"

#include <QDialog>

#include <functional>
#include <optional>

class QAction;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QSpinBox;

namespace polvane {
class ReportList;
}

namespace registrar {

// "Счетчики баланса": the points, the balance groups and, for one chosen
// group, its balance side and its consumer side.
class TFormBalance : public QDialog
{
    Q_OBJECT
public:
    struct Hooks
    {
        polvane::MessageFn message = polvane::ShowError;
        polvane::AskFn ask;
        // The name prompt ("Создание баланса" / "Название"); nullopt when cancelled.
        std::function<std::optional<QString>(const QString &caption, const QString &label)> input;
    };
    TFormBalance(polvane::Store &store, Hooks hooks, QWidget *parent = nullptr);

    // Activation: the points and the groups; both sides emptied.
    void Reload();
    void UpdateActions();

    void ActionCreateExecute();
    void ActionDeleteExecute();
    // side: true for the balance side, false for the consumer side.
    void AddExecute(bool master);
    void RemoveExecute(bool master);

    polvane::ReportList *ListAccount = nullptr;
    QListWidget *ListBalance = nullptr;
    polvane::ReportList *ListMaster = nullptr;
    polvane::ReportList *ListSlave = nullptr;
    QSpinBox *SpinMaster = nullptr;
    QSpinBox *SpinSlave = nullptr;
    QLabel *StatusBalance = nullptr;
    QLabel *StatusMaster = nullptr;
    QLabel *StatusSlave = nullptr;

    QAction *ActionCreate = nullptr;
    QAction *ActionDelete = nullptr;
    QAction *ActionExit = nullptr;
    QAction *ActionAddMaster = nullptr;
    QAction *ActionDelMaster = nullptr;
    QAction *ActionAddSlave = nullptr;
    QAction *ActionDelSlave = nullptr;

private:
    QWidget *buildSide(bool master);
    void loadGroups();
    void loadSides();
    QVector<int> selectedGroups() const;
    QVector<int> selectedAccounts() const;
    void groupEdited(QListWidgetItem *item);
    void fail(const QString &error);

    polvane::Store &m_store;
    Hooks m_hooks;
    bool m_filling = false;
};

} // namespace registrar
