#pragma once

#include <QString>

#include <functional>

// What an exchange job sees of whoever runs it: the stop request and the
// progress gauge. The window runs jobs on a worker thread (ReportJob);
// tests and benchmarks run them directly.
namespace registrar::exchange {

class JobControl
{
public:
    virtual ~JobControl() = default;
    virtual bool stopped() const = 0;
    virtual void progress(int done, int total) = 0;
};

// Runs in the caller's thread; stops when the check says so (tests stop a
// job half-way with it).
class DirectJobControl : public JobControl
{
public:
    DirectJobControl() = default;
    explicit DirectJobControl(std::function<bool(int done, int total)> stopAt) : m_stopAt(std::move(stopAt)) {}
    bool stopped() const override { return m_stop; }
    void progress(int done, int total) override
    {
        if (m_stopAt && m_stopAt(done, total))
            m_stop = true;
    }

private:
    std::function<bool(int, int)> m_stopAt;
    bool m_stop = false;
};

// Sets *error (when given) and returns false: the failure of a job step.
inline bool Fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// The text of a stopped job.
inline const char *StoppedText = "Прервано оператором";

} // namespace registrar::exchange
