#pragma once

#include <QString>

namespace polvane::test {

// A private PostgreSQL server for tests that stop, restart or freeze it
// (the shared test server must not be touched that way). Made with initdb
// in a temporary folder on a free loopback port and removed again; when
// running as root the server runs as the user "postgres". available() is
// false (with why()) when no PostgreSQL binaries are installed.
class ThrowawayPg
{
public:
    ThrowawayPg();
    ~ThrowawayPg();
    ThrowawayPg(const ThrowawayPg &) = delete;
    ThrowawayPg &operator=(const ThrowawayPg &) = delete;

    bool available() const { return m_running; }
    QString why() const { return m_why; }
    // "host=127.0.0.1;port=N;user=postgres"
    QString connection() const;

    bool restart();
    bool stop();
    bool start();

private:
    bool run(const QStringList &args, int timeoutMs = 60000);

    QString m_bin;
    QString m_dir;
    int m_port = 0;
    bool m_running = false;
    QString m_why;
};

} // namespace polvane::test
