/*
 * Reads one secret line from standard input. The prompt goes to standard error, and a scoped
 * QuietInput turns terminal echo off for a single getline, then restores it. A trailing carriage
 * return is removed.
 */
#include "platform/console.h"

#include <QTextStream>

#include <iostream>
#include <string>

#if defined(Q_OS_UNIX)
#include <termios.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace polvane {

namespace {

// Echo off while the line is typed; restored by the destructor.
class QuietInput
{
public:
    QuietInput()
    {
#if defined(Q_OS_UNIX)
        // Only a real terminal has echo to turn off. For a pipe or file m_terminal stays false and
        // the destructor does nothing.
        m_terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &m_saved) == 0;
        if (m_terminal) {
            termios quiet = m_saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
#elif defined(Q_OS_WIN)
        m_input = GetStdHandle(STD_INPUT_HANDLE);
        m_terminal = GetConsoleMode(m_input, &m_saved) != 0;
        if (m_terminal)
            SetConsoleMode(m_input, m_saved & ~DWORD(ENABLE_ECHO_INPUT));
#endif
    }
    ~QuietInput()
    {
        if (!m_terminal)
            return;
#if defined(Q_OS_UNIX)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
#elif defined(Q_OS_WIN)
        SetConsoleMode(m_input, m_saved);
#endif
        // Writes the newline that was typed but not echoed, so the next output starts on a fresh
        // line.
        QTextStream(stderr) << '\n';
    }
    QuietInput(const QuietInput &) = delete;
    QuietInput &operator=(const QuietInput &) = delete;

private:
    bool m_terminal = false;
#if defined(Q_OS_UNIX)
    termios m_saved{};
#elif defined(Q_OS_WIN)
    HANDLE m_input = nullptr;
    DWORD m_saved = 0;
#endif
};

} // namespace

bool ReadSecretLine(const QString &prompt, QString *line)
{
    QTextStream(stderr) << prompt << Qt::flush;
    std::string text;
    bool ok = false;
    {
        // Scoped to this block, so echo comes back as soon as getline returns.
        QuietInput quiet;
        ok = bool(std::getline(std::cin, text));
    }
    // Removes the \r that CRLF line endings leave.
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    *line = QString::fromStdString(text);
    // *line is set in every case; ok says whether getline succeeded.
    return ok;
}

} // namespace polvane
