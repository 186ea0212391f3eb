// The programs and simulators stay portable: whatever only a POSIX system has
// (its headers, descriptor calls, processes, terminals) lives in src/platform
// behind a call of the suite's own. The tests themselves run on Linux and
// are not scanned.
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Comments and string literals say what they like.
QString codeOnly(QString text)
{
    // Block comments match lazily and cross lines through DotMatchesEverything; line comments run
    // up to the newline.
    static const QRegularExpression comments(QStringLiteral(R"(/\*.*?\*/|//[^\n]*)"),
                                             QRegularExpression::DotMatchesEverythingOption);
    // A literal may hold escaped characters, an escaped quote among them, but no raw newline.
    static const QRegularExpression strings(QStringLiteral(R"("(?:\\.|[^"\\\n])*")"));
    text.replace(strings, QStringLiteral("\"\""));
    text.replace(comments, QString());
    return text;
}

// The first POSIX-only header or call of a source text; empty when none.
QString posixUse(const QString &source)
{
    // Matches the listed POSIX headers plus anything under sys/, arpa/, netinet/ or linux/, with
    // spaces allowed after the # and after include.
    static const QRegularExpression header(QStringLiteral(
        R"(#\s*include\s*<((unistd|termios|fcntl|poll|pwd|grp|dlfcn|pthread|pty|syslog|dirent|libgen|semaphore|spawn|strings|glob|fnmatch|utime)\.h|(sys|arpa|netinet|linux)/[^>]+)>)"));
    // The character before the name may not be a letter, digit, underscore, dot or >, so member
    // calls such as port.write( are passed over; a leading :: is allowed. The name must be
    // followed by an opening parenthesis, so forklift( does not count as fork.
    static const QRegularExpression call(QStringLiteral(
        R"((?:^|[^A-Za-z0-9_.>])(?:::)?(fork|vfork|ioctl|tcgetattr|tcsetattr|cfmakeraw|posix_openpt|ptsname|grantpt|unlockpt|isatty|getuid|geteuid|umask|mkfifo|symlink|readlink|usleep|setsid|execv|execvp|execl|execlp|pipe|dup2|kill|chown|sysconf|fdatasync|getpwuid|getgrgid|flock|lockf|mmap|syscall)\s*\()"));
    // These names count only when written with a leading :: that does not follow another name, so
    // QFile::open( stays portable while ::read( does not.
    static const QRegularExpression descriptor(QStringLiteral(
        R"((?:^|[^A-Za-z0-9_])::(read|write|close|open|unlink|fsync|stat|lseek|chmod)\s*\()"));
    const QString code = codeOnly(source);
    // The patterns are tried in this order, so a header is reported even when a call comes earlier
    // in the text.
    for (const QRegularExpression *re : {&header, &call, &descriptor}) {
        const QRegularExpressionMatch m = re->match(code);
        if (m.hasMatch())
            return m.captured(0).trimmed();
    }
    return {};
}

} // namespace

TEST(Portability, CheckTellsPosixFromPortable)
{
    struct Case
    {
        const char *source;
        bool posix;
    } cases[] = {
        {"#include <unistd.h>\n", true},
        {"#  include <sys/stat.h>\n", true},
        {"#include <termios.h>", true},
        {"pid_t p = fork();", true},
        {"if (::ioctl(fd, TIOCMGET, &m) < 0)", true},
        {"const ssize_t n = ::read(master, buf, sizeof buf);", true},
        {"umask(077);", true},
        {"#include <csignal>\n#include <cstdio>\n", false},
        {"if (!file.open(QIODevice::ReadOnly)) return;", false},
        {"QFile::open(x); QFile::remove(link); port.write(bytes); m_pty.read(buf, 4);", false},
        {"// no fork() here, nor <unistd.h>\n/* ioctl( */", false},
        {"QStringLiteral(\"ioctl(\") + \"fork(\"", false},
        {"int forklift(int); forklift(3);", false},
    };
    // Any non-empty result counts as POSIX use.
    for (const Case &c : cases)
        EXPECT_EQ(!posixUse(QString::fromUtf8(c.source)).isEmpty(), c.posix) << c.source;
}

TEST(Portability, NoPosixOnlyCodeOutsideThePlatformLayer)
{
    // The tree to scan comes from POLVANE_SOURCE_DIR. Without it the test fails instead of
    // scanning nothing.
    const QString root = qEnvironmentVariable("POLVANE_SOURCE_DIR");
    ASSERT_FALSE(root.isEmpty());
    QStringList found;
    int scanned = 0;
    for (const char *top : {"src", "sim"}) {
        QDirIterator it(root + "/" + top, {"*.cpp", "*.h", "*.c"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The path relative to the root, past its separator, serves both the platform check
            // and the report.
            const QString relative = path.mid(root.size() + 1);
            // Everything under src/platform may use POSIX.
            if (relative.startsWith(QLatin1String("src/platform/")))
                continue;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            ++scanned;
            const QString use = posixUse(QString::fromUtf8(file.readAll()));
            if (!use.isEmpty())
                found << relative + ": " + use;
        }
    }
    // A root pointing at the wrong tree would find nothing and pass, so fewer than 101 scanned
    // files fails the test.
    EXPECT_GT(scanned, 100);
    EXPECT_TRUE(found.isEmpty()) << "POSIX-only code outside src/platform (move it behind a platform call):\n"
                                 << found.join('\n').toStdString();
}
