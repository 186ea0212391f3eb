#pragma once

#include <QString>

namespace polvane::sim {

// A pseudo-terminal for a simulated device: the master side non-blocking,
// one raw slave descriptor kept open so the terminal survives clients
// closing it, and optionally a symbolic link to the slave.
class PseudoTerminal
{
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    // False with the reason printed on stderr.
    bool open(const QString &link = QString());
    int master() const { return m_master; }
    QString slave() const { return m_slave; }

private:
    int m_master = -1;
    int m_keep = -1;
    QString m_slave;
    QString m_link;
};

} // namespace polvane::sim
