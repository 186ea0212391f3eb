#pragma once

#include "common/startup/programshell.h"

namespace registrar {

// Registrar's main window. Its creation runs the shared start-up:
// store folder, lock files, store, settings, structure check.
class TFormMain : public polvane::ProgramMainWindow
{
    Q_OBJECT
public:
    explicit TFormMain(QWidget *parent = nullptr);
};

} // namespace registrar
