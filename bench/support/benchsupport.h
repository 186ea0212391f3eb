#pragma once

namespace polvane::bench {

// Runs the registered benchmarks inside a widget application, offscreen
// unless QT_QPA_PLATFORM names a platform. Returns main()'s exit code.
int RunWithWidgets(int argc, char **argv);

} // namespace polvane::bench
