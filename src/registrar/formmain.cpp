#include "registrar/formmain.h"

namespace registrar {

QString TFormMain::Title()
{
    return QStringLiteral("Конфигурирование точек учета");
}

TFormMain::TFormMain(QWidget *parent)
    : polvane::ProgramMainWindow({QStringLiteral("Registrar"), Title(), QSize(800, 550), /*checkStructure*/ true,
                                  /*clearLocksAtExit*/ true},
                                 parent)
{
    StartUp();
}

} // namespace registrar
