#include "common/startup/help.h"
#include "common/startup/storepaths.h"
#include "test_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace polvane;

namespace {

// The guide built beside the programs (build/share/polvane/help).
QString builtGuide()
{
    const QString entry = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../share/polvane/help/Polvane.html");
    return QFileInfo::exists(entry) ? entry : QString();
}

struct OpenerCapture
{
    QList<QUrl> opened;
    OpenerCapture()
    {
        SetHelpOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
    }
    ~OpenerCapture() { SetHelpOpener({}); }
};

} // namespace

// Data files come from share/polvane beside the programs' folder, else from
// the system's data folders; never from wherever the program was started.
TEST(DataFolder, BesideTheProgramsThenSystemDataNeverTheWorkingFolder)
{
    const QStringList folders = dataFolderCandidates();
    ASSERT_GE(folders.size(), 2);
    EXPECT_EQ(folders.first(), QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../share/polvane"));

    const QString relative = "db/only-in-test.csv";
    const QString work = QDir(test::sandboxDir()).filePath("work");
    QDir().mkpath(work + "/db");
    QFile(QDir(work).filePath(relative)).open(QIODevice::WriteOnly);
    const QString previous = QDir::currentPath();
    QDir::setCurrent(work);
    EXPECT_EQ(dataFile(relative), QDir(folders.first()).filePath(relative)); // none: the first is named

    const QString installed = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                                  .filePath("polvane/" + relative);
    QDir().mkpath(QFileInfo(installed).absolutePath());
    QFile(installed).open(QIODevice::WriteOnly);
    EXPECT_EQ(QFileInfo(dataFile(relative)).canonicalFilePath(), QFileInfo(installed).canonicalFilePath());
    QDir::setCurrent(previous);
    QFile::remove(installed);
}

// Every program has its page in the built guide, and F1 leads to the page of
// the program at the window in front; a program without a page gets the
// entry page.
TEST(Help, PagePerProgramAndAnchorPerWindow)
{
    const QString entry = builtGuide();
    if (entry.isEmpty())
        GTEST_SKIP() << "the guide is not built here (cmark missing)";
    EXPECT_EQ(QFileInfo(helpFile()).canonicalFilePath(), QFileInfo(entry).canonicalFilePath());
    for (const char *page : {"reader", "registrar", "reporter", "kestrel", "plover", "loader", "store", "devices", "errors"})
        EXPECT_TRUE(QFileInfo::exists(QFileInfo(entry).dir().filePath(QString(page) + ".html"))) << page;

    struct Case
    {
        QString page, topic, file, fragment;
    } cases[] = {
        {"reader", "TFormMain", "reader.html", "TFormMain"},
        {"registrar", "TFormSelMap", "registrar.html", "TFormSelMap"},
        {"reporter", "", "reporter.html", ""},
        {"nosuch", "TFormMain", "Polvane.html", ""},
        {"", "TFormGps", "Polvane.html", ""},
    };
    for (const Case &c : cases) {
        SetHelpPage(c.page);
        const QUrl url = HelpUrl(c.topic);
        EXPECT_TRUE(url.isLocalFile()) << url.toString().toStdString();
        EXPECT_EQ(QFileInfo(url.toLocalFile()).fileName(), c.file) << c.page.toStdString();
        EXPECT_EQ(url.fragment(), c.fragment) << c.page.toStdString();
    }

    // The page's anchors are there for the windows the guide describes.
    QFile reader(QFileInfo(entry).dir().filePath("reader.html"));
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    const QByteArray html = reader.readAll();
    EXPECT_TRUE(html.contains("id=\"TFormMain\""));
    EXPECT_TRUE(html.contains("<title>Сбор данных"));
    SetHelpPage({});
}

// F1 in a dialog, where the main window's shortcut does not reach, opens the
// guide at that dialog: its class, or a plain dialog's object name.
TEST(Help, F1InADialogOpensItsTopic)
{
    if (builtGuide().isEmpty())
        GTEST_SKIP() << "the guide is not built here (cmark missing)";
    InstallHelpKey(qobject_cast<QApplication *>(QCoreApplication::instance()));
    OpenerCapture capture;
    SetHelpPage("registrar");
    QDialog dialog;
    dialog.setObjectName("FormProbe");
    auto *edit = new QLineEdit(&dialog);
    (new QVBoxLayout(&dialog))->addWidget(edit);
    dialog.show();
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_F1);
    ASSERT_EQ(capture.opened.size(), 1);
    EXPECT_EQ(capture.opened.first().fragment(), "FormProbe");
    EXPECT_EQ(QFileInfo(capture.opened.first().toLocalFile()).fileName(), "registrar.html");

    // Other keys and F1 with a modifier are left alone.
    QTest::keyClick(edit, Qt::Key_F2);
    QTest::keyClick(edit, Qt::Key_F1, Qt::ShiftModifier);
    EXPECT_EQ(capture.opened.size(), 1);
    SetHelpPage({});
}
