// polvane-sim-dlms: a simulated DLMS/COSEM meter on a pseudo-terminal and/or a
// loopback TCP port, for trying the field probe and the 868 MHz path without
// hardware.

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
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using polvane::sim::DlmsMeterServer;
using polvane::sim::MeterConfig;

namespace {

void logBytes(bool verbose, const char *direction, const QByteArray &bytes)
{
    if (verbose && !bytes.isEmpty())
        std::fprintf(stderr, "%s %s\n", direction, bytes.toHex(' ').toUpper().constData());
}

// The master side of a pseudo-terminal; the slave stays open here too, so
// that the master does not report a hang-up between two clients.
class PtyEndpoint
{
public:
    bool open(QString *path, QString *error)
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
            *error = QStringLiteral("no pseudo-terminal available");
            return false;
        }
        *path = QString::fromLocal8Bit(ptsname(m_master));
        m_slave = ::open(ptsname(m_master), O_RDWR | O_NOCTTY);
        termios tio{};
        if (m_slave >= 0 && tcgetattr(m_slave, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(m_slave, TCSANOW, &tio);
        }
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
        return true;
    }
    ~PtyEndpoint()
    {
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
    }
    int master() const { return m_master; }

private:
    int m_master = -1;
    int m_slave = -1;
};

struct Connection
{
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
    parser.setApplicationDescription(QStringLiteral("Simulated DLMS/COSEM meter (HDLC) on a pty or loopback TCP."));
    parser.addHelpOption();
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
    parser.addOptions({configOption, ptyOption, linkOption, tcpOption, writeOption, verboseOption});
    parser.process(app);

    MeterConfig config = MeterConfig::defaults();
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
    if (!parser.isSet(ptyOption) && !parser.isSet(tcpOption)) {
        std::fprintf(stderr, "give --pty and/or --tcp PORT\n");
        return 2;
    }
    const bool verbose = parser.isSet(verboseOption);
    DlmsMeterServer meter(config);

    PtyEndpoint pty;
    polvane::dlms::HdlcFrameSplitter ptyLine;
    std::unique_ptr<QSocketNotifier> notifier;
    if (parser.isSet(ptyOption)) {
        QString path;
        QString error;
        if (!pty.open(&path, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        if (parser.isSet(linkOption)) {
            const QString link = parser.value(linkOption);
            QFile::remove(link);
            if (!QFile::link(path, link))
                std::fprintf(stderr, "cannot make the link %s\n", qPrintable(link));
        }
        notifier = std::make_unique<QSocketNotifier>(pty.master(), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [&meter, &pty, &ptyLine, verbose] {
            char buffer[4096];
            const ssize_t n = ::read(pty.master(), buffer, sizeof buffer);
            if (n <= 0)
                return;
            const QByteArray in(buffer, int(n));
            logBytes(verbose, "<-", in);
            const QByteArray out = meter.feed(in, ptyLine);
            logBytes(verbose, "->", out);
            if (!out.isEmpty() && ::write(pty.master(), out.constData(), size_t(out.size())) < 0)
                std::fprintf(stderr, "write to the pty failed\n");
        });
        std::printf("pty: %s\n", qPrintable(path));
    }

    QTcpServer server;
    if (parser.isSet(tcpOption)) {
        if (!server.listen(QHostAddress::LocalHost, quint16(parser.value(tcpOption).toUInt()))) {
            std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
            return 1;
        }
        QObject::connect(&server, &QTcpServer::newConnection, [&server, &meter, verbose] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // a receive buffer of the connection's own, gone with it; the
                // first byte tells HDLC (7E) from the TCP wrapper (00)
                auto line = std::make_shared<Connection>();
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
    std::fflush(stdout);
    return app.exec();
}
