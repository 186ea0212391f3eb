// libFuzzer target: any byte stream from the port into the 433 MHz link, in
// a modem step and in a meter step, chunked as the input says.

#include "links/modem433/answers.h"
#include "links/modem433/engine.h"
#include "links/modem433/frames.h"

#include <cstddef>
#include <cstdint>

using namespace polvane;
using namespace polvane::modem433;

namespace {

// Stub host: ports always open, writes always succeed, timers never fire on their own and the
// clock is fixed, so the engine advances only on fed bytes and the explicit OnTimer call.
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
    QDateTime now() const override { return QDateTime(QDate(2026, 12, 13), QTime(10, 0), Qt::LocalTime); }
    void log(const QString &) override {}
    void setProtocolClearing(bool) override {}
    void showError(const QString &, const QString &) override {}
};

// Answers every AskStep by switching the engine to mode 19.
class Run : public AskStepClient
{
public:
    explicit Run(LinkEngine &e) : m_e(e) {}
    void AskStep() override { m_e.SetMode(19); }

private:
    LinkEngine &m_e;
};

// The modes byte 0 picks from, by data[0] % 58; byte 60, for example, gives index 2, mode 3.
const int Steps[] = {1, 2, 3, 4, 5, 7, 8, 9, 10, 14, 15, 16, 17, 21, 22, 23, 24, 25, 26, 27, 28, 31, 34, 37,
                     40, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67,
                     68, 69, 70, 72, 73, 78, 79, 82, 83, 84, 85, 209};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Three header bytes are needed: mode choice, task flags and chunk length.
    if (size < 3)
        return 0;
    NullHost host;
    LinkEngine engine(host);
    Run run(engine);
    engine.setClient(&run);

    // Three tasks with type_task 12, 13 and 14; bit 0 of byte 1 sets the phase and breaker flags,
    // its top two bits give index 0 to 3.
    std::vector<TTask> tasks(3);
    for (size_t i = 0; i < tasks.size(); ++i) {
        tasks[i].type_task = 12 + int(i);
        tasks[i].group = 1;
        tasks[i].address = 10;
        tasks[i].n_aim = 100001;
        tasks[i].possibility = (data[1] & 1) ? ThreePhase | HasBreaker : 0;
        tasks[i].index = data[1] >> 6;
    }
    engine.SetTasks(tasks);
    engine.SetMode(Steps[data[0] % (sizeof Steps / sizeof Steps[0])]);
    engine.SendCommand(false);

    // Byte 2 gives the chunk length; the rest is the stream.
    const size_t chunk = size_t(data[2] % 16) + 1;
    // With data[2] = 21 the chunk is 6, so the stream from offset 3 arrives in 6-byte pieces, the
    // last one cut short by the min below.
    for (size_t at = 3; at < size; at += chunk) {
        const size_t n = std::min(chunk, size - at);
        engine.OnBytes(QByteArray(reinterpret_cast<const char *>(data + at), int(n)));
        if (engine.Buffer().size() > 4096)
            __builtin_trap(); // the buffer must not grow without bound
    }
    // One answer timeout after the whole stream.
    engine.OnTimer(Timer::Answer);

    // The decoders on their own.
    const QByteArray all(reinterpret_cast<const char *>(data), int(size));
    // These get the whole input, header bytes included.
    CorrectCheckSum(all);
    IsAnswer(all, 50, 250, 1);
    CountFloat(le(all, 0, 4));
    return 0;
}
