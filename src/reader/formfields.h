#pragma once

#include <QDialog>

class QCheckBox;

namespace reader {

// "Отображаемые поля": which optional columns the point lists show. The
// choices live in Reader's settings ("Ch_P1", "Ch_P2", "Ch_Ac", "Ch_Te").
class TFormFields : public QDialog
{
    Q_OBJECT
public:
    explicit TFormFields(QWidget *parent = nullptr);

    struct Choice
    {
        bool prim1 = false;
        bool prim2 = false;
        bool account = false;
        bool tenant = false;
    };
    Choice Chosen() const;
    void SetChosen(const Choice &choice);

    // Reads the choices from the settings (a missing value leaves its box)
    // and writes them back.
    void LoadSettings();
    void SaveSettings() const;

    QCheckBox *CheckPlace = nullptr;
    QCheckBox *CheckMeter = nullptr;
    QCheckBox *CheckRfplc = nullptr;
    QCheckBox *CheckP1 = nullptr;
    QCheckBox *CheckP2 = nullptr;
    QCheckBox *CheckAc = nullptr;
    QCheckBox *CheckTe = nullptr;

    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    Choice m_shown; // the choices when the dialog opened, back on Cancel
};

} // namespace reader
