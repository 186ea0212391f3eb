#include "tools/plover/formplover.h"

#include "common/store/store.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("plover"));
    plover::TFormPlover form;
    form.show();
    const int code = app.exec();
    // The connection goes before the application object it depends on.
    polvane::Store::setCurrent(nullptr);
    return code;
}
