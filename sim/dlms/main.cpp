// polvane-sim-dlms: a simulated DLMS/COSEM meter on a pseudo-terminal and/or a
// loopback TCP port, for trying the field probe and the 868 MHz path without
// hardware.

#include "platform/commandline.h"
#include "platform/pty.h"

#include "sim/dlms/dlmsmeter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <memory>

using polvane::sim::DlmsMeterServer;
using polvane::sim::MeterConfig;

namespace {

void logBytes(bool verbose, const char *direction, const QByteArray &bytes)
{
    // Prints nothing when verbose is off or there is nothing to show, so silent reads and empty
    // answers leave no line.
    if (verbose && !bytes.isEmpty())
        std::fprintf(stderr, "%s %s\n", direction, bytes.toHex(' ').toUpper().constData());
}

// The receive state of one TCP connection. Both splitters are kept, and the first bytes received
// choose which one is fed.
struct Connection
{
    // -1 until the first bytes arrive, then 1 for the TCP wrapper or 0 for HDLC; it never changes
    // after that.
    int wrapped = -1; // not known until the first bytes
    polvane::dlms::HdlcFrameSplitter hdlc;
    polvane::dlms::WrapperSplitter wrapper;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("polvane-sim-dlms"));
    QCommandLineParser parser;
    const QCommandLineOption configOption(QStringLiteral("config"), QStringLiteral("Meter data file (JSON)."),
                                          QStringLiteral("file"));
    const QCommandLineOption ptyOption(QStringLiteral("pty"), QStringLiteral("Serve on a new pseudo-terminal."));
    const QCommandLineOption linkOption(QStringLiteral("link"),
                                        QStringLiteral("Also make a symbolic link to the pty at this path."),
                                        QStringLiteral("path"));
    const QCommandLineOption tcpOption(QStringLiteral("tcp"),
                                       QStringLiteral("Serve on 127.0.0.1 at this port (0: any free port)."),
                                       QStringLiteral("port"));
    const QCommandLineOption writeOption(QStringLiteral("write-config"),
                                         QStringLiteral("Write the built-in meter data to a file and stop."),
                                         QStringLiteral("file"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"), QStringLiteral("Log the bytes to stderr."));
    polvane::ProcessCommandLine(parser, app, QStringLiteral("Simulated DLMS/COSEM meter (HDLC) on a pty or loopback TCP."),
                                {configOption, ptyOption, linkOption, tcpOption, writeOption, verboseOption});

    MeterConfig config = MeterConfig::defaults();
    // This runs before --config is read, so the file written always holds the built-in meter data.
    if (parser.isSet(writeOption)) {
        QFile file(parser.value(writeOption));
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(config.toJson()).toJson()) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(parser.value(writeOption)));
            return 1;
        }
        return 0;
    }
    if (parser.isSet(configOption)) {
        QString error;
        const auto loaded = MeterConfig::load(parser.value(configOption), &error);
        if (!loaded) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        config = *loaded;
    }
    // Exit code 2 marks a missing transport; other errors exit with 1.
    if (!parser.isSet(ptyOption) && !parser.isSet(tcpOption)) {
        std::fprintf(stderr, "give --pty and/or --tcp PORT\n");
        return 2;
    }
    const bool verbose = parser.isSet(verboseOption);
    // One meter serves both the pty and every TCP client, so association state is shared among
    // them.
    DlmsMeterServer meter(config);

    polvane::PseudoTerminal pty;
    // The pty is a single line, so it gets one receive buffer for its whole life.
    polvane::dlms::HdlcFrameSplitter ptyLine;
    std::unique_ptr<QSocketNotifier> notifier;
    if (parser.isSet(ptyOption)) {
        QString error;
        if (!pty.open(true, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        const QString path = pty.path();
        // A failed link is reported but does not stop the simulator.
        if (parser.isSet(linkOption) && !pty.makeLink(parser.value(linkOption), &error))
            std::fprintf(stderr, "%s\n", qPrintable(error));
        notifier = std::make_unique<QSocketNotifier>(pty.handle(), QSocketNotifier::Read);
        // The lambda keeps references to locals of main, which stay alive until app.exec returns.
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [&meter, &pty, &ptyLine, verbose] {
            char buffer[4096];
            const qint64 n = pty.read(buffer, sizeof buffer);
            // A read of zero or less, such as when the other side has closed, is dropped without
            // an answer.
            if (n <= 0)
                return;
            const QByteArray in(buffer, int(n));
            logBytes(verbose, "<-", in);
            const QByteArray out = meter.feed(in, ptyLine);
            logBytes(verbose, "->", out);
            if (!pty.writeAll(out))
                std::fprintf(stderr, "write to the pty failed\n");
        });
        std::printf("pty: %s\n", qPrintable(path));
    }

    QTcpServer server;
    if (parser.isSet(tcpOption)) {
        // Port 0 lets the system choose; the port actually bound is printed below.
        if (!server.listen(QHostAddress::LocalHost, quint16(parser.value(tcpOption).toUInt()))) {
            std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
            return 1;
        }
        QObject::connect(&server, &QTcpServer::newConnection, [&server, &meter, verbose] {
            // Every pending connection is accepted in one signal, since several can queue up
            // before it fires.
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // a receive buffer of the connection's own, gone with it; the
                // first byte tells HDLC (7E) from the TCP wrapper (00)
                auto line = std::make_shared<Connection>();
                // The lambda holds the shared_ptr and goes away with the socket, so the buffers
                // live exactly as long as the connection.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, line, &meter, verbose] {
                    const QByteArray in = socket->readAll();
                    logBytes(verbose, "<-", in);
                    if (line->wrapped < 0 && !in.isEmpty())
                        line->wrapped = in.at(0) == '\0' ? 1 : 0;
                    const QByteArray out = line->wrapped == 1 ? meter.feedWrapped(in, line->wrapper)
                                                              : meter.feed(in, line->hdlc);
                    logBytes(verbose, "->", out);
                    socket->write(out);
                });
            }
        });
        std::printf("tcp: 127.0.0.1:%u\n", unsigned(server.serverPort()));
    }
    // Flushes so that a process reading stdout through a pipe sees the pty path and port before
    // the event loop starts.
    std::fflush(stdout);
    return app.exec();
}
