/*
 * Starts the plover tool: the shared tool runner opens one TFormPlover window under the name
 * plover.
 */
#include "tools/plover/formplover.h"

#include "tools/common/toolmain.h"

int main(int argc, char **argv)
{
    return polvane::tools::runToolWindow(argc, argv, QStringLiteral("plover"),
                                         [] { return std::make_unique<plover::TFormPlover>(); });
}
