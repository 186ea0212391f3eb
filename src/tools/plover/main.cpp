#include "tools/plover/formplover.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("plover"));
    plover::TFormPlover form;
    form.show();
    return app.exec();
}
