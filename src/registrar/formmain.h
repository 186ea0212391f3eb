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

    // The program's title: the window caption and the caption of its messages.
    static QString Title();
};

} // namespace registrar
