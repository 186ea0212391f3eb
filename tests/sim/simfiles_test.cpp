// The simulators' input files: a file of the wrong structure is refused
// with the file, the place in it and what was expected.
#include "sim/dlms/meterconfig.h"
#include "simnetwork.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace polvane::sim;

namespace {

// One input text with the message its refusal must begin with; only a prefix is compared, so
// anything the parser adds after it is free.
struct Case
{
    const char *json;
    const char *error; // empty: accepted
};

TEST(SimFiles, NetworkFileStructureIsChecked)
{
    // For the truncated input "{\"meters\": [" only the start "net.json: offset" is pinned, which
    // leaves the syntax detail open. The last case is the only accepted one, and the checks under
    // "if (ok)" are written for its values.
    const Case cases[] = {
        {"[]", "net.json: top level: expected an object, found an array"},
        {"{\"meters\": \"x\"}", "net.json: meters: expected an array, found text \"x\""},
        {"{\"meters\": [{\"number\": \"100001\"}]}", "net.json: meters[0].number: expected an integer"},
        {"{\"meters\": [{\"number\": 1}, {\"type\": \"A\"}]}", "net.json: meters[1].number: expected an integer (the field is required)"},
        {"{\"meters\": [7]}", "net.json: meters[0]: expected an object, found the number 7"},
        {"{\"meters\": [{\"number\": 1, \"direct\": \"yes\"}]}", "net.json: meters[0].direct: expected true or false"},
        {"{\"meters\": [{\"number\": 1, \"registers\": {\"00\": \"5\"}}]}", "net.json: meters[0].registers.00: expected a number"},
        {"{\"modem\": {\"channel\": 1.5}}", "net.json: modem.channel: expected an integer"},
        {"{\"heard_displays\": [1, \"2\"]}", "net.json: heard_displays[1]: expected an integer"},
        {"{\"meters\": [", "net.json: offset"},
        {"{\"modem\": {\"version\": \"0x0123\"}, \"meters\": [{\"number\": 5, \"registers\": {\"00\": 1.5}}]}", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        SimNetwork net;
        QString error;
        // The label "net.json" leads every message, so no such file needs to exist on disk.
        const bool ok = parseNetwork(QByteArray(c.json), &net, &error, QStringLiteral("net.json"));
        // Success must match an empty expected text exactly; on a mismatch the parser's own
        // message is printed.
        EXPECT_EQ(ok, *c.error == 0) << error.toStdString();
        if (*c.error) {
            EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.error))) << error.toStdString();
        }
        if (ok) {
            ASSERT_EQ(net.meters.size(), 1);
            // The version arrives as the text "0x0123" and must come out as the number 0x0123.
            // Register "00" must come out as key 0 holding 1.5.
            EXPECT_EQ(net.modemVersion, 0x0123);
            EXPECT_EQ(net.meters[0].registers.value(0), 1.5);
        }
    }
    // The network file shipped in the modem433 simulator folder must load and hold more than three
    // meters.
    SimNetwork shipped;
    QString error;
    EXPECT_TRUE(loadNetwork(QStringLiteral(POLVANE_SIM_MODEM433_DIR "/network.json"), &shipped, &error))
        << error.toStdString();
    EXPECT_GT(shipped.meters.size(), 3);
}

TEST(SimFiles, MeterFileStructureIsChecked)
{
    const Case cases[] = {
        {"{\"objects\": \"x\"}", "meter.json: objects: expected an array, found text \"x\""},
        {"{\"suite\": \"8\"}", "meter.json: suite: expected an integer"},
        {"{\"suite\": 3}", "meter.json: suite: expected 0 or 8, found the number 3"},
        {"{\"requireCipher\": 1}", "meter.json: requireCipher: expected true or false"},
        {"{\"encryptionKey\": \"xyz\"}", "meter.json: encryptionKey: expected hexadecimal text"},
        {"{\"objects\": [{\"obis\": \"1.0.1.8.0.255\"}]}", "meter.json: objects[0].class: expected an integer (the field is required)"},
        {"{\"objects\": [{\"class\": 3, \"obis\": \"nope\"}]}", "meter.json: objects[0].obis: expected an OBIS code"},
        {"{\"objects\": [{\"class\": 3, \"obis\": \"1.0.1.8.0.255\", \"type\": \"odd\"}]}", "meter.json: objects[0]: expected unknown value type"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        QString error;
        // Every input here is a JSON object, because object() of an array would hand fromJson an
        // empty object. A top-level array is therefore tested through load below.
        const auto config = MeterConfig::fromJson(QJsonDocument::fromJson(c.json).object(), &error, QStringLiteral("meter.json"));
        // All of these cases are refusals, so none may carry an empty expected text.
        EXPECT_FALSE(config.has_value());
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.error))) << error.toStdString();
    }
    // The whole file: a top-level array is refused, the defaults load back.
    const QString file = QDir(polvane::test::sandboxDir()).filePath("meter.json");
    // A failed ASSERT inside the lambda returns only from the lambda, so the test goes on and
    // fails later at load.
    const auto write = [&file](const QByteArray &bytes) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    write("[1, 2]");
    QString error;
    EXPECT_FALSE(MeterConfig::load(file, &error));
    // load prefixes its message with the full path it was given, not with a label.
    EXPECT_EQ(error, file + ": top level: expected an object, found an array");
    // The defaults written through toJson must read back; the check covers the object count and
    // the encryption key.
    write(QJsonDocument(MeterConfig::defaults().toJson()).toJson());
    const auto loaded = MeterConfig::load(file, &error);
    ASSERT_TRUE(loaded) << error.toStdString();
    EXPECT_EQ(loaded->objects.size(), MeterConfig::defaults().objects.size());
    EXPECT_EQ(loaded->encryptionKey, MeterConfig::defaults().encryptionKey);
}

} // namespace
