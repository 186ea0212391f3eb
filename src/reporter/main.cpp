/*
 * Runs the program shell with TFormMain and its title.
 */
#include "reporter/formmain.h"

#include "common/startup/programshell.h"

int main(int argc, char *argv[])
{
    return polvane::RunProgram<reporter::TFormMain>(argc, argv, reporter::TFormMain::Title());
}
