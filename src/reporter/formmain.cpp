#include "reporter/formmain.h"

namespace reporter {

QString TFormMain::Title()
{
    return QStringLiteral("Отчеты");
}

TFormMain::TFormMain(QWidget *parent)
    : polvane::ProgramMainWindow({QStringLiteral("Reporter"), Title(), QSize(800, 500), /*checkStructure*/ false,
                                  /*clearLocksAtExit*/ false},
                                 parent)
{
    StartUp();
}

} // namespace reporter
