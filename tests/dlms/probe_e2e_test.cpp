// The field probe against the simulated meter, over a pty and over TCP.
#include "sim/dlms/meterconfig.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using polvane::sim::MeterConfig;

namespace {

// Key material as hex, 64 digits; security() keeps 32 digits for 16-byte keys or all 64 for
// 32-byte keys.
const char kEk[] = "000102030405060708090a0b0c0d0e0f000102030405060708090a0b0c0d0e0f";
const char kAk[] = "d0d1d2d3d4d5d6d7d8d9dadbdcdddedfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf";

// The programs are looked up in the bin folder of the build tree.
QString bin(const char *name)
{
    return polvane::test::binaryDir() + QStringLiteral("/bin/") + QLatin1String(name);
}

struct Result {
    // -1 stands for a probe that timed out or did not exit normally.
    int exitCode = -1;
    QString out;
    QString err;
};

// One simulated meter process serving a pty and a loopback port.
class SimulatedMeter
{
public:
    explicit SimulatedMeter(const MeterConfig &config)
    {
        // s_count gives each meter its own config file, so meters in one test never overwrite each
        // other's file.
        const QString path = polvane::test::sandboxDir() + QStringLiteral("/meter%1.json").arg(++s_count);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(config.toJson()).toJson());
        file.close();
        // The pty path and the TCP address are not known beforehand and are read from the
        // simulator's output.
        m_process.start(bin("polvane-sim-dlms"), {"--config", path, "--pty", "--tcp", "0"});
        QString text;
        // Output is collected until a "tcp:" line shows or the process ends; reading stops there,
        // so the "pty:" line must have arrived by then.
        polvane::test::waitFor([&] {
            text += QString::fromLocal8Bit(m_process.readAllStandardOutput());
            return text.contains(QLatin1String("tcp:")) || m_process.state() == QProcess::NotRunning;
        });
        // If a line is missing, its capture is empty and ready() reports false.
        const auto pty = QRegularExpression(QStringLiteral("pty: (\\S+)")).match(text);
        const auto tcp = QRegularExpression(QStringLiteral("tcp: (\\S+)")).match(text);
        m_pty = pty.captured(1);
        m_tcp = tcp.captured(1);
    }
    ~SimulatedMeter()
    {
        // Kill, then wait, so no simulator outlives the test that started it.
        m_process.kill();
        m_process.waitForFinished();
    }
    QStringList connection(bool overPty) const
    {
        // Serial runs at 19200 baud, and TCP passes the host:port text printed by the simulator.
        return overPty ? QStringList{"--port", m_pty, "--baud", "19200"} : QStringList{"--tcp", m_tcp};
    }
    // The same TCP port, with the wrapper transport instead of HDLC.
    QStringList wrapped() const { return {"--tcp", m_tcp, "--wrapper"}; }
    bool ready() const { return !m_pty.isEmpty() && !m_tcp.isEmpty(); }

private:
    // An inline static member is defined in the class, and it counts across every meter of the
    // test process.
    static inline int s_count = 0;
    QProcess m_process;
    QString m_pty;
    QString m_tcp;
};

Result probe(const QStringList &args)
{
    QProcess p;
    p.start(bin("polvane-dlms"), args);
    Result r;
    // A 20 s cap: a hung probe is killed and returns the default Result, with exit code -1 and no
    // output.
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // A crash yields -1, so it never matches any exit code expected here.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QStringList security(const char *level, const char *mode, int suite = 0)
{
    // The suite is always passed, even when it is 0.
    QStringList args{"--level", level, "--security", mode, "--suite", QString::number(suite)};
    // Level low takes an 8-character password and level high a 16-character one.
    if (QLatin1String(level) == QLatin1String("low"))
        args << "--password" << "12345678";
    if (QLatin1String(level) == QLatin1String("high"))
        args << "--password" << "1234567890ABCDEF";
    // keys of the suite's length: 16 bytes for suite 0, 32 for suite 8
    const int hexDigits = suite == 8 ? 64 : 32;
    // Keys are needed for any ciphered mode, and for gmac even without ciphering.
    if (QLatin1String(mode) != QLatin1String("none") || QLatin1String(level) == QLatin1String("gmac"))
        args << "--ek" << QString::fromLatin1(kEk).left(hexDigits) << "--ak" << QString::fromLatin1(kAk).left(hexDigits);
    return args;
}

} // namespace

