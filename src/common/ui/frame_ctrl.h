#pragma once

#include <QColor>
#include <QFrame>

#include <functional>

class QAction;
class QLabel;
class QTimer;
class QToolButton;

namespace polvane {

class TLamp;

// A device's frame in the top bar: name, "Настройка" and "Лист сбора
// данных" buttons, the state indicator and the two lamps the device window
// lights.
class TFrame_Ctrl : public QFrame
{
    Q_OBJECT
public:
    explicit TFrame_Ctrl(QWidget *parent = nullptr);

    void SetCaption(const QString &name);
    QString Caption() const;

    // What the frame asks of its device window; a frame without a window
    // shows the switched-off state and keeps its buttons disabled.
    struct Device
    {
        std::function<QColor()> colorState; // GetColorState
        std::function<void()> showModal;     // "Настройка"
        std::function<void()> showList;      // "Лист сбора данных"; empty: no list button
    };
    void SetDevice(Device device);
    bool HasDevice() const { return bool(m_device.colorState); }
    void SetListVisible(bool visible);

    // Paints the indicator with the device's state colour (button face when
    // there is no device). Called every 500 ms by the main window.
    void PaintState();
    QColor StateColor() const { return m_state; }

    // Lamps: a correct frame received (yellow) and a failed exchange (red);
    // each call lights its lamp for 300 ms.
    void SetLed();
    void SetBad();
    bool LedLit() const;
    bool BadLit() const;
    void HideLamps();

    // The two buttons show these actions; the main window's menus hold the
    // same actions, so button and menu item are enabled together.
    QAction *ActionSetting = nullptr;
    QAction *ActionList = nullptr;
    QToolButton *BtnSetting = nullptr;
    QToolButton *BtnList = nullptr;

    static QColor Ready();

private:
    QLabel *m_name = nullptr;
    TLamp *m_indicator = nullptr;
    TLamp *m_led = nullptr;
    TLamp *m_bad = nullptr;
    QTimer *m_lampTimer = nullptr;
    Device m_device;
    QColor m_state;
};

} // namespace polvane
