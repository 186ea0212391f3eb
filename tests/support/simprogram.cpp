/*
 * Starts simulator programs from the build's bin folder, each told through --link where to place a
 * link to its terminal, and ends them when their objects go. RunAreaSimulators starts the modem
 * first and the receiver second, stopping at the first failure, then publishes both links through
 * the environment and the shared settings.
 */
#include "simprogram.h"

#include "platform/settings.h"
#include "test_support.h"

#include <QFileInfo>

namespace polvane::test {

bool SimProgram::start(const QString &program, const QString &name, QStringList args)
{
    link = sandboxDir() + "/" + name;
    args << "--link" << link;
    process.start(binaryDir() + "/bin/" + program, args);
    // Waits up to 10 seconds for the first output, and the link must exist by then.
    return process.waitForReadyRead(10000) && QFileInfo(link).isSymLink();
}

SimProgram::~SimProgram()
{
    process.terminate();
    process.waitForFinished(5000);
}

bool RunAreaSimulators::start(const QString &areaDir, const QString &network, const QStringList &modemArgs)
{
    if (!modem.start("polvane-sim-modem433", "alda", QStringList{"--network", areaDir + "/" + network} + modemArgs)) {
        // The program's standard error becomes the reason, and the receiver is then never started.
        error = QString::fromLocal8Bit(modem.process.readAllStandardError());
        return false;
    }
    if (!gps.start("polvane-sim-gps", "gps", {"--track", areaDir + "/track.txt", "--period", "250"})) {
        error = QString::fromLocal8Bit(gps.process.readAllStandardError());
        return false;
    }
    qputenv("POLVANE_EXTRA_PORTS", (modem.link + ";" + gps.link).toLocal8Bit());
    const auto settings = openSettings();
    settings->clear();
    // Each device on its own port, as the run script sets it.
    settings->setValue("ModemPort", modem.link);
    settings->setValue("GpsPort", gps.link);
    settings->setValue("GpsOff", 0);
    return true;
}

RunAreaSimulators::~RunAreaSimulators()
{
    // The variable is unset before the member simulators are ended, because members are destroyed
    // after this body runs.
    qunsetenv("POLVANE_EXTRA_PORTS");
}

} // namespace polvane::test
