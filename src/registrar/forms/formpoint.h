#pragma once

#include "common/startup/startup.h"

#include <QDialog>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace registrar {

// Where the dialog takes the receiver's position: TFormGps in the program,
// a fake in tests.
struct GpsSource
{
    std::function<bool()> correct;  // a valid fix
    std::function<QString()> sx;    // longitude string
    std::function<QString()> sy;    // latitude string
};

// "Привязка точки учета на местности": binds a metering point to a named
// position record and takes the record's coordinates from the receiver.
class TFormPoint : public QDialog
{
    Q_OBJECT
public:
    explicit TFormPoint(QWidget *parent = nullptr);

    void SetGps(GpsSource gps) { m_gps = std::move(gps); }
    void SetMessage(polvane::MessageFn message) { m_message = std::move(message); }

    // Set by the caller before Prepare()/exec().
    int account_id = 0;
    int point_id = 0;
    QString s_x, s_y; // taken from the receiver in this showing

    // Loads the names and the point's binding (what showing the dialog does).
    void Prepare(const QString &address);
    // "GPS", the name change and "Ok".
    void BtnGpsClick();
    void ComboPointChange();
    bool BtnOkClick();
    // The 1 s timer: "GPS" enabled exactly with a valid fix.
    void TimerGpsTimer();

    QLabel *PanelAddress = nullptr;
    QComboBox *ComboPoint = nullptr;
    QLineEdit *EditX = nullptr;
    QLineEdit *EditY = nullptr;
    QPushButton *BtnGps = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;
    QTimer *TimerGps = nullptr;

private:
    void showCoords(const std::optional<double> &x, const std::optional<double> &y);
    GpsSource m_gps;
    polvane::MessageFn m_message = polvane::ShowError;
};

} // namespace registrar
