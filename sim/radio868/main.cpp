// polvane-sim-radio868: the simulated 868 MHz radio modem and its DLMS meters
// on a pseudo-terminal, for trying the programs without hardware.
//
//   polvane-sim-radio868 [--link PATH] [--network FILE] [--background SECONDS]
//
// Prints the terminal's path; with --link also makes PATH a symbolic link to
// it. --background puts a foreign frame on the air every SECONDS. Runs until
// killed.

#include "platform/commandline.h"

#include "simradio.h"
#include "sim/common/simpty.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>


int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("polvane-sim-radio868");

    QCommandLineParser parser;
    const QCommandLineOption linkOpt("link", "Make PATH a symbolic link to the terminal.", "PATH");
    const QCommandLineOption netOpt("network", "Network description (JSON).", "FILE");
    const QCommandLineOption bgOpt("background", "A foreign frame on the air every SECONDS.", "SECONDS");
    polvane::ProcessCommandLine(parser, app, QStringLiteral("Simulated 868 MHz radio modem with DLMS meters on a pseudo-terminal."),
                                {linkOpt, netOpt, bgOpt});

    const QString netFile = parser.isSet(netOpt) ? parser.value(netOpt)
                                               : polvane::sim::SimDataFile("radio868-network.json", POLVANE_SIM_RADIO868_DIR "/network.json");
    polvane::sim::RadioNetwork net;
    QString error;
    if (!polvane::sim::loadRadioNetwork(netFile, &net, &error)) {
        std::fprintf(stderr, "cannot read network %s: %s\n", qPrintable(netFile), qPrintable(error));
        return 2;
    }

    polvane::sim::SimRadioModem modem(std::move(net));
    polvane::sim::SimPty pty;
    if (!pty.start(parser.isSet(linkOpt) ? parser.value(linkOpt) : QString()))
        return 1;
    auto put = [&pty](const QByteArray &bytes) { pty.write(bytes); };
    pty.onReceive([&](const QByteArray &bytes, bool afterSilence) {
        if (afterSilence)
            modem.resetInput();
        // each answer after its own delay
        for (const auto &reply : modem.receive(bytes))
            QTimer::singleShot(reply.delayMs, &app, [put, bytes = reply.bytes] { put(bytes); });
    });

    QTimer background;
    if (parser.isSet(bgOpt)) {
        QObject::connect(&background, &QTimer::timeout, [&] { put(modem.backgroundFrame()); });
        background.start(qMax(1, parser.value(bgOpt).toInt()) * 1000);
    }

    return app.exec();
}
