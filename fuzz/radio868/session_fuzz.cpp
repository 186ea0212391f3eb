// The 868 MHz session fed arbitrary information parts: each part comes back
// in a radio answer that fits the command sent, as if the meter had said it.

#include "common/vocab/bytes.h"
#include "links/radio868/frames.h"
#include "reader/radio868/sessionengine.h"

#include <QSettings>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace polvane;
using namespace polvane::radio868;
using namespace reader::radio868;

namespace {

// This host keeps the last frame written so answer() can build a reply to it. Every other call
// succeeds or does nothing.
class Panel : public PanelHost
{
public:
    QByteArray last;
    bool openPort(const QString &, QString *) override { return true; }
    void closePort() override {}
    bool write(const QByteArray &bytes) override
    {
        last = bytes;
        return true;
    }
    void startTimer(PanelTimer, int) override {}
    void stopTimer(PanelTimer) override {}
    QDateTime now() const override { return QDateTime(QDate(2026, 1, 1), QTime(10, 0)); }
    void showError(const QString &, const QString &) override {}
};

// The session sees a single port, and its timers never fire by themselves. Only the explicit
// OnTimer calls below advance it.
class Session : public SessionHost
{
public:
    QStringList listPorts() override { return {QStringLiteral("p")}; }
    void startTimer(SessionTimer, int) override {}
    void stopTimer(SessionTimer) override {}
    QDateTime now() const override { return QDateTime(QDate(2026, 1, 1), QTime(10, 0)); }
    void log(const QString &) override {}
    void showError(const QString &, const QString &) override {}
};

// The answer to the last frame sent, carrying data.
QByteArray answer(const QByteArray &request, const QByteArray &data)
{
    // Bytes 4 and 5 are read below, so a shorter request, including the empty one before any
    // write, gets an empty answer.
    if (request.size() < 6)
        return {};
    // The reply header is request bytes 1 and 2, then 0x10, then request bytes 4 and 5.
    QByteArray body = request.mid(1, 2);
    body.append(char(0x10)).append(request.at(4)).append(request.at(5));
    // When request byte 4 is zero, at most 4 data bytes follow and no further request fields are
    // copied.
    if (quint8(request.at(4)) == 0) // a local command: the modem's own data
        return SealFrame(body + data.left(4));
    // Request bytes 10–13 come before bytes 6–9, then up to 230 data bytes. mid clips on a short
    // request, so those fields just shrink.
    body += request.mid(10, 4) + request.mid(6, 4) + data.left(230);
    return SealFrame(body);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The directory is static, so every run reads and writes the same settings file and may see
    // what earlier runs stored.
    static QTemporaryDir dir;
    QSettings settings(dir.path() + "/s.ini", QSettings::IniFormat);
    Panel panelHost;
    PanelEngine panel(panelHost);
    Session sessionHost;
    SessionEngine session(sessionHost, panel, settings);
    panel.Init();
    session.Start();
    session.OnTimer(SessionTimer::Poisk);
    // Five replies, each to whatever the panel last wrote, carry the same four data bytes before
    // the session gets its WaitRadio timeout.
    for (int i = 0; i < 5; ++i)
        panel.OnBytes(answer(panelHost.last, QByteArray::fromHex("00000001")));
    session.OnTimer(SessionTimer::WaitRadio);
    TTask t;
    // The first byte picks the task type, 0 to 29. An empty input uses 12.
    t.type_task = size > 0 ? int(data[0] % 30) : 12;
    t.n_aim = 7;
    t.password = "111111";
    // The session gets two identical copies of the task.
    session.task = {t, t};
    // The low bit of the second byte turns on configurator mode. Inputs shorter than 2 bytes leave
    // it off.
    session.is_configurator = size > 1 && (data[1] & 1);
    // The step is set first, and then WaitRadio fires, so the session acts on step 20.
    session.SetStep(20);
    session.OnTimer(SessionTimer::WaitRadio);
    const QByteArray all(reinterpret_cast<const char *>(data), int(size));
    // Bytes 0 and 1 are used above. With fewer than 3 bytes the loop does not run.
    int at = 2;
    while (at < all.size()) {
        // A length byte is followed by its data. For example, 0x05 gives a chunk of 6: data at
        // at+1..at+6, with the next length byte at at+7. at moves by chunk + 1.
        const int chunk = 1 + quint8(all[at]) % 64;
        panel.OnBytes(answer(panelHost.last, all.mid(at + 1, chunk)));
        // The session is told of every reply, even an empty one.
        session.PanelChanged();
        at += chunk + 1;
        // Chunk lengths divisible by 9 also fire the Radio timer after the session has seen the
        // reply.
        if (chunk % 9 == 0)
            session.OnTimer(SessionTimer::Radio);
    }
    return 0;
}
