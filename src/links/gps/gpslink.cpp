/*
 * Drives a GPS receiver link as a state machine over a GpsHost. Start arms a 1500 ms search timer
 * and a 500 ms state timer, and OnTimer routes their ticks; OnBytes and OnPortLost bring in port
 * events. The search tick opens the listed ports in turn until OnBytes sees a checksummed sentence
 * from a positioning talker, which switches the link to Receiving. From then on, sentences feed
 * the shared GpsReadout, and the state tick counts silent ticks to fall back to searching.
 * ArrivalText turns raw bytes into a log line.
 */
#include "links/gps/gpslink.h"

#include <QRegularExpression>

namespace polvane::gps {

QString ArrivalText(const QByteArray &bytes)
{
    // Caps the logged bytes at 512; longer input is cut and gets an ellipsis further down.
    constexpr int MaxShown = 512;
    QString text;
    for (int i = 0; i < bytes.size() && i < MaxShown; ++i) {
        // The cast to unsigned char makes bytes above 0x7f compare as 128..255 rather than
        // negative. For example, 0xB0 is written "<B0>" and 0x07 "<07>", zero-padded to two hex
        // digits and upper-cased.
        const auto c = static_cast<unsigned char>(bytes.at(i));
        if (c == '\r' || c == '\n')
            continue;
        if (c >= 0x20 && c < 0x7f)
            text += QLatin1Char(static_cast<char>(c));
        else
            text += QStringLiteral("<%1>").arg(c, 2, 16, QLatin1Char('0')).toUpper();
    }
    // Compares the full input size, so exactly 512 bytes get no ellipsis.
    if (bytes.size() > MaxShown)
        text += QStringLiteral("…");
    return text;
}

GpsLink::GpsLink(GpsHost &host, const QTimeZone &zone)
    : m_host(host)
    , m_readout(zone)
{
}

void GpsLink::Start()
{
    // A second Start while searching or receiving is ignored, so the timers are not armed twice.
    if (m_state != State::Off)
        return;
    m_state = State::Searching;
    m_pause = 0;
    m_readout.ClearFix();
    m_readout.ResetTalkers();
    // Both timers repeat; the search tick is also run at once below, so the first port opens
    // without waiting 1500 ms.
    m_host.startTimer(GpsTimer::Search, SearchIntervalMs);
    m_host.startTimer(GpsTimer::State, StateIntervalMs);
    m_host.changed();
    searchTick();
}

void GpsLink::Stop()
{
    // The timers are stopped and the port closed in every state, so Stop may be called when
    // already Off; changed is reported only on a real state change.
    m_host.stopTimer(GpsTimer::Search);
    m_host.stopTimer(GpsTimer::State);
    closePort();
    if (m_state != State::Off) {
        m_state = State::Off;
        m_readout.ClearFix();
        m_host.changed();
    }
}

void GpsLink::OnTimer(GpsTimer t)
{
    if (t == GpsTimer::Search)
        searchTick();
    else
        stateTick();
}

void GpsLink::closePort()
{
    // The m_portOpen flag makes the host's closePort run once per opened port; searchTick and
    // OnPortLost rely on this.
    if (!m_portOpen)
        return;
    m_portOpen = false;
    m_host.closePort();
}

void GpsLink::searchTick()
{
    // In Receiving the search tick does nothing, so the working port stays open.
    if (m_state != State::Searching)
        return;
    // A port opened on the last tick had one search interval to bring a sentence. This tick only
    // closes it, and the next tick opens the following port.
    if (m_portOpen) {
        closePort();
        return;
    }
    // The list is read when first needed and again after every port was tried, so newly plugged
    // ports join the next round. With ["COM1","COM3"], the ticks go: open COM1, close, open COM3,
    // close, list again.
    if (!m_listLoaded || m_nextPort >= m_ports.size()) {
        m_ports = m_host.listPorts();
        m_nextPort = 0;
        m_listLoaded = true;
        if (m_ports.isEmpty()) {
            // Asked again at the next tick; a port may be plugged in meanwhile.
            m_listLoaded = false;
            return;
        }
    }
    // The name is kept even if the open fails, so PortName and PortLabel show the port last tried.
    m_portName = m_ports.at(m_nextPort++);
    // The line reader is reset so that a partial line from the previous port cannot join the first
    // bytes of this one.
    m_lines.Reset();
    QString error;
    // A failed open leaves m_portOpen false, so the next tick goes straight on to the next port.
    if (!m_host.openPort(m_portName, &error)) {
        m_host.log(QStringLiteral("Ошибка открытия порта %1: %2").arg(m_portName, error));
        return;
    }
    m_portOpen = true;
    m_host.changed();
}

void GpsLink::OnPortLost(const QString &error)
{
    // Loss reports for a port that is already closed are ignored.
    if (!m_portOpen)
        return;
    closePort();
    m_host.log(QStringLiteral("Порт %1 потерян: %2").arg(m_portName, error));
    // While searching, the next search tick simply tries the next port; only a receiving link
    // clears the readout through restartSearch.
    if (m_state == State::Receiving)
        restartSearch();
}

void GpsLink::OnBytes(const QByteArray &bytes)
{
    // Bytes that arrive with no open port, or after Stop, are dropped unread.
    if (bytes.isEmpty() || !m_portOpen || m_state == State::Off)
        return;
    bool changed = false;
    // The log shows whole sentences, however the bytes arrived; line ends
    // and partial lines alone log nothing.
    for (const QByteArray &sentence : m_lines.Feed(bytes)) {
        m_host.log(QStringLiteral("Receive: ") + ArrivalText(sentence));
        const auto payload = CheckedPayload(sentence);
        if (!payload) {
            m_host.log(QStringLiteral("Неверная контрольная сумма, предложение отброшено"));
            continue;
        }
        const QByteArray address = payload->left(payload->indexOf(','));
        // Only positioning talkers prove a receiver; other checksummed sentences neither select
        // the port nor reset the silence count.
        if (!IsGnssTalker(address))
            continue;
        // Every positioning sentence resets the silence count, including types the readout
        // ignores.
        m_pause = 0;
        if (m_state == State::Searching) {
            m_state = State::Receiving;
            m_host.log(QStringLiteral("GPS-приёмник на порту %1").arg(m_portName));
            m_host.receiverFound(m_portName);
            changed = true;
        }
        // Only an RMC or GGA accepted by the readout's talker ranking counts as a change.
        if (m_readout.Apply(*payload) != GpsReadout::Sentence::Other)
            changed = true;
    }
    // One changed call per arrival, however many sentences it held.
    if (changed)
        m_host.changed();
}

void GpsLink::stateTick()
{
    if (m_state == State::Off)
        return;
    // While searching, a leftover fix flag is only cleared; the silence count runs only while
    // receiving.
    if (m_state == State::Searching) {
        if (m_readout.Correct()) {
            m_readout.ClearFix();
            m_host.changed();
        }
        return;
    }
    // The post-increment compares before counting. With SilenceTicks 3, the counter reads 0, 1, 2,
    // 3 on successive silent ticks, so the fourth tick (about 2000 ms) restarts the search.
    if (m_pause++ == SilenceTicks) {
        m_host.log(QStringLiteral("Нет данных от GPS-приёмника, поиск порта"));
        restartSearch();
    }
}

void GpsLink::restartSearch()
{
    // The port is left open here; the next search tick closes it and then moves on to the next
    // listed port. The talker ranks are reset so a receiver is ranked afresh.
    m_state = State::Searching;
    m_pause = 0;
    m_readout.ClearFix();
    m_readout.ResetTalkers();
    m_host.changed();
}

QString GpsLink::PortLabel() const
{
    if (m_portName.isEmpty())
        return QString();
    QString name = m_portName;
    // Backslashes become slashes so Windows-style paths split like Unix ones.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Devices by their name below /dev ("ttyUSB0", "pts/3"), links by their file name.
    name = name.startsWith(QLatin1String("/dev/")) ? name.mid(5) : name.section(QLatin1Char('/'), -1);
    // Matched case-insensitively, and the digits go through toInt, so "com03" becomes "Com3".
    static const QRegularExpression com(QStringLiteral("^COM(\\d+)$"), QRegularExpression::CaseInsensitiveOption);
    const auto m = com.match(name);
    if (m.hasMatch())
        return QStringLiteral("Com") + QString::number(m.captured(1).toInt());
    return name;
}

} // namespace polvane::gps
