#include "reporter/formmain.h"

namespace reporter {

namespace {
polvane::ProgramMainWindow::Options shellOptions()
{
    polvane::ProgramMainWindow::Options options;
    options.programKey = QStringLiteral("Reporter");
    options.title = QStringLiteral("Отчеты");
    options.minimumSize = QSize(800, 500);
    options.checkStructure = false;
    options.clearLocksAtExit = false;
    return options;
}
} // namespace

TFormMain::TFormMain(QWidget *parent) : polvane::ProgramMainWindow(shellOptions(), parent) {}

} // namespace reporter
