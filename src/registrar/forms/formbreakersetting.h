#pragma once

#include <QDialog>
#include <QStringList>

class QListWidget;
class QPushButton;

namespace registrar {

// "Опции отключения нагрузки Велт KH.1х, Велт KM.1х": six check items, item i
// is bit i of the option mask. The mask lives in the setting "BreakerSetting"
// of the program: read when the dialog is made, its low byte written on every
// click in the list.
class TFormBreakerSetting : public QDialog
{
    Q_OBJECT
public:
    explicit TFormBreakerSetting(QWidget *parent = nullptr);

    static QStringList Captions();
    // The captions of the set bits, each followed by ";".
    static QString Decode(int mask);

    int Mask() const;
    void SetMask(int mask);

    QListWidget *CheckListBox = nullptr;
    QPushButton *BtnExit = nullptr;

private:
    void itemClicked();
    bool m_filling = false;
};

} // namespace registrar
