#pragma once

#include <QString>
#include <QVariant>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

namespace polvane::bench {

// The bare side of a benchmark: the engine's own client interface (sqlite3's
// C functions, libpq) on a connection of its own, the same SQL text as the
// store runs (":name" parameters), every column of every row copied out.
class Baseline
{
public:
    virtual ~Baseline() = default;

    // A SQLite store file with the store's own settings (WAL, synchronous
    // NORMAL, busy timeout), or a PostgreSQL connection text as the store
    // takes it ("host=..;port=..;dbname=..;user=..").
    static std::unique_ptr<Baseline> sqlite(const QString &file, QString *error = nullptr);
    static std::unique_ptr<Baseline> postgres(const QString &connection, QString *error = nullptr);

    // Runs one statement with its named values and copies every value of
    // every row; returns the row count, -1 on failure (see error()).
    virtual int run(const QString &sql, const QVariantMap &params = {}) = 0;
    // Prepares a statement to be run many times with positional rows of
    // values (in the order the names first occur); returns a handle >= 0.
    virtual int prepare(const QString &sql) = 0;
    virtual bool runPrepared(int handle, const QVariantList &values) = 0;
    // The same, every value of every row copied as run() does; returns the
    // row count, -1 on failure.
    virtual int selectPrepared(int handle, const QVariantList &values) = 0;
    virtual QString error() const = 0;
};

// Minimum and median of repeated timings, in milliseconds.
struct Timings
{
    double min = 0;
    double median = 0;
};

// Minimum and median of the given timings.
Timings TimingsOf(std::vector<double> timings);

// The measured work and its baseline taken in turns (each leading every
// other turn), wall time, so other load on the machine weighs on both; the
// processor time of the calling thread beside it.
struct Comparison
{
    Timings measured;
    Timings bare;
    Timings measuredCpu;
    Timings bareCpu;
    double ratio() const { return bare.min > 0 ? measured.min / bare.min : 0; }
    double medianRatio() const { return bare.median > 0 ? measured.median / bare.median : 0; }
    double cpuRatio() const { return bareCpu.min > 0 ? measuredCpu.min / bareCpu.min : 0; }
};
// between runs untimed after each side (to undo what a write left).
// The processor time is the calling thread's, or the whole process's for
// work that runs partly in threads of its own.
enum class CpuClock { Thread, Process };
Comparison Compare(int turns, const std::function<void()> &measured, const std::function<void()> &bare,
                   const std::function<void()> &between = {}, CpuClock clock = CpuClock::Thread);

// One line "ratio=<min ratio> name=... goal=..." with both sides' figures,
// the line every benchmark prints against its baseline. inverse: the goal
// is about bare ÷ measured (a throughput share, such as an import).
void PrintRatio(const QString &name, const Comparison &c, const QString &goal, bool inverse = false);

} // namespace polvane::bench