TEST(Probe, ReadsEveryAccessLevelAndSecurityMode)
{
    // Each suite gets its own meter configured with that suite.
    for (int suite : {0, 8}) {
        MeterConfig config = MeterConfig::defaults();
        config.suite = quint8(suite);
        SimulatedMeter meter(config);
        ASSERT_TRUE(meter.ready());
        struct Case {
            const char *level;
            const char *mode;
        };
        // Pairs of access level and security mode, each expected to read all three objects and
        // exit 0.
        const Case cases[] = {{"none", "none"}, {"low", "none"},    {"high", "none"},   {"low", "auth"},
                              {"low", "enc"},   {"low", "authenc"}, {"gmac", "auth"},   {"gmac", "enc"},
                              {"gmac", "authenc"}, {"none", "authenc"}, {"gmac", "none"}};
        int n = 0;
        for (const Case &c : cases) {
            const bool plain = QLatin1String(c.mode) == QLatin1String("none");
            if (suite == 8 && plain && QLatin1String(c.level) != QLatin1String("gmac"))
                continue; // the plain levels do not depend on the suite
            // alternate the transports; the long name needs blocks and segments
            const bool overPty = (n++ % 2) == 0;
            // Three objects: a clock printed as a date-time, a register printed with its scaler in
            // volts, and a 700-character string.
            const Result r = probe(QStringList{"read"} + meter.connection(overPty) + security(c.level, c.mode, suite)
                                   + QStringList{"8:0.0.1.0.0.255:2", "3:1.0.32.7.0.255:2", "1:0.0.96.1.9.255:2"});
            const QString name = QStringLiteral("%1/%2 suite %3 %4").arg(c.level, c.mode).arg(suite).arg(overPty ? "pty" : "tcp");
            EXPECT_EQ(r.exitCode, 0) << name.toStdString() << "\n" << r.err.toStdString();
            // MultilineOption lets ^ and $ match line ends, so the clock value must fill a line of
            // its own with full date and time.
            EXPECT_TRUE(r.out.contains(QRegularExpression(
                QStringLiteral("^0\\.0\\.1\\.0\\.0\\.255:2 = \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"),
                QRegularExpression::MultilineOption)))
                << name.toStdString() << r.out.toStdString();
            EXPECT_TRUE(r.out.contains(QStringLiteral("1.0.32.7.0.255:2 = 230.1 В\n"))) << name.toStdString();
            EXPECT_TRUE(r.out.contains(QStringLiteral("0.0.96.1.9.255:2 = ") + QString("0123456789").repeated(70)))
                << name.toStdString();
        }
    }
}

TEST(Probe, SetsTheClockAtTheConfigurationLevelOnly)
{
    SimulatedMeter meter(MeterConfig::defaults());
    ASSERT_TRUE(meter.ready());
    // At level low the clock write is refused, giving exit code 1 and the meter's
    // read-write-denied.
    const Result denied = probe(QStringList{"set-clock"} + meter.connection(false) + security("low", "none")
                                + QStringList{"--time", "2025-01-02T03:04:05"});
    EXPECT_EQ(denied.exitCode, 1);
    EXPECT_TRUE(denied.err.contains(QStringLiteral("read-write-denied"))) << denied.err.toStdString();
    for (const char *level : {"high", "gmac"}) {
        // high and gmac are both allowed to set it; gmac goes with authenc and high runs without
        // ciphering.
        const Result set = probe(QStringList{"set-clock"} + meter.connection(true)
                                 + security(level, QLatin1String(level) == QLatin1String("gmac") ? "authenc" : "none")
                                 + QStringList{"--time", "2025-01-02T03:04:05"});
        EXPECT_EQ(set.exitCode, 0) << set.err.toStdString();
        const Result read = probe(QStringList{"read"} + meter.connection(false));
        // With no object given, the read must start with the clock; "03:0" leaves the clock a few
        // minutes to run on.
        EXPECT_TRUE(read.out.startsWith(QStringLiteral("0.0.1.0.0.255:2 = 2025-01-02 03:0"))) << read.out.toStdString();
    }
}

