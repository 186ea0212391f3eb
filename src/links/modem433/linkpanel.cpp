/*
 * Fills the four rows of the shared device panel from a link: its number, its firmware version,
 * the caller's mode text and its port text, with the lamp green whenever the link reports it so.
 */
#include "links/modem433/linkpanel.h"

#include "links/modem433/linkcore.h"

namespace polvane {

LinkPanel::LinkPanel(QDialog *dialog, const QString &title, QCheckBox *checkOff,
                     const std::function<void()> &showProtocol)
    : DevicePanel(dialog, title, checkOff,
                  {QStringLiteral("номер"), QStringLiteral("версия ПО"), QStringLiteral("режим"), QStringLiteral("Com-порт")},
                  showProtocol)
{
}

void LinkPanel::show(const modem433::LinkCore &link, const QString &modeText)
{
    DevicePanel::show({link.NumberText(), link.VersionText(), modeText, link.PortText()}, link.PortLampGreen());
}

} // namespace polvane
