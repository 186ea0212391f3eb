/*
 * Sets up the parser with the description, help, version and the caller's options, records the
 * suite version and parses the application's arguments.
 */
#include "platform/commandline.h"
#include "polvane_version.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace polvane {

void ProcessCommandLine(QCommandLineParser &parser, const QCoreApplication &app, const QString &description,
                        const QList<QCommandLineOption> &options)
{
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions(options);
    // Set before process(), which prints it for --version.
    QCoreApplication::setApplicationVersion(QStringLiteral(POLVANE_VERSION));
    parser.process(app);
}

} // namespace polvane
