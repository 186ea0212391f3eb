#include "tools/kestrel/formkestrel.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestrel"));
    kestrel::TFormKestrel form;
    form.show();
    return app.exec();
}