TEST(Probe, ClearErrors)
{
    MeterConfig config = MeterConfig::defaults();
    SimulatedMeter meter(config);
    ASSERT_TRUE(meter.ready());
    struct Case {
        const char *name;
        QStringList args;
        int exitCode;
        const char *message;
    };
    // The same gmac/authenc arguments, but the authentication key is replaced by 32 'f' digits, so
    // it has the right length and a wrong value.
    QStringList wrongKey = security("gmac", "authenc");
    wrongKey[wrongKey.indexOf("--ak") + 1] = QString(32, QLatin1Char('f'));
    // Exit 1 is a refused or undefined object, 2 a bad option and 3 a failed link or association.
    // In "wrong password" a second --password follows the one from security(), and the expected
    // failure shows the later one is used.
    const Case cases[] = {
        {"wrong password", security("low", "none") << "--password" << "nope", 3, "authentication-failure"},
        {"wrong HLS secret", security("high", "none") << "--password" << "other", 3, "HLS отвергнут"},
        {"wrong key", wrongKey, 3, "ассоциация отвергнута"},
        {"unknown object", security("none", "none") << "1:0.0.99.99.99.255:2", 1, "object-undefined"},
        {"bad object", QStringList{"1:0.0.99:2"}, 2, "OBJECT требует"},
        {"short title", security("low", "auth") << "--title" << "4142", 2, "--title требует 8 байт"},
        {"short key", QStringList{"--level", "low", "--password", "1", "--security", "auth", "--ek", "0102", "--ak",
                                  QString::fromLatin1(kAk).left(32)}, 2, "--ek требует 16 байт"},
        {"long key", QStringList{"--level", "gmac", "--suite", "8", "--ek", QString::fromLatin1(kEk).repeated(7),
                                 "--ak", kAk}, 2, "--ek требует 32 байт"},
        {"long HLS password", QStringList{"--level", "high", "--password", "1234567890ABCDEFG"}, 2, "не более 16"},
        {"long LLS password", QStringList{"--level", "low", "--password", QString(120, QLatin1Char('p'))}, 3,
         "слишком длинный для одного AARQ"},
    };
    for (const Case &c : cases) {
        const Result r = probe(QStringList{"read"} + meter.connection(false) + c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << " " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << c.name << " " << r.err.toStdString();
    }
    // a meter that insists on ciphering names the context it wants
    config.requireCipher = true;
    SimulatedMeter ciphered(config);
    // a port beyond 65535 is refused, not wrapped round
    const Result port = probe({"read", "--tcp", "127.0.0.1:99999"});
    EXPECT_EQ(port.exitCode, 2);
    EXPECT_TRUE(port.err.contains(QStringLiteral("от 1 до 65535"))) << port.err.toStdString();

    const Result refused = probe(QStringList{"read"} + ciphered.connection(false));
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("используется криптозащита"))) << refused.err.toStdString();

    // a port where nobody answers
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    // A 100 ms timeout keeps the silent case short.
    const Result silent = probe({"read", "--port", QString::fromLocal8Bit(ptsname(master)), "--timeout", "100"});
    // The master stays open until the probe ends, because closing it would remove the slave the
    // probe uses.
    close(master);
    EXPECT_EQ(silent.exitCode, 3);
    EXPECT_TRUE(silent.err.contains(QStringLiteral("счетчик не отвечает"))) << silent.err.toStdString();
}

