#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace polvane::tools {

// The whole main() of a companion program: the application, its one window
// until the user closes it, and the store's connection closed before the
// application object it depends on.
int runToolWindow(int &argc, char **argv, const QString &name,
                  const std::function<std::unique_ptr<QWidget>()> &makeWindow);

} // namespace polvane::tools
