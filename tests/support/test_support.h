#pragma once

#include <QString>

#include <functional>

namespace polvane::test {

// The private folder this test process was given (HOME, XDG folders and
// settings all live below it). Removed when the process ends.
QString sandboxDir();

// Source and build trees, for fixtures and sibling programs.
QString sourceDir();
QString binaryDir();

// Spins the event loop until pred() holds or timeoutMs passes; true when it held.
template <typename Pred>
bool waitFor(Pred pred, int timeoutMs = 5000);

bool waitForImpl(const std::function<bool()> &pred, int timeoutMs);

template <typename Pred>
bool waitFor(Pred pred, int timeoutMs)
{
    return waitForImpl(std::function<bool()>(pred), timeoutMs);
}

} // namespace polvane::test
