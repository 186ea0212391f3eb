#include "sim/common/simpty.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <csignal>

#include <cstdio>

namespace polvane::sim {

bool SimPty::open(const QString &link)
{
    QString error;
    if (!m_pty.open(true, &error) || (!link.isEmpty() && !m_pty.makeLink(link, &error))) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    return true;
}

void SimPty::write(const QByteArray &bytes)
{
    if (!m_pty.writeAll(bytes))
        std::perror("write");
}

namespace {
void onSignal(int)
{
    QCoreApplication::quit();
}
} // namespace

void QuitOnSignals()
{
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
#ifdef SIGHUP
    std::signal(SIGHUP, onSignal);
#endif
}

QString SimDataFile(const QString &besideName, const QString &sourcePath)
{
    const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') + besideName;
    return QFileInfo::exists(beside) ? beside : sourcePath;
}

} // namespace polvane::sim
