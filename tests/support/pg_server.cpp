/*
 * Builds a private PostgreSQL cluster for one test. The constructor finds the newest installed
 * server binaries, makes a temporary folder, runs initdb and then start(), and each failing step
 * leaves its reason in m_why and the object unavailable. Every server command goes through run(),
 * which under root runs it as the user postgres. The destructor stops a running server and deletes
 * the folder.
 */
#include "pg_server.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>

#include <unistd.h>

namespace polvane::test {

namespace {

QString newestBinFolder()
{
    QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Sorted by numeric value so that "16" comes after "9.6"; a folder name that is not a number
    // counts as 0.
    std::sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) { return a.toDouble() < b.toDouble(); });
    // Newest first; a version folder without an executable initdb is passed over for the next
    // older one.
    for (auto it = versions.crbegin(); it != versions.crend(); ++it) {
        const QString bin = root.filePath(*it + QStringLiteral("/bin"));
        if (QFileInfo(bin + QStringLiteral("/initdb")).isExecutable())
            return bin;
    }
    return {};
}

int freePort()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port. The probe closes when it goes out of scope, so the
    // port is only free, not held, until the server binds it.
    if (probe.listen(QHostAddress::LocalHost, 0))
        return probe.serverPort();
    // Fallback when listening fails: a random port from 20000 to 39999.
    return 20000 + int(QRandomGenerator::global()->bounded(20000));
}

} // namespace

ThrowawayPg::ThrowawayPg()
{
    m_bin = newestBinFolder();
    if (m_bin.isEmpty()) {
        m_why = QStringLiteral("no PostgreSQL server binaries (initdb) installed");
        return;
    }
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/polvane-pg-XXXXXX"));
    // The folder is kept after this scope; the destructor removes it itself.
    dir.setAutoRemove(false);
    m_dir = dir.path();
    QFile::setPermissions(m_dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                     | QFileDevice::ReadOther | QFileDevice::ExeOther);
    // Under root the folder is given to postgres, the user run() switches to, so that initdb can
    // create the data folder inside it.
    if (geteuid() == 0)
        QProcess::execute(QStringLiteral("chown"), {QStringLiteral("postgres"), m_dir});
    m_port = freePort();
    // Trust authentication for the user postgres is why connection() carries no password.
    if (!run({m_bin + QStringLiteral("/initdb"), QStringLiteral("-D"), m_dir + QStringLiteral("/data"), QStringLiteral("-A"),
              QStringLiteral("trust"), QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-E"),
              QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8")})) {
        m_why = QStringLiteral("initdb failed");
        return;
    }
    m_running = start();
    if (!m_running)
        m_why = QStringLiteral("the server did not start");
}

ThrowawayPg::~ThrowawayPg()
{
    if (m_running)
        stop();
    if (!m_dir.isEmpty())
        QDir(m_dir).removeRecursively();
}

QString ThrowawayPg::connection() const
{
    return QStringLiteral("host=127.0.0.1;port=%1;user=postgres").arg(m_port);
}

bool ThrowawayPg::run(const QStringList &args, int timeoutMs)
{
    QStringList command = args;
    QString program = command.takeFirst();
    if (geteuid() == 0) {
        command = QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program} + command;
        program = QStringLiteral("runuser");
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, command);
    // A timeout counts as failure, and so do a crash and a nonzero exit code.
    if (!p.waitForFinished(timeoutMs))
        return false;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool ThrowawayPg::start()
{
    const QString data = m_dir + QStringLiteral("/data");
    // -k puts the server's socket in the temporary folder, and -w with -t 60 makes pg_ctl wait up
    // to 60 seconds for startup.
    m_running = run({m_bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), data, QStringLiteral("-l"),
                     data + QStringLiteral("/server.log"), QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                     QStringLiteral("-o"),
                     QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off").arg(m_port).arg(m_dir),
                     QStringLiteral("start")});
    return m_running;
}

bool ThrowawayPg::stop()
{
    const bool ok = run({m_bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_dir + QStringLiteral("/data"),
                         QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")});
    // On failure m_running stays true, so the destructor tries stop() once more.
    if (ok)
        m_running = false;
    return ok;
}

bool ThrowawayPg::restart()
{
    // start() is not tried when stop() fails.
    return stop() && start();
}

} // namespace polvane::test
