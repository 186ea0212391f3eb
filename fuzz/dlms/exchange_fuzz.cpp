// The client exchange fed arbitrary answers: frames of any kind, in any
// number, with timeouts between them; the reassembled answer then goes to the
// GET response parse with its block checks.
#include "dlms/cosem.h"
#include "dlms/exchange.h"

#include <cstddef>
#include <cstdint>

using namespace polvane::dlms;

namespace {

struct Host : ExchangeHost
{
    int sent = 0;
    void sendFrame(const QByteArray &) override { ++sent; }
    void startAnswerTimer(int) override {}
    void stopAnswerTimer() override {}
    void exchangeFinished() override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    THdlcFrame hdlc;
    hdlc.ClientAddress = 0x20;
    hdlc.MaxInformationLength = 16 + (data[0] & 0x7F);
    Host host;
    ClientExchange exchange(hdlc, host);
    exchange.setRetries(data[1] & 3);
    TCosem cosem;
    const QByteArray request = (data[0] & 0x80) ? QByteArray(300, '\x55') : cosem.BuildGet(CosemObject::ClockTime);
    exchange.Connect();
    // chunks separated by the byte 0xFF stand for a timeout in between
    const QByteArray bytes(reinterpret_cast<const char *>(data + 2), int(size - 2));
    bool requested = false;
    for (const QByteArray &chunk : bytes.split('\xFF')) {
        if (exchange.state() != ClientExchange::State::Running) {
            if (!requested) {
                exchange.Request(request);
                requested = true;
            } else if (exchange.state() == ClientExchange::State::Done) {
                cosem.ParseGetResponse(exchange.response(), CosemObject::ClockTime);
                if (cosem.MoreBlocks)
                    exchange.Request(cosem.BuildGetNext(cosem.BlockNumber));
                else
                    exchange.Disconnect();
            } else {
                break;
            }
        }
        exchange.OnBytes(chunk);
        exchange.OnTimer();
    }
    (void)exchange.failureText();
    return 0;
}
