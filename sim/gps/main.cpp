// polvane-sim-gps: a simulated GPS receiver on a pseudo-terminal, for a person
// to try the programs without hardware. Plays a track until killed.
#include "platform/commandline.h"

#include "simgps.h"
#include "sim/common/simpty.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

// Exits with 2 for bad arguments or unreadable track or log files, and with 1 when the
// pseudo-terminal or its link cannot be made.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("polvane-sim-gps"));
    QCommandLineParser parser;
    const QCommandLineOption link(QStringLiteral("link"), QStringLiteral("Make PATH a symbolic link to the port."), QStringLiteral("PATH"));
    const QCommandLineOption track(QStringLiteral("track"), QStringLiteral("Play a track: lines \"seconds latitude longitude [altitude]\", decimal degrees."), QStringLiteral("FILE"));
    const QCommandLineOption nmea(QStringLiteral("nmea"), QStringLiteral("Replay an NMEA log, one RMC group a period."), QStringLiteral("FILE"));
    const QCommandLineOption noFix(QStringLiteral("no-fix"), QStringLiteral("Send status V with empty position fields."));
    const QCommandLineOption badSum(QStringLiteral("bad-checksum"), QStringLiteral("Send every sentence with a wrong checksum."));
    const QCommandLineOption silent(QStringLiteral("silent"), QStringLiteral("Open the port but send nothing."));
    const QCommandLineOption gnss(QStringLiteral("gn"), QStringLiteral("Talk as a combined GNSS receiver (GNRMC, GNGGA)."));
    // The default value makes parser.value return "4800" when the option is not given; the same
    // holds for --period.
    const QCommandLineOption baud(QStringLiteral("baud"), QStringLiteral("Line pace in baud (default 4800)."), QStringLiteral("N"), QStringLiteral("4800"));
    const QCommandLineOption period(QStringLiteral("period"), QStringLiteral("Milliseconds between fixes (default 1000)."), QStringLiteral("MS"), QStringLiteral("1000"));
    polvane::ProcessCommandLine(parser, app,
                                QStringLiteral("Simulated GPS receiver: NMEA RMC and GGA sentences on a pseudo-terminal.\n"
                                               "Without --track or --nmea it walks a default track round a block."),
                                {link, track, nmea, noFix, badSum, silent, gnss, baud, period});

    QTextStream err(stderr);
    polvane::sim::SimGpsOptions options;
    bool ok1 = false, ok2 = false;
    options.baud = parser.value(baud).toInt(&ok1);
    options.periodMs = parser.value(period).toInt(&ok2);
    // A value that is not a number fails toInt and gets the same message as one that is too small.
    if (!ok1 || !ok2 || options.baud < 300 || options.periodMs < 50) {
        err << "polvane-sim-gps: --baud must be at least 300 and --period at least 50\n";
        return 2;
    }
    options.noFix = parser.isSet(noFix);
    options.badChecksum = parser.isSet(badSum);
    options.silent = parser.isSet(silent);
    if (parser.isSet(gnss))
        options.talker = "GN";

    polvane::sim::SimGps sim(options);
    QString error;
    if (parser.isSet(track)) {
        auto points = polvane::sim::LoadTrack(parser.value(track), &error);
        if (points.empty()) {
            err << "polvane-sim-gps: " << error << '\n';
            return 2;
        }
        sim.SetTrack(std::move(points));
    }
    // With both --track and --nmea, the log is set last, and SetTrack has already run, so the log
    // is kept; nextBurst prefers the log over the track.
    if (parser.isSet(nmea)) {
        auto bursts = polvane::sim::LoadNmeaLog(parser.value(nmea), &error);
        if (bursts.empty()) {
            err << "polvane-sim-gps: " << error << '\n';
            return 2;
        }
        sim.SetNmeaLog(std::move(bursts));
    }
    // The link must point at the slave path, which exists only after Open succeeds, so Open comes
    // first.
    if (!sim.Open(&error)) {
        err << "polvane-sim-gps: " << error << '\n';
        return 1;
    }
    if (parser.isSet(link) && !sim.MakeLink(parser.value(link), &error)) {
        err << "polvane-sim-gps: " << error << '\n';
        return 1;
    }
    // A signal ends the event loop; the link goes with the simulator.
    polvane::sim::QuitOnSignals();

    // The path goes to stdout so that a script can read where to connect. Start only arms the
    // timer; it first fires once exec runs the event loop.
    QTextStream(stdout) << sim.SlavePath() << Qt::endl;
    sim.Start();
    return app.exec();
}
