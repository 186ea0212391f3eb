#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace polvane::test {

// A simulator program of the build on a pseudo-terminal named by a link in
// the test's sandbox; ended when the object goes.
struct SimProgram
{
    QProcess process;
    QString link;

    // Starts bin/<program> with args and --link; true once the program has
    // told its terminal and the link exists.
    bool start(const QString &program, const QString &name, QStringList args);
    ~SimProgram();
};

// The simulated 433 MHz modem and GPS receiver of a generated run area (the
// folder storegen's makeRunArea wrote): their terminals named in
// POLVANE_EXTRA_PORTS and given to the shared settings as the modem's and
// the receiver's ports, the receiver switched on. The shared settings are
// cleared first; the window's own are the caller's.
struct RunAreaSimulators
{
    SimProgram modem, gps;
    QString error; // a program's complaint when start() fails

    // network: the area's network file; modemArgs go to the modem program.
    bool start(const QString &areaDir, const QString &network, const QStringList &modemArgs = {});
    ~RunAreaSimulators();
};

} // namespace polvane::test
