// Shared main() of every test program: a private sandbox for HOME, the XDG
// folders and settings, so that no test touches the user's real settings or
// store, and a QApplication for widget tests (offscreen unless told otherwise).
#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QTemporaryDir sandbox(QDir::tempPath() + QStringLiteral("/polvane-test-XXXXXX"));
    if (!sandbox.isValid())
        return 2;
    const QByteArray root = sandbox.path().toUtf8();
    qputenv("POLVANE_TEST_SANDBOX", root);
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    qputenv("XDG_RUNTIME_DIR", root + "/runtime");
    QDir(sandbox.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(sandbox.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, sandbox.path() + QStringLiteral("/config"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, sandbox.path() + QStringLiteral("/config"));

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
