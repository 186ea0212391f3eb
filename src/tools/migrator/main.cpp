// polvane-migrator [--install | --relock] [--store FOLDER | --pg CONNECTION] [--quiet]
//   --install  create the store when there is none (the installation step)
//   --relock   give the supervisor's lock a new unlock password (asked twice,
//              without echo); the store stays locked
//   otherwise  bring the store up to date (started by the programs' check)
// Without --store/--pg the store is the one the settings name.
#include "platform/commandline.h"
#include "platform/console.h"

#include "migrator.h"

#include "common/startup/restrictedmode.h"
#include "common/startup/storepaths.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>


namespace {

migrator::Outcome relock(const polvane::StoreLocation &location)
{
    migrator::Outcome out;
    QString first, second;
    if (!polvane::ReadSecretLine(QStringLiteral("Новый пароль разблокировки: "), &first)
        || !polvane::ReadSecretLine(QStringLiteral("Повторите пароль: "), &second)) {
        out.message = QStringLiteral("Пароль не введен.");
        return out;
    }
    if (first != second) {
        out.message = QStringLiteral("Пароли не совпадают.");
        return out;
    }
    return migrator::relock(location, first);
}

} // namespace

int main(int argc, char *argv[])
{
    // --relock talks on the terminal only: no display needed.
    bool console = false;
    for (int i = 1; i < argc; ++i)
        console = console || QByteArray(argv[i]) == "--relock";
    std::unique_ptr<QCoreApplication> app = console ? std::make_unique<QCoreApplication>(argc, argv)
                                                    : std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("polvane-migrator"));
    QCommandLineParser parser;
    const QCommandLineOption installOpt(QStringLiteral("install"), QStringLiteral("Создать хранилище, если его нет."));
    const QCommandLineOption storeOpt(QStringLiteral("store"), QStringLiteral("Папка хранилища."), QStringLiteral("folder"));
    const QCommandLineOption pgOpt(QStringLiteral("pg"), QStringLiteral("Подключение к PostgreSQL."), QStringLiteral("connection"));
    const QCommandLineOption relockOpt(QStringLiteral("relock"),
                                       QStringLiteral("Новый пароль разблокировки режима ограниченной функциональности."));
    const QCommandLineOption quietOpt(QStringLiteral("quiet"), QStringLiteral("Без окон сообщений."));
    polvane::ProcessCommandLine(parser, *app, QStringLiteral("Создание и обновление хранилища Polvane"),
                                {installOpt, relockOpt, storeOpt, pgOpt, quietOpt});

    polvane::StoreLocation location = polvane::findStore().location;
    if (parser.isSet(storeOpt))
        location = polvane::StoreLocation::sqlite(parser.value(storeOpt));
    else if (parser.isSet(pgOpt))
        location = polvane::StoreLocation::postgres(parser.value(pgOpt));
    else if (parser.isSet(installOpt) && location.engine == polvane::StoreLocation::Engine::SQLite)
        location = polvane::defaultStore().location;

    if (parser.isSet(relockOpt)) {
        const migrator::Outcome out = relock(location);
        QTextStream(out.ok ? stdout : stderr) << out.message << '\n';
        return out.ok ? 0 : 1;
    }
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
