// polvane-sim-modem433: the simulated 433 MHz modem and its meters on a
// pseudo-terminal, for trying the programs without hardware.
//
//   polvane-sim-modem433 [--link PATH] [--network FILE] [--state FILE]
//
// Prints the terminal's path; with --link also makes PATH a symbolic link to
// it; with --state rewrites FILE whole with the meters' settings after every
// accepted write. Listening reports come spread over the network's
// "listen_spread_ms". Runs until killed.

#include "platform/commandline.h"

#include "simmodem.h"
#include "sim/common/simpty.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>


int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("polvane-sim-modem433");

    QCommandLineParser parser;
    const QCommandLineOption linkOpt("link", "Make PATH a symbolic link to the terminal.", "PATH");
    const QCommandLineOption netOpt("network", "Network description (JSON).", "FILE");
    const QCommandLineOption stateOpt("state", "Rewrite FILE with the meters' settings after every write.", "FILE");
    polvane::ProcessCommandLine(parser, app, QStringLiteral("Simulated 433 MHz modem with meters on a pseudo-terminal."),
                                {linkOpt, netOpt, stateOpt});

    const QString netFile = parser.isSet(netOpt) ? parser.value(netOpt)
                                               : polvane::sim::SimDataFile("modem433-network.json", POLVANE_SIM_MODEM433_DIR "/network.json");
    polvane::sim::SimNetwork net;
    QString error;
    if (!polvane::sim::loadNetwork(netFile, &net, &error)) {
        std::fprintf(stderr, "cannot read network %s: %s\n", qPrintable(netFile), qPrintable(error));
        return 2;
    }

    polvane::sim::SimModem modem(std::move(net));
    if (parser.isSet(stateOpt)) {
        const QString stateFile = parser.value(stateOpt);
        const auto writeState = [&modem, stateFile] {
            QSaveFile f(stateFile);
            if (!f.open(QIODevice::WriteOnly) || f.write(polvane::sim::stateJson(modem.network())) < 0 || !f.commit())
                std::fprintf(stderr, "cannot write state %s: %s\n", qPrintable(stateFile), qPrintable(f.errorString()));
        };
        modem.onWrite = writeState;
        writeState();
    }
    polvane::sim::SimPty pty;
    if (!pty.start(parser.isSet(linkOpt) ? parser.value(linkOpt) : QString()))
        return 1;
    pty.onReceive([&](const QByteArray &bytes, bool afterSilence) {
        if (afterSilence)
            modem.resetInput();
        pty.queue(modem.receive(bytes));
    });
    // Listening reports leave as their time comes.
    QTimer reports;
    reports.setInterval(100);
    QObject::connect(&reports, &QTimer::timeout, [&] { pty.queue(modem.dueReports()); });
    reports.start();

    return app.exec();
}
