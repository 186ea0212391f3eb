/*
 * Starts the registrar by handing its main window type and title to the shared program shell.
 */
#include "registrar/formmain.h"

#include "common/startup/programshell.h"

int main(int argc, char *argv[])
{
    return polvane::RunProgram<registrar::TFormMain>(argc, argv, registrar::TFormMain::Title());
}
