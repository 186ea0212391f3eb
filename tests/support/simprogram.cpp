#include "simprogram.h"

#include "test_support.h"

#include <QFileInfo>

namespace polvane::test {

bool SimProgram::start(const QString &program, const QString &name, QStringList args)
{
    link = sandboxDir() + "/" + name;
    args << "--link" << link;
    process.start(binaryDir() + "/bin/" + program, args);
    return process.waitForReadyRead(10000) && QFileInfo(link).isSymLink();
}

SimProgram::~SimProgram()
{
    process.terminate();
    process.waitForFinished(5000);
}

} // namespace polvane::test
