#pragma once

#include "common/startup/startup.h"
#include "common/store/store.h"
#include "common/ui/askbox.h"
#include "registrar/maintenance/jobrunner.h"

#include <QDialog>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QToolButton;

namespace polvane {
class ReportList;
}

// The small windows of "Управление БД" and the point information window.
namespace registrar {

struct UpkeepHooks
{
    polvane::MessageFn message = polvane::ShowError;
    polvane::AskFn ask;
    StoreJobHook run; // empty: a worker thread with a progress window
};

// "Удаление устаревних данных": what is stored and when, and the deletion
// of a period.
class TFormDelOld : public QDialog
{
    Q_OBJECT
public:
    TFormDelOld(polvane::Store &store, UpkeepHooks hooks, QWidget *parent = nullptr);
    void Refill();
    void BtnDeleteClick();

    QTableWidget *Grid = nullptr;
    QDateEdit *DateFrom = nullptr;
    QDateEdit *DateTo = nullptr;
    QPushButton *BtnDelete = nullptr;

private:
    polvane::Store &m_store;
    UpkeepHooks m_hooks;
};

// "Рабочая папка": the local default folder or a folder of the operator's
// choice ("DbPath"); takes effect at the next start.
class TFormWorkDir : public QDialog
{
    Q_OBJECT
public:
    TFormWorkDir(const polvane::StoreLocation &current, QWidget *parent = nullptr);
    // Writes or removes "DbPath" by the choice; false when nothing may change.
    bool Apply();
    void UpdateOk();

    QComboBox *ComboChoice = nullptr;
    QLineEdit *EditFolder = nullptr;
    QToolButton *BtnBrowse = nullptr;
    QLabel *LabelNote = nullptr;
    QPushButton *BtnOk = nullptr;

private:
    bool m_server = false;
};

// "Переименовать улицу".
class TFormRenameStreet : public QDialog
{
    Q_OBJECT
public:
    TFormRenameStreet(polvane::Store &store, UpkeepHooks hooks, QWidget *parent = nullptr);
    void Reload(const QString &select = QString());
    void BtnRenameClick();

    QComboBox *ComboOld = nullptr;
    QComboBox *ComboNew = nullptr;
    QPushButton *BtnRename = nullptr;

private:
    polvane::Store &m_store;
    UpkeepHooks m_hooks;
};

// "Описание системы": names and values of system_info; a value is stored as
// soon as it is edited. Read anew each time the window shows.
class TFormSystemInfo : public QDialog
{
    Q_OBJECT
public:
    TFormSystemInfo(polvane::Store &store, UpkeepHooks hooks, QWidget *parent = nullptr);
    void Reload();

    QTableWidget *Grid = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    polvane::Store &m_store;
    UpkeepHooks m_hooks;
    bool m_filling = false;
};

// "Инфо": the meters of a point and the date of their last task.
class TFormInfo : public QDialog
{
    Q_OBJECT
public:
    TFormInfo(polvane::Store &store, int accountId, QWidget *parent = nullptr);

    polvane::ReportList *ListInfo = nullptr;
    int account_id = 0;
};

} // namespace registrar
