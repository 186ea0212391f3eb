#pragma once

#include "common/ui/devicepanel.h"

namespace polvane {

namespace modem433 {
class LinkCore;
}

// The 433 MHz device windows' panel: rows "номер", "версия ПО", "режим",
// "Com-порт", filled from the link.
class LinkPanel : public DevicePanel
{
public:
    LinkPanel(QDialog *dialog, const QString &title, QCheckBox *checkOff, const std::function<void()> &showProtocol);

    using DevicePanel::show;
    // The link's texts in the rows and its port in the lamp.
    void show(const modem433::LinkCore &link, const QString &modeText);
};

} // namespace polvane
