// The serial driver's byte-and-parity sequence, the port registry and the
// modem driver's deferred message box, without a real port.

#include "links/modem433/serialdriver.h"
#include "platform/portregistry.h"
#include "platform/serialdevice.h"
#include "platform/settings.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace polvane;

namespace {

// Records what the writer does with the port; offers the parities it is told.
class RecordingPort : public SerialIo
{
public:
    explicit RecordingPort(bool markSpace, bool oddEven = true)
        : m_markSpace(markSpace), m_oddEven(oddEven) {}

    QStringList calls;

    bool setParity(SerialParity p) override
    {
        const bool ok = p == SerialParity::None || ((p == SerialParity::Mark || p == SerialParity::Space) && m_markSpace)
            || ((p == SerialParity::Odd || p == SerialParity::Even) && m_oddEven);
        if (ok)
            calls << QStringLiteral("parity ") + name(p);
        return ok;
    }
    bool write(const QByteArray &bytes) override
    {
        calls << QStringLiteral("write ") + QString::fromLatin1(bytes.toHex(' ').toUpper());
        return true;
    }
    bool drain() override
    {
        calls << QStringLiteral("drain");
        return true;
    }

private:
    static QString name(SerialParity p)
    {
        switch (p) {
        case SerialParity::None: return QStringLiteral("none");
        case SerialParity::Even: return QStringLiteral("even");
        case SerialParity::Odd: return QStringLiteral("odd");
        case SerialParity::Mark: return QStringLiteral("mark");
        case SerialParity::Space: return QStringLiteral("space");
        }
        return {};
    }
    bool m_markSpace;
    bool m_oddEven;
};

} // namespace

TEST(NinthBit, MarkThenSpaceEachDrainedBeforeTheNextParity)
{
    RecordingPort port(true);
    ASSERT_EQ(NinthBitWriter::Probe(port), NinthBitWriter::Form::MarkSpace);
    port.calls.clear();
    // The length byte with a ninth bit of 1, the rest with 0.
    ASSERT_TRUE(NinthBitWriter::Write(port, NinthBitWriter::Form::MarkSpace, QByteArray::fromHex("04"), true));
    ASSERT_TRUE(NinthBitWriter::Write(port, NinthBitWriter::Form::MarkSpace, QByteArray::fromHex("0000C1"), false));
    EXPECT_EQ(port.calls, (QStringList{"parity mark", "write 04", "drain", "parity space", "write 00 00 C1", "drain"}));
}

TEST(NinthBit, OddEvenEmulatesTheBitByteByByte)
{
    RecordingPort port(false);
    ASSERT_EQ(NinthBitWriter::Probe(port), NinthBitWriter::Form::OddEven);
    port.calls.clear();
    // 04 has one 1: even parity adds a 1 (ninth bit 1). 00 has none: odd
    // parity would add a 1, so even gives the 0 wanted; C1 has three: odd
    // gives the 0.
    ASSERT_TRUE(NinthBitWriter::Write(port, NinthBitWriter::Form::OddEven, QByteArray::fromHex("04"), true));
    ASSERT_TRUE(NinthBitWriter::Write(port, NinthBitWriter::Form::OddEven, QByteArray::fromHex("00C1"), false));
    EXPECT_EQ(port.calls, (QStringList{"parity even", "write 04", "drain", "parity even", "write 00", "drain",
                                       "parity odd", "write C1", "drain"}));

    RecordingPort plain(false, false);
    EXPECT_EQ(NinthBitWriter::Probe(plain), NinthBitWriter::Form::Plain);
    EXPECT_NE(NinthBitWriter::FormText(NinthBitWriter::Form::OddEven), NinthBitWriter::FormText(NinthBitWriter::Form::MarkSpace));
}

// The test's own ports among whatever the machine lists.
QStringList ours(const QStringList &ports)
{
    return ports.filter(QStringLiteral("/tmp/p-"));
}

TEST(PortRegistry, ClaimedAndKnownPortsAreLeftToTheirDevice)
{
    PortRegistry::ResetForTests();
    qputenv("POLVANE_EXTRA_PORTS", "/tmp/p-modem;/tmp/p-gps;/tmp/p-other");
    openSettings()->remove("ModemPort");
    openSettings()->remove("GpsPort");

    EXPECT_EQ(ours(PortRegistry::CandidatesFor("ModemPort")), (QStringList{"/tmp/p-modem", "/tmp/p-gps", "/tmp/p-other"}));
    // The receiver holds its port: the modem's search skips it.
    ASSERT_TRUE(PortRegistry::Claim("/tmp/p-gps", "GpsPort"));
    EXPECT_FALSE(PortRegistry::Claim("/tmp/p-gps", "ModemPort"));
    EXPECT_EQ(ours(PortRegistry::CandidatesFor("ModemPort")), (QStringList{"/tmp/p-modem", "/tmp/p-other"}));
    PortRegistry::Release("/tmp/p-gps", "ModemPort"); // not the holder: nothing happens
    EXPECT_EQ(PortRegistry::Holder("/tmp/p-gps"), "GpsPort");
    PortRegistry::Release("/tmp/p-gps", "GpsPort");
    EXPECT_TRUE(PortRegistry::Holder("/tmp/p-gps").isEmpty());

    // Found devices are remembered: each is looked for on its own port only,
    // and the other device's port is left alone even while that device is off.
    PortRegistry::RememberPort("GpsPort", "/tmp/p-gps");
    PortRegistry::RememberPort("ModemPort", "/tmp/p-other");
    EXPECT_EQ(PortRegistry::CandidatesFor("ModemPort"), QStringList{"/tmp/p-other"});
    EXPECT_EQ(PortRegistry::CandidatesFor("GpsPort"), QStringList{"/tmp/p-gps"});
    // A remembered port that has gone starts a search, still without the
    // receiver's port.
    PortRegistry::RememberPort("ModemPort", "/tmp/p-gone");
    EXPECT_EQ(ours(PortRegistry::CandidatesFor("ModemPort")), (QStringList{"/tmp/p-gone", "/tmp/p-modem", "/tmp/p-other"}));

    openSettings()->remove("ModemPort");
    openSettings()->remove("GpsPort");
    qunsetenv("POLVANE_EXTRA_PORTS");
}

// The wrong-meter message is shown after the engine has finished its step:
// a modal box opened inside the read handler would let the next bytes in.
TEST(ModemDriver, ErrorBoxIsQueuedBehindTheStep)
{
    modem433::SerialLinkDriver driver;
    QStringList shown;
    QObject::connect(&driver, &modem433::SerialLinkDriver::errorMessage,
                     [&](const QString &caption, const QString &text) { shown << caption + ": " + text; });
    driver.showError("Ошибка", "Номер счетчика 1 не соответствует");
    EXPECT_TRUE(shown.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, QStringList{"Ошибка: Номер счетчика 1 не соответствует"});
}
