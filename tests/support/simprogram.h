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

} // namespace polvane::test
