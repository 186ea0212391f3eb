// polvane-sim-radio868: the simulated 868 MHz radio modem and its DLMS meters
// on a pseudo-terminal, for trying the programs without hardware.
//
//   polvane-sim-radio868 [--link PATH] [--network FILE] [--background SECONDS]
//
// Prints the terminal's path; with --link also makes PATH a symbolic link to
// it. --background puts a foreign frame on the air every SECONDS. Runs until
// killed.

#include "simradio.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

void onSignal(int)
{
    QCoreApplication::quit();
}

QString defaultNetworkFile()
{
    const QString beside = QCoreApplication::applicationDirPath() + "/radio868-network.json";
    if (QFileInfo::exists(beside))
        return beside;
    return QStringLiteral(POLVANE_SIM_RADIO868_DIR "/network.json");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("polvane-sim-radio868");

    QCommandLineParser parser;
    parser.setApplicationDescription("Simulated 868 MHz radio modem with DLMS meters on a pseudo-terminal.");
    parser.addHelpOption();
    const QCommandLineOption linkOpt("link", "Make PATH a symbolic link to the terminal.", "PATH");
    const QCommandLineOption netOpt("network", "Network description (JSON).", "FILE");
    const QCommandLineOption bgOpt("background", "A foreign frame on the air every SECONDS.", "SECONDS");
    parser.addOption(linkOpt);
    parser.addOption(netOpt);
    parser.addOption(bgOpt);
    parser.process(app);

    const QString netFile = parser.isSet(netOpt) ? parser.value(netOpt) : defaultNetworkFile();
    polvane::sim::RadioNetwork net;
    QString error;
    if (!polvane::sim::loadRadioNetwork(netFile, &net, &error)) {
        std::fprintf(stderr, "cannot read network %s: %s\n", qPrintable(netFile), qPrintable(error));
        return 2;
    }

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("pseudo-terminal");
        return 1;
    }
    const QString slave = QString::fromLocal8Bit(ptsname(master));
    // One slave descriptor stays open so the terminal survives clients
    // closing it, in raw mode so no byte is translated.
    const int keep = ::open(ptsname(master), O_RDWR | O_NOCTTY);
    if (keep >= 0) {
        termios tio{};
        if (tcgetattr(keep, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(keep, TCSANOW, &tio);
        }
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    QString link;
    if (parser.isSet(linkOpt)) {
        link = parser.value(linkOpt);
        QFile::remove(link);
        if (!QFile::link(slave, link)) {
            std::fprintf(stderr, "cannot create link %s\n", qPrintable(link));
            return 1;
        }
    }
    std::printf("%s\n", qPrintable(slave));
    std::fflush(stdout);

    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    polvane::sim::SimRadioModem modem(std::move(net));
    auto put = [master](const QByteArray &bytes) {
        if (::write(master, bytes.constData(), size_t(bytes.size())) < 0)
            std::perror("write");
    };

    QElapsedTimer quiet;
    quiet.start();
    QSocketNotifier notifier(master, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char buf[512];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0)
            return;
        // a partial frame followed by a long silence is noise
        if (quiet.restart() > 1000)
            modem.resetInput();
        for (const auto &reply : modem.receive(QByteArray(buf, int(n))))
            QTimer::singleShot(reply.delayMs, &app, [put, bytes = reply.bytes] { put(bytes); });
    });

    QTimer background;
    if (parser.isSet(bgOpt)) {
        QObject::connect(&background, &QTimer::timeout, [&] { put(modem.backgroundFrame()); });
        background.start(qMax(1, parser.value(bgOpt).toInt()) * 1000);
    }

    const int rc = app.exec();
    if (!link.isEmpty())
        QFile::remove(link);
    if (keep >= 0)
        ::close(keep);
    ::close(master);
    return rc;
}
