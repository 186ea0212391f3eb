#pragma once

#include "registrar/accounts/meterlist.h"

#include <QDialog>

class QAction;
class QLabel;
class QPushButton;

namespace registrar::accounts {

class TFormAboutCounter;

// "Привязка счетчиков": links meters to a point and unlinks them.
class TFormCounter : public QDialog
{
    Q_OBJECT
public:
    explicit TFormCounter(TFormAboutCounter *about, QWidget *parent = nullptr);
    void SetHooks(DialogHooks hooks) { m_hooks = std::move(hooks); }

    // Set by the point dialog before showing; read back afterwards.
    int account_id = 0;
    void Prepare(const QString &address, const QVector<Meter> &meters);

    void BtnAddClick();
    void BtnEditClick();
    void BtnDeleteClick();
    void UpdateButtons();

    QLabel *PanelAddress = nullptr;
    MeterList *ListUnit = nullptr;
    QPushButton *BtnAdd = nullptr;
    QPushButton *BtnEdit = nullptr;
    QPushButton *BtnDelete = nullptr;
    QPushButton *BtnExit = nullptr;
    QPushButton *BtnReportType = nullptr;
    QAction *ActionAdd = nullptr;
    QAction *ActionEdit = nullptr;
    QAction *ActionDelete = nullptr;

private:
    TFormAboutCounter *m_about;
    DialogHooks m_hooks;
};

} // namespace registrar::accounts
