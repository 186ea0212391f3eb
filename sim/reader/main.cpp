// polvane-sim-reader: the simulated hand-held reader unit on a
// pseudo-terminal. It answers like the Alda modem and, once put into mode 2,
// writes the broadcasts of its file one write at a time.
//
//   polvane-sim-reader [--link PATH] [--broadcast FILE] [--interval MS] [--burst N]
//
// Prints the terminal's path; runs until killed.

#include "platform/commandline.h"

#include "sim/common/simpty.h"
#include "simreader.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("polvane-sim-reader");

    QCommandLineParser parser;
    const QCommandLineOption linkOpt("link", "Make PATH a symbolic link to the terminal.", "PATH");
    const QCommandLineOption fileOpt("broadcast", "Broadcast list (see README.md).", "FILE");
    const QCommandLineOption intervalOpt("interval", "Milliseconds between writes (default 2000).", "MS", "2000");
    const QCommandLineOption burstOpt("burst", "Entries per write (default 1).", "N", "1");
    polvane::ProcessCommandLine(parser, app, QStringLiteral("Simulated hand-held reader unit on a pseudo-terminal."),
                                {linkOpt, fileOpt, intervalOpt, burstOpt});

    // Without --broadcast the list beside the simulator sources is used.
    const QString file = parser.isSet(fileOpt) ? parser.value(fileOpt)
                                               : QStringLiteral(POLVANE_SIM_READER_DIR "/broadcasts.txt");
    std::vector<polvane::sim::BroadcastEntry> entries;
    QString error;
    // Meter lines take their clock from the moment of start-up.
    if (!polvane::sim::loadBroadcasts(file, QDateTime::currentDateTime(), &entries, &error)) {
        std::fprintf(stderr, "cannot read broadcasts %s: %s\n", qPrintable(file), qPrintable(error));
        // Exit code 2 for unreadable input files, 1 when the terminal cannot be started.
        return 2;
    }
    polvane::sim::SimNetwork net;
    if (!polvane::sim::loadNetwork(QStringLiteral(POLVANE_SIM_MODEM433_DIR "/network.json"), &net, &error)) {
        std::fprintf(stderr, "cannot read network: %s\n", qPrintable(error));
        return 2;
    }
    // Mode 0 at start: nextBroadcast stays empty until a request sets the unit to mode 2.
    net.modemMode = 0;

    polvane::sim::SimReader reader(std::move(net), std::move(entries));
    polvane::sim::SimPty pty;
    if (!pty.start(parser.value(linkOpt)))
        return 1;
    pty.onReceive([&](const QByteArray &bytes, bool afterSilence) {
        // When the terminal flags bytes as coming after silence, the partial frame held so far is
        // dropped before the new bytes are parsed.
        if (afterSilence)
            reader.resetInput();
        pty.queue(reader.receive(bytes));
    });
    // Unparsable values read as 0 and are raised to the minimum: burst 1, interval 10 ms, so
    // --interval 0 writes every 10 ms.
    const int burst = qMax(1, parser.value(burstOpt).toInt());
    QTimer broadcast;
    broadcast.setInterval(qMax(10, parser.value(intervalOpt).toInt()));
    // Each tick writes up to burst entries; the array is empty outside mode 2 or once the list is
    // through.
    QObject::connect(&broadcast, &QTimer::timeout, [&] { pty.write(reader.nextBroadcast(burst)); });
    broadcast.start();
    return app.exec();
}
