#pragma once

#include "common/lists/reportlist.h"

#include <memory>

// A small report list with a column of every sort kind, Cyrillic texts and a
// hidden id cell beyond the columns.
namespace polvane::test {

enum DemoColumn { DemoAddress, DemoReading, DemoCount, DemoDate, DemoName, DemoNote };

std::unique_ptr<ReportList> makeDemoList();

// The demo rows repeated until the list holds rows rows (ids stay unique).
std::unique_ptr<ReportList> makeLongDemoList(int rows);

} // namespace polvane::test
