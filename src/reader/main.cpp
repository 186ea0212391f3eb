/*
 * Starts the shared program shell with Reader's main window and title.
 */
#include "reader/formmain.h"

#include "common/startup/programshell.h"

int main(int argc, char *argv[])
{
    return polvane::RunProgram<reader::TFormMain>(argc, argv, QStringLiteral("Сбор данных"));
}
