#pragma once

#include <QDialog>

class QTreeWidget;

namespace reader {

// "Инфо": the meters of one point with the date of their last reading.
class TFormInfo : public QDialog
{
    Q_OBJECT
public:
    explicit TFormInfo(QWidget *parent = nullptr);

    int account_id = 0;

    // Fills the list for account_id from the current store.
    void Refresh();

    QTreeWidget *ListInfo = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void fitTexts();
};

} // namespace reader
