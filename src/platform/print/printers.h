#pragma once

class QPrinter;

namespace polvane {

// True when the system has at least one printer. Programs offer "Печать"
// only then.
bool CanPrint();

// The suite's printer: one per process, so the operator's choice in the print
// dialog and a switch to landscape stay for later prints.
QPrinter &SharedPrinter();

} // namespace polvane
