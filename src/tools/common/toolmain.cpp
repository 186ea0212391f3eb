#include "tools/common/toolmain.h"

#include "common/startup/startup.h"
#include "common/store/store.h"

#include <QApplication>

namespace polvane::tools {

int runToolWindow(int &argc, char **argv, const QString &name,
                  const std::function<std::unique_ptr<QWidget>()> &makeWindow)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(name);
    InstallRussianInterface();
    const std::unique_ptr<QWidget> window = makeWindow();
    window->show();
    const int code = app.exec();
    Store::setCurrent(nullptr);
    return code;
}

} // namespace polvane::tools
