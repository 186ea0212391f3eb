// polvane-sim-reader: the simulated hand-held reader unit on a
// pseudo-terminal. It answers like the Alda modem and, once put into mode 2,
// writes the broadcasts of its file one write at a time.
//
//   polvane-sim-reader [--link PATH] [--broadcast FILE] [--interval MS] [--burst N]
//
// Prints the terminal's path; runs until killed.

#include "polvane_version.h"

#include "sim/common/simpty.h"
#include "simreader.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <deque>

namespace {

void onSignal(int)
{
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("polvane-sim-reader");

    QCommandLineParser parser;
    parser.setApplicationDescription("Simulated hand-held reader unit on a pseudo-terminal.");
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption linkOpt("link", "Make PATH a symbolic link to the terminal.", "PATH");
    const QCommandLineOption fileOpt("broadcast", "Broadcast list (see README.md).", "FILE");
    const QCommandLineOption intervalOpt("interval", "Milliseconds between writes (default 2000).", "MS", "2000");
    const QCommandLineOption burstOpt("burst", "Entries per write (default 1).", "N", "1");
    parser.addOptions({linkOpt, fileOpt, intervalOpt, burstOpt});
    QCoreApplication::setApplicationVersion(QStringLiteral(POLVANE_VERSION));
    parser.process(app);

    const QString file = parser.isSet(fileOpt) ? parser.value(fileOpt)
                                               : QStringLiteral(POLVANE_SIM_READER_DIR "/broadcasts.txt");
    std::vector<polvane::sim::BroadcastEntry> entries;
    QString error;
    if (!polvane::sim::loadBroadcasts(file, QDateTime::currentDateTime(), &entries, &error)) {
        std::fprintf(stderr, "cannot read broadcasts %s: %s\n", qPrintable(file), qPrintable(error));
        return 2;
    }
    polvane::sim::SimNetwork net;
    if (!polvane::sim::loadNetwork(QStringLiteral(POLVANE_SIM_MODEM433_DIR "/network.json"), &net, &error)) {
        std::fprintf(stderr, "cannot read network: %s\n", qPrintable(error));
        return 2;
    }
    net.modemMode = 0;

    polvane::sim::SimPty pty;
    if (!pty.open(parser.value(linkOpt)))
        return 1;
    std::printf("%s\n", qPrintable(pty.path()));
    std::fflush(stdout);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    polvane::sim::SimReader reader(std::move(net), std::move(entries));
    const auto send = [&pty](const QByteArray &a) { pty.write(a); };
    std::deque<QByteArray> outbox;
    QElapsedTimer quiet;
    quiet.start();
    QTimer sender;
    sender.setInterval(20);
    QObject::connect(&sender, &QTimer::timeout, [&] {
        if (outbox.empty()) {
            sender.stop();
            return;
        }
        send(outbox.front());
        outbox.pop_front();
    });
    QSocketNotifier notifier(pty.master(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char buf[512];
        const qint64 n = pty.read(buf, sizeof buf);
        if (n <= 0)
            return;
        if (quiet.restart() > 1000)
            reader.resetInput();
        for (QByteArray &a : reader.receive(QByteArray(buf, int(n))))
            outbox.push_back(std::move(a));
        if (!outbox.empty() && !sender.isActive())
            sender.start();
    });
    const int burst = qMax(1, parser.value(burstOpt).toInt());
    QTimer broadcast;
    broadcast.setInterval(qMax(10, parser.value(intervalOpt).toInt()));
    QObject::connect(&broadcast, &QTimer::timeout, [&] { send(reader.nextBroadcast(burst)); });
    broadcast.start();
    return app.exec();
}