TEST(Probe, DecodesCapturedFrames)
{
    // a ciphered GET of the green book example and an AARE with a glo- user part
    const Result r = probe({"decode", "--ek", "000102030405060708090a0b0c0d0e0f", "--ak",
                            "d0d1d2d3d4d5d6d7d8d9dadbdcdddedf", "--title", "4d4d4d0000bc614e",
                            "c81e3001234567411312ff935a47566827c467bc7d825c3be4a77c3fcc056b6b",
                            "c81e3001234567411312ff935a47566827c467bc7d825c3be4a77c3fcc056b6c"});
    EXPECT_EQ(r.exitCode, 1); // the second does not check
    // The first input decodes to a get-request on class 8, attribute 2, and the second reports a
    // bad tag.
    EXPECT_TRUE(r.out.contains(QStringLiteral("get-request: class 8, 0.0.1.0.0.255, attribute/method 2"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("bad tag"))) << r.out.toStdString();

    // an HDLC frame with an AARQ: the password is not shown
    const Result f = probe({"decode", "7EA0500341 10FE50E6E600604 2A109060760857405080101A60A0408564C54313233"
                                      "34358A0207808B0760857405080201AC0A80083132333435363738BE10040E0100"
                                      "0000065F1F040000101DFFFFA5EB7E"});
    // Spaces inside the hex are accepted, and both checksums of the frame must verify.
    EXPECT_TRUE(f.out.contains(QStringLiteral("HCS ok, FCS ok"))) << f.out.toStdString();
    EXPECT_TRUE(f.out.contains(QStringLiteral("password: 8 bytes (not shown)"))) << f.out.toStdString();
    // The password bytes must not appear in the hex dump.
    EXPECT_FALSE(f.out.contains(QStringLiteral("35 36 37 38")));
}

TEST(Probe, DecodeSaysWhatDoesNotCheck)
{
    // Each entry holds a hex input, the expected exit code and a text the output must contain;
    // spaces inside the hex are skipped.
    const struct {
        const char *hex;
        int exitCode;
        const char *message;
    } cases[] = {
        {"7E", 1, "incomplete HDLC frame"},
        {"7EA0070341935A657E", 1, "HCS bad"},
        // wrapper, short-name read request and response
        {"0001001000010005050102fa00", 0, "base name fa00"},
        {"0001000100100006 0c01000906", 1, "incomplete wrapper frame"},
        {"0c0200120102 0104", 0, "data: 258"},
        {"63038001 00", 0, "reason 0"},
    };
    for (const auto &c : cases) {
        const Result r = probe({"decode", QString::fromLatin1(c.hex)});
        // Exit 1 marks input that fails a check, and 0 a full decode.
        EXPECT_EQ(r.exitCode, c.exitCode) << c.hex << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QLatin1String(c.message))) << c.hex << "\n" << r.out.toStdString();
    }
}

// Two runs with the same system title and no --counter never send the same
// ciphered frame: the counter store reserves a new block each time. The
// simulated meter refuses a counter it has seen, so a reuse fails the run.
TEST(Probe, SameTitleTwiceNeverRepeatsACipheredFrame)
{
    for (int suite : {0, 8}) {
        MeterConfig config = MeterConfig::defaults();
        config.suite = quint8(suite);
        SimulatedMeter meter(config);
        ASSERT_TRUE(meter.ready());
        for (const char *mode : {"auth", "enc", "authenc"}) {
            for (bool overPty : {false, true}) {
                // 16 hex digits (8 bytes) that differ for each suite, transport and mode, so no
                // combination shares a title with another.
                const QString title = QStringLiteral("564C54") + QString::number(suite) + (overPty ? "1" : "2")
                                      + QStringLiteral("000000") + QString::fromLatin1(QByteArray(mode).left(1).toHex());
                // The ciphered request lines of the first run and of the second.
                QStringList requests[2];
                for (QStringList &sent : requests) {
                    // Without --counter, the counter comes from the store for this title.
                    const Result r = probe(QStringList{"read", "--trace", "--title", title} + meter.connection(overPty)
                                           + security("gmac", mode, suite));
                    const QString name = QStringLiteral("%1 suite %2 %3").arg(QLatin1String(mode)).arg(suite)
                                             .arg(overPty ? "pty" : "tcp");
                    ASSERT_EQ(r.exitCode, 0) << name.toStdString() << "\n" << r.err.toStdString();
                    EXPECT_TRUE(r.out.startsWith(QStringLiteral("0.0.1.0.0.255:2 = "))) << name.toStdString();
                    for (const QString &line : r.err.split(QLatin1Char('\n'))) {
                        // Only client-to-meter trace lines are kept that carry the request LLC
                        // header and an APDU whose first byte has the high digit C.
                        if (line.startsWith(QLatin1String("-> ")) && line.contains(QLatin1String("E6 E6 00 C")))
                            sent << line;
                    }
                    EXPECT_FALSE(sent.isEmpty()) << name.toStdString();
                }
                // Any line of the second run found in the first would be a ciphered frame sent
                // twice.
                for (const QString &line : requests[1])
                    EXPECT_FALSE(requests[0].contains(line)) << line.toStdString();
            }
        }
    }
}

