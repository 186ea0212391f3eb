// The radio panel's answer path and listening decoder fed arbitrary bytes in
// arbitrary chunks, with answer waits in between.

#include "links/radio868/panelengine.h"

#include <cstddef>
#include <cstdint>

using namespace polvane::radio868;

namespace {

class Host : public PanelHost
{
public:
    bool openPort(const QString &, QString *) override { return true; }
    void closePort() override {}
    bool write(const QByteArray &) override { return true; }
    void startTimer(PanelTimer, int) override {}
    void stopTimer(PanelTimer) override {}
    QDateTime now() const override { return QDateTime(QDate(2026, 1, 1), QTime(10, 0)); }
    void showError(const QString &, const QString &) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One byte picks the action and at least one more is fed. With size 2 the loop runs once, on a
    // single byte.
    if (size < 2)
        return 0;
    Host host;
    PanelEngine e(host);
    e.Init();
    // A two-entry route is set before Connect is executed, so every action below runs with it in
    // place.
    e.controls.memoRoute = {QStringLiteral("1"), QStringLiteral("2")};
    e.TimerStateTimer();
    e.Execute(PanelAction::Connect);
    // the first byte picks the operation under way
    static const PanelAction actions[] = {PanelAction::Level, PanelAction::Find, PanelAction::MakeRoute,
                                          PanelAction::AddUnit, PanelAction::ReadRemote, PanelAction::GetTelemetry,
                                          PanelAction::RadioCheck, PanelAction::FindRemote};
    // The action byte is left out, so data[0] only chooses the action and all holds what the port
    // delivers.
    const QByteArray all(reinterpret_cast<const char *>(data + 1), int(size - 1));
    int at = 0;
    while (at < all.size()) {
        // Each chunk takes its length, from 1 to 40, from its own first byte. For example, 0x4A
        // (74) gives 1 + 74 % 40 = 35. mid clips at the end, so the last chunk may be shorter.
        const int chunk = 1 + quint8(all[at]) % 40;
        e.OnBytes(all.mid(at, chunk));
        at += chunk;
        // Chunk lengths divisible by 7 raise the answer timeout, and those divisible by 5 raise
        // the listen timeout. A length of 35 raises both, in that order.
        if (chunk % 7 == 0)
            e.OnTimer(PanelTimer::Out);
        if (chunk % 5 == 0)
            e.OnTimer(PanelTimer::Listen);
        e.TimerStateTimer();
        // The chosen action is executed again whenever Step() reads 0 after the chunk and the
        // timers.
        if (e.Step() == 0)
            e.Execute(actions[data[0] % 8]);
        // Step() is read again after any Execute. A length divisible by 3 then sets an information
        // command from up to 20 following bytes, or an empty one past the end.
        if (e.Step() == 0 && chunk % 3 == 0)
            e.SetInformationCommand(all.mid(at, 20), 1);
    }
    return 0;
}
