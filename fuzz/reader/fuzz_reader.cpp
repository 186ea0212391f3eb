// libFuzzer target: any byte stream from the port into the reader link while
// it listens (step 12) and while it arms (step 11), chunked as the input
// says; every packet handed over goes through the decoder and the texts.

#include "links/modem433/frames.h"
#include "reader/radioreader/packet.h"
#include "reader/radioreader/readerlink.h"

#include <cstddef>
#include <cstdint>

using namespace polvane;
using namespace polvane::reader;
using modem433::Parity;

namespace {

class NullHost : public LinkHost
{
public:
    QStringList listPorts() override { return {"/dev/null-port"}; }
    bool openPort(const QString &) override { return true; }
    void closePort() override {}
    bool supportsWakeUp() const override { return false; }
    bool write(const QByteArray &, Parity) override { return true; }
    void startTimer(Timer, int) override {}
    void stopTimer(Timer) override {}
    QDateTime now() const override { return QDateTime(QDate(2026, 12, 31), QTime(23, 58), Qt::LocalTime); }
    void log(const QString &) override {}
    void setProtocolClearing(bool) override {}
    void showError(const QString &, const QString &) override {}
};

class Client : public ReaderLinkClient
{
public:
    void RadioPacket(const QByteArray &frame) override
    {
        BroadcastPacket p;
        if (!DecodePacket(frame, &p))
            __builtin_trap(); // the link hands over only what decodes
        const QDateTime now(QDate(2026, 12, 31), QTime(23, 58));
        (void)DeviationText(p, now);
        (void)ShiftText(p.shift);
        (void)LevelText(p.level);
        for (int k = 0; k < 3; ++k)
            (void)p.current(k);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const QByteArray all(reinterpret_cast<const char *>(data), int(size));
    BroadcastPacket p;
    (void)DecodePacket(all, &p);

    NullHost host;
    ReaderLink link(host);
    Client client;
    link.setClient(&client);
    link.Start();
    // First byte: the step and the chunk size.
    const int step = (data[0] & 1) ? 12 : 11;
    const int chunk = 1 + (data[0] >> 1);
    link.SetMode(step);
    for (int at = 1; at < all.size(); at += chunk)
        link.OnBytes(all.mid(at, chunk));
    link.OnTimer(Timer::Rearm);
    return 0;
}
