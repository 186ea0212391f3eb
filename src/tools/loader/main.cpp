#include "tools/loader/formqimport.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("loader"));
    loader::TFormQImport form;
    form.show();
    return app.exec();
}
