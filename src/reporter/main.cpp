#include "reporter/formmain.h"

#include "common/startup/startup.h"

#include <QApplication>
#include <QSplashScreen>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    polvane::SetApplicationTitle(QStringLiteral("Отчеты"));
    polvane::CurrentStoreGuard storeGuard;
    auto splash = polvane::ShowSplash(polvane::ApplicationTitle());
    reporter::TFormMain window;
    if (!window.StartGood())
        return 1;
    window.show();
    splash->finish(&window);
    splash.reset();
    polvane::ScreenshotOnRequest(&window);
    return app.exec();
}
