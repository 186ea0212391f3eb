/*
 * Reports whether the system lists any printer, and hands out one high-resolution printer kept for
 * the process.
 */
#include "platform/print/printers.h"

#include <QPrinter>
#include <QPrinterInfo>

namespace polvane {

bool CanPrint()
{
    return !QPrinterInfo::availablePrinterNames().isEmpty();
}

QPrinter &SharedPrinter()
{
    static QPrinter printer(QPrinter::HighResolution);
    return printer;
}

} // namespace polvane
