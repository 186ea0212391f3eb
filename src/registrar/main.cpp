#include "registrar/formmain.h"

#include "common/startup/startup.h"

#include <QApplication>
#include <QSplashScreen>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    polvane::SetApplicationTitle(QStringLiteral("Конфигурирование точек учета"));
    polvane::CurrentStoreGuard storeGuard;
    auto splash = polvane::ShowSplash(polvane::ApplicationTitle());
    registrar::TFormMain window;
    if (!window.StartGood())
        return 1;
    window.show();
    splash->finish(&window);
    splash.reset();
    polvane::ScreenshotOnRequest(&window);
    return app.exec();
}
