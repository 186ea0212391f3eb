#pragma once

#include <QString>

#include <functional>

class QCheckBox;
class QDialog;
class QTreeWidget;
class QVBoxLayout;

namespace polvane {

class TLamp;

namespace modem433 {
class LinkCore;
}

// What the serial device windows share: a small dialog with "Отключить
// устройство" on top, the window's own settings under it, then the rows
// "номер", "версия ПО", "режим", "Com-порт", the port lamp and "Протокол"
// (also Ctrl+P).
class LinkPanel
{
public:
    // Titles the dialog and lays out the switch; the window adds its own
    // settings to layout() and then calls finish().
    LinkPanel(QDialog *dialog, const QString &title, QCheckBox *checkOff, const std::function<void()> &showProtocol);

    QVBoxLayout *layout() const { return m_layout; }
    // The rows, the lamp and the button under the settings.
    void finish();
    // The link's texts in the rows (the whole text as the tooltip) and the lamp.
    void show(const modem433::LinkCore &link, const QString &modeText);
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
