/*
 * Starts the loader tool as a window program, with a factory that builds its TFormQImport form.
 */
#include "tools/loader/formqimport.h"

#include "tools/common/toolmain.h"

int main(int argc, char **argv)
{
    return polvane::tools::runToolWindow(argc, argv, QStringLiteral("loader"),
                                         [] { return std::make_unique<loader::TFormQImport>(); });
}
