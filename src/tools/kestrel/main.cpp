/*
 * Starts the kestrel tool as a window program, with a factory that builds its TFormKestrel form.
 */
#include "tools/kestrel/formkestrel.h"

#include "tools/common/toolmain.h"

int main(int argc, char **argv)
{
    return polvane::tools::runToolWindow(argc, argv, QStringLiteral("kestrel"),
                                         [] { return std::make_unique<kestrel::TFormKestrel>(); });
}
