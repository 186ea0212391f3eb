// Counter reservation across restarts and crashes, and the replay check of
// the meters' counters.
#include "dlms/cosem.h"
#include "dlms/counterstore.h"
#include "test_support.h"

#include <QFile>
#include <QSettings>
#include <QSet>

#include <gtest/gtest.h>

using namespace polvane::dlms;

namespace {

QString settingsFile(const char *name)
{
    const QString path = polvane::test::sandboxDir() + QStringLiteral("/%1.ini").arg(QLatin1String(name));
    QFile::remove(path);
    return path;
}

} // namespace

// Every start reserves a block whose end is already on disk: a process killed
// after reserving (no clean end, nothing written back) never makes the next
// one reuse a (title, counter) pair.
TEST(CounterStore, NoPairRepeatsAcrossCrashes)
{
    const QString file = settingsFile("crash");
    QSet<QPair<QByteArray, quint32>> used;
    for (int run = 0; run < 5; ++run) {
        QSettings settings(file, QSettings::IniFormat);
        CounterStore store(settings, 3);
        const auto r = store.Reserve();
        ASSERT_TRUE(r);
        // the end of the block is in the file before anything is sent
        QSettings onDisk(file, QSettings::IniFormat);
        EXPECT_EQ(onDisk.value(QStringLiteral("CounterGcm")).toUInt(), r->end);
        EXPECT_EQ(onDisk.value(QStringLiteral("SystemTitle")).toString(), QString::fromLatin1(r->title.toHex(' ').toUpper()));
        TCosem cosem;
        cosem.SetSecurityContext(0, 0x30, {}, QByteArray(16, 'e'), QByteArray(16, 'a'), 0);
        CounterStore::Apply(cosem, *r);
        // use part of the block only on odd runs: "killed" early
        const int sends = run % 2 ? 1 : 3;
        for (int i = 0; i < sends; ++i) {
            const quint32 counter = cosem.InvocationCounter;
            ASSERT_FALSE(cosem.BuildGet(CosemObject::ClockTime).isEmpty());
            EXPECT_FALSE(used.contains({r->title, counter}));
            used.insert({r->title, counter});
        }
        // the reservation is a hard limit
        if (sends == 3)
            EXPECT_TRUE(cosem.BuildGet(CosemObject::ClockTime).isEmpty());
    }
}

TEST(CounterStore, TitlesRenewAndKeepTheirCounters)
{
    const QString file = settingsFile("titles");
    QSettings settings(file, QSettings::IniFormat);
    CounterStore store(settings, 10);
    const auto first = store.Reserve();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->title.startsWith("VLT"));
    EXPECT_EQ(first->first, 1u);
    // an engineer's title has its own counter, and the program's comes back
    const auto other = store.Reserve("ENGINEER");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->first, 1u);
    const auto back = store.Reserve(first->title);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->first, first->end);
    const auto again = store.Reserve("ENGINEER");
    EXPECT_EQ(again->first, other->end);

    // above the renewal limit a new title starts at 1
    settings.setValue(QStringLiteral("SystemTitle"), QStringLiteral("56 4C 54 41 41 41 41 41"));
    settings.setValue(QStringLiteral("CounterGcm"), qulonglong(kCounterRenewLimit) + 1);
    const auto renewed = store.Reserve();
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed->title, QByteArray("VLTAAAAA"));
    EXPECT_EQ(renewed->first, 1u);
}

TEST(CosemContext, NothingIsCipheredWithoutAReservationOrKeys)
{
    TCosem c;
    c.SetSecurityContext(0, 0x30, "VLT12345", QByteArray(16, 'e'), QByteArray(16, 'a'), 5);
    EXPECT_TRUE(c.BuildGet(CosemObject::ClockTime).isEmpty()); // no reservation
    c.ReserveInvocationCounters(10);
    EXPECT_FALSE(c.BuildGet(CosemObject::ClockTime).isEmpty());
    // a new meter's context drops the old reservation
    c.SetSecurityContext(0, 0x30, "VLT12345", QByteArray(16, 'e'), QByteArray(16, 'a'), 5);
    EXPECT_TRUE(c.BuildGet(CosemObject::ClockTime).isEmpty());
    // an empty key is refused, not taken as zero bytes
    c.SetSecurityContext(0, 0x30, "VLT12345", {}, QByteArray(16, 'a'), 5);
    c.ReserveInvocationCounters(10);
    EXPECT_TRUE(c.BuildGet(CosemObject::ClockTime).isEmpty());
    EXPECT_EQ(c.LastCipherError, CipherError::NoKey);
    // plain APDUs reach the crypto log only when it is switched on
    c.SetSecurityContext(0, 0x30, "VLT12345", QByteArray(16, 'e'), QByteArray(16, 'a'), 5);
    c.ReserveInvocationCounters(10);
    c.BuildGet(CosemObject::ClockTime);
    EXPECT_TRUE(c.TakeCryptoLog().isEmpty());
    c.CryptoLogEnabled = true;
    c.BuildGet(CosemObject::ClockTime);
    EXPECT_TRUE(c.TakeCryptoLog().contains("C0 01 41 00 08"));
}

TEST(ReplayGuard, RepeatedCounterWarnsAndWithTheSettingRefuses)
{
    const QByteArray ek(16, 'e');
    const QByteArray ak(16, 'a');
    TCosem meter;
    meter.SetSecurityContext(0, 0x30, "MTR00001", ek, ak, 50);
    meter.ReserveInvocationCounters(10);
    const QByteArray first = meter.Cipher(0xC4, QByteArray::fromHex("c401410009020102"));
    const QByteArray second = meter.Cipher(0xC4, QByteArray::fromHex("c401410009020304"));

    const QString file = settingsFile("replay");
    for (bool refuse : {false, true}) {
        QSettings settings(file, QSettings::IniFormat);
        settings.clear();
        ReplayGuard guard(&settings);
        guard.setRefuse(refuse);
        TCosem client;
        client.SetSecurityContext(0, 0x30, "VLT12345", ek, ak, 1);
        client.SetServerSystemTitle("MTR00001");
        client.Replay = &guard;
        EXPECT_FALSE(client.Decipher(second).isEmpty());
        EXPECT_TRUE(client.TakeWarnings().isEmpty());
        // the older counter comes after the newer: a replay
        const QByteArray replayed = client.Decipher(first);
        EXPECT_EQ(client.TakeWarnings().size(), 1);
        EXPECT_EQ(replayed.isEmpty(), refuse);
        if (refuse)
            EXPECT_EQ(client.LastCipherError, CipherError::Replayed);
        // kept in the settings: a later run knows the counter too
        ReplayGuard later(&settings);
        later.setRefuse(true);
        QString warning;
        EXPECT_FALSE(later.check("MTR00001", 51, &warning));
        EXPECT_FALSE(warning.isEmpty());
    }
}
