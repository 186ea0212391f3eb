#include "registrar/formmain.h"

namespace registrar {

namespace {
polvane::ProgramMainWindow::Options shellOptions()
{
    polvane::ProgramMainWindow::Options options;
    options.programKey = QStringLiteral("Registrar");
    options.title = QStringLiteral("Конфигурирование точек учета");
    options.minimumSize = QSize(800, 550);
    options.checkStructure = true;
    options.clearLocksAtExit = true;
    return options;
}
} // namespace

TFormMain::TFormMain(QWidget *parent) : polvane::ProgramMainWindow(shellOptions(), parent) {}

} // namespace registrar
