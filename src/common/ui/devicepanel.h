#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QCheckBox;
class QDialog;
class QTreeWidget;
class QVBoxLayout;

namespace polvane {

class TLamp;

// What the serial device windows share: a small dialog with "Отключить
// устройство" on top, the window's own settings under it, then the list of
// what the device told about itself (`ListInfo`: label and value per row),
// the port lamp (`ShapeCom`) and "Протокол" (`ActionProtocol`, also Ctrl+P).
class DevicePanel
{
public:
    // Titles the dialog and lays out the switch; the window adds its own
    // settings to layout() and then calls finish(). The rows keep the order
    // of rowLabels.
    DevicePanel(QDialog *dialog, const QString &title, QCheckBox *checkOff, const QStringList &rowLabels,
                const std::function<void()> &showProtocol);
    virtual ~DevicePanel();

    QVBoxLayout *layout() const { return m_layout; }
    // The rows, the lamp and the button under the settings.
    void finish();
    // The rows' values from the top (each whole text also as its tooltip;
    // rows past the values keep theirs), the lamp green while the port is open.
    void show(const QStringList &values, bool portOpen);
    QString value(int row) const;
    QString toolTip(int row) const;

private:
    QDialog *m_dialog;
    QVBoxLayout *m_layout;
    QTreeWidget *m_info;
    TLamp *m_lamp;
    std::function<void()> m_showProtocol;
};

} // namespace polvane
