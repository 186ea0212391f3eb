#include "links/gps/gpslink.h"

#include <QRegularExpression>

namespace polvane::gps {

namespace {

using Kind = GpsLink::Action::Kind;

void add(GpsLink::Actions &out, Kind kind, const QString &text = QString())
{
    out.push_back({kind, text});
}

} // namespace

QString ArrivalText(const QByteArray &bytes)
{
    constexpr int MaxShown = 512;
    QString text;
    for (int i = 0; i < bytes.size() && i < MaxShown; ++i) {
        const auto c = static_cast<unsigned char>(bytes.at(i));
        if (c == '\r' || c == '\n')
            continue;
        if (c >= 0x20 && c < 0x7f)
            text += QLatin1Char(static_cast<char>(c));
        else
            text += QStringLiteral("<%1>").arg(c, 2, 16, QLatin1Char('0')).toUpper();
    }
    if (bytes.size() > MaxShown)
        text += QStringLiteral("…");
    return text;
}

GpsLink::GpsLink(std::function<QStringList()> lister, const QTimeZone &zone)
    : m_lister(std::move(lister))
    , m_readout(zone)
{
}

GpsLink::Actions GpsLink::Start()
{
    Actions out;
    if (m_state != State::Off)
        return out;
    m_state = State::Searching;
    m_pause = 0;
    m_readout.ClearFix();
    add(out, Kind::Changed);
    return out;
}

GpsLink::Actions GpsLink::Stop()
{
    Actions out;
    if (m_portOpen) {
        m_portOpen = false;
        add(out, Kind::ClosePort);
    }
    if (m_state != State::Off) {
        m_state = State::Off;
        m_readout.ClearFix();
        add(out, Kind::Changed);
    }
    return out;
}

GpsLink::Actions GpsLink::SearchTick()
{
    Actions out;
    if (m_state != State::Searching)
        return out;
    if (m_portOpen) {
        m_portOpen = false;
        add(out, Kind::ClosePort);
        return out;
    }
    if (!m_listLoaded || m_nextPort >= m_ports.size()) {
        m_ports = m_lister ? m_lister() : QStringList();
        m_nextPort = 0;
        m_listLoaded = true;
        if (m_ports.isEmpty()) {
            // Asked again at the next tick; a port may be plugged in meanwhile.
            m_listLoaded = false;
            return out;
        }
    }
    m_portName = m_ports.at(m_nextPort++);
    m_lines.Reset();
    m_portOpen = true;
    add(out, Kind::OpenPort, m_portName);
    add(out, Kind::Changed);
    return out;
}

GpsLink::Actions GpsLink::PortOpened()
{
    m_lines.Reset();
    return {};
}

GpsLink::Actions GpsLink::PortFailed(const QString &error)
{
    Actions out;
    m_portOpen = false;
    add(out, Kind::Log, QStringLiteral("Ошибка открытия порта %1: %2").arg(m_portName, error));
    return out;
}

GpsLink::Actions GpsLink::PortLost(const QString &error)
{
    Actions out;
    if (!m_portOpen)
        return out;
    m_portOpen = false;
    add(out, Kind::ClosePort);
    add(out, Kind::Log, QStringLiteral("Порт %1 потерян: %2").arg(m_portName, error));
    if (m_state == State::Receiving)
        restartSearch(out);
    return out;
}

GpsLink::Actions GpsLink::Received(const QByteArray &bytes)
{
    Actions out;
    if (bytes.isEmpty() || !m_portOpen || m_state == State::Off)
        return out;
    add(out, Kind::Log, QStringLiteral("Receive: ") + ArrivalText(bytes));
    bool changed = false;
    for (const QByteArray &sentence : m_lines.Feed(bytes)) {
        const auto payload = CheckedPayload(sentence);
        if (!payload) {
            add(out, Kind::Log, QStringLiteral("Неверная контрольная сумма, предложение отброшено: ")
                                    + ArrivalText(sentence));
            continue;
        }
        const QByteArray address = payload->left(payload->indexOf(','));
        if (!IsGnssTalker(address))
            continue;
        m_pause = 0;
        if (m_state == State::Searching) {
            m_state = State::Receiving;
            add(out, Kind::Log, QStringLiteral("GPS-приёмник на порту %1").arg(m_portName));
            changed = true;
        }
        if (m_readout.Apply(*payload) != GpsReadout::Sentence::Other)
            changed = true;
    }
    if (changed)
        add(out, Kind::Changed);
    return out;
}

GpsLink::Actions GpsLink::StateTick()
{
    Actions out;
    if (m_state == State::Off)
        return out;
    if (m_state == State::Searching) {
        if (m_readout.Correct()) {
            m_readout.ClearFix();
            add(out, Kind::Changed);
        }
        return out;
    }
    if (m_pause++ == SilenceTicks) {
        add(out, Kind::Log, QStringLiteral("Нет данных от GPS-приёмника, поиск порта"));
        restartSearch(out);
    }
    return out;
}

void GpsLink::restartSearch(Actions &out)
{
    m_state = State::Searching;
    m_pause = 0;
    m_readout.ClearFix();
    add(out, Kind::Changed);
}

QString GpsLink::PortLabel() const
{
    if (m_portName.isEmpty())
        return QString();
    QString name = m_portName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Devices by their name below /dev ("ttyUSB0", "pts/3"), links by their file name.
    name = name.startsWith(QLatin1String("/dev/")) ? name.mid(5) : name.section(QLatin1Char('/'), -1);
    static const QRegularExpression com(QStringLiteral("^COM(\\d+)$"), QRegularExpression::CaseInsensitiveOption);
    const auto m = com.match(name);
    if (m.hasMatch())
        return QStringLiteral("Com") + QString::number(m.captured(1).toInt());
    return name;
}

} // namespace polvane::gps
