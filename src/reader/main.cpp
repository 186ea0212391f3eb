#include "reader/formmain.h"

#include "common/startup/startup.h"

#include <QApplication>
#include <QSplashScreen>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Closes the store before Qt shuts its SQL drivers down.
    polvane::CurrentStoreGuard storeGuard;
    polvane::SetApplicationTitle(QStringLiteral("Сбор данных"));
    auto splash = polvane::ShowSplash(polvane::ApplicationTitle());
    reader::TFormMain window;
    if (!window.StartGood())
        return 1;
    window.show();
    splash->finish(&window);
    splash.reset();
    polvane::ScreenshotOnRequest(&window);
    return app.exec();
}