// The GOST provider comes from the install location or OpenSSL's own module
// folder: a path named only by the environment is not loaded.
TEST(Probe, ProviderIsNotTakenFromTheEnvironment)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The variable names a file that does not exist, and the decode must still succeed.
    env.insert(QStringLiteral("POLVANE_GOST_PROVIDER"), polvane::test::sandboxDir() + QStringLiteral("/nothing.so"));
    p.setProcessEnvironment(env);
    p.start(bin("polvane-dlms"), {"decode", "6303800100"});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_TRUE(p.readAllStandardOutput().contains("RLRE"));
}

// The TCP wrapper transport, the object list one line per object, and the
// scaler of a demand register.
TEST(Probe, WrapperObjectListAndDemandRegister)
{
    MeterConfig config = MeterConfig::defaults();
    polvane::sim::MeterObject demand;
    demand.classId = 5;
    demand.obis = QByteArray::fromHex("0100010400ff");
    demand.attribute = 2;
    demand.data = QByteArray::fromHex("060000303a"); // 12346
    polvane::sim::MeterObject demandScaler = demand;
    demandScaler.attribute = 4;
    demandScaler.data = QByteArray::fromHex("02020ffe161b"); // -2, W
    // Value and scaler are added as two objects of the same OBIS, so the probe can read attribute
    // 2 and attribute 4.
    config.objects << demand << demandScaler;
    SimulatedMeter meter(config);
    ASSERT_TRUE(meter.ready());
    // The same read goes over the wrapper and over HDLC on TCP.
    for (const QStringList &connection : {meter.wrapped(), meter.connection(false)}) {
        const Result r = probe(QStringList{"read"} + connection + security("low", "authenc")
                               + QStringList{"15:0.0.40.0.0.255:2", "5:1.0.1.4.0.255:2"});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        // The object list prints one indented line per object, with class, OBIS, version and the
        // access of each attribute.
        EXPECT_TRUE(r.out.contains(QStringLiteral("\n  class 8, 0.0.1.0.0.255, version 0, access 1:r 2:r\n")))
            << r.out.toStdString();
        // 12346 with scaler -2 is 12346 × 10^-2 = 123.46.
        EXPECT_TRUE(r.out.contains(QStringLiteral("1.0.1.4.0.255:2 = 123.46 Вт\n"))) << r.out.toStdString();
    }
}

// Half a frame from a client that went away does not spoil the next
// connection, and the trace never shows the password of the AARQ.
TEST(Probe, OwnReceiveBufferAndMaskedPassword)
{
    SimulatedMeter meter(MeterConfig::defaults());
    ASSERT_TRUE(meter.ready());
    const QStringList tcp = meter.connection(false);
    const QString hostPort = tcp.at(1);
    QTcpSocket socket;
    // The port is the part after the colon of host:port.
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(hostPort.section(QLatin1Char(':'), 1).toUInt()));
    ASSERT_TRUE(socket.waitForConnected(5000));
    // Five bytes: the start of a frame whose rest never comes.
    socket.write(QByteArray::fromHex("7ea0500341"));
    ASSERT_TRUE(socket.waitForBytesWritten(5000));
    socket.disconnectFromHost();

    // The probe opens a new connection after the first one closed, and it must still exit 0.
    const Result r = probe(QStringList{"read", "--trace"} + tcp + security("low", "none"));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The AARQ password field (AC, length 0A, then 80 08) shows its eight bytes masked as **.
    EXPECT_TRUE(r.err.contains(QStringLiteral("AC 0A 80 08 ** ** ** ** ** ** ** **"))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("31 32 33 34 35 36 37 38")));
}
