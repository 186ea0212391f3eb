#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>

class QCommandLineParser;
class QCoreApplication;

namespace polvane {

// The command line of a program without a window: its description, "--help",
// "--version" (the suite's version) and its own options, then read as
// QCommandLineParser::process reads it (help, version and an unknown option
// end the program with their text).
void ProcessCommandLine(QCommandLineParser &parser, const QCoreApplication &app, const QString &description,
                        const QList<QCommandLineOption> &options);

} // namespace polvane
