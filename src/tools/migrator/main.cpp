// polvane-migrator [--install] [--store FOLDER | --pg CONNECTION] [--quiet]
//   --install  create the store when there is none (the installation step)
//   otherwise  bring the store up to date (started by the programs' check)
// Without --store/--pg the store is the one the settings name.
#include "migrator.h"

#include "common/startup/storepaths.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("polvane-migrator"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Создание и обновление хранилища Polvane"));
    parser.addHelpOption();
    const QCommandLineOption installOpt(QStringLiteral("install"), QStringLiteral("Создать хранилище, если его нет."));
    const QCommandLineOption storeOpt(QStringLiteral("store"), QStringLiteral("Папка хранилища."), QStringLiteral("folder"));
    const QCommandLineOption pgOpt(QStringLiteral("pg"), QStringLiteral("Подключение к PostgreSQL."), QStringLiteral("connection"));
    const QCommandLineOption quietOpt(QStringLiteral("quiet"), QStringLiteral("Без окон сообщений."));
    parser.addOptions({installOpt, storeOpt, pgOpt, quietOpt});
    parser.process(app);

    polvane::StoreLocation location = polvane::findStore().location;
    if (parser.isSet(storeOpt))
        location = polvane::StoreLocation::sqlite(parser.value(storeOpt));
    else if (parser.isSet(pgOpt))
        location = polvane::StoreLocation::postgres(parser.value(pgOpt));
    else if (parser.isSet(installOpt) && location.engine == polvane::StoreLocation::Engine::SQLite)
        location = polvane::defaultStore().location;

    const migrator::Outcome out = parser.isSet(installOpt) ? migrator::install(location) : migrator::upgrade(location);
    QTextStream(out.ok ? stdout : stderr) << out.message << '\n';
    for (const QString &c : out.changes)
        QTextStream(stdout) << "  " << c << '\n';

    // Started by a program's structure check, the operator is told the outcome.
    const bool interactive = !parser.isSet(quietOpt) && !parser.isSet(installOpt)
        && QGuiApplication::platformName() != QLatin1String("offscreen");
    if (interactive) {
        if (out.ok)
            QMessageBox::information(nullptr, QStringLiteral("Обновление БД"), out.message);
        else
            QMessageBox::critical(nullptr, QStringLiteral("Обновление БД"), out.message);
    }
    return out.ok ? 0 : 1;
}
