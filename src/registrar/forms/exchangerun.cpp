/*
 * Runs exchange work on a report job's worker. The adapter Control makes the report job's control
 * look like an exchange job's control. ExchangeRun shows the gauge and cancel button while the job
 * runs and hides them on finish. start passes the store location to ReportJob, and the work
 * receives the job's own store. The job's progressed and finished signals then drive the widgets
 * and this object's finished signal.
 */
#include "registrar/forms/exchangerun.h"

#include "common/store/store.h"

namespace registrar {

namespace {

// The report control seen as an exchange job's control; the gauge hears
// of each thousandth only, so a long job does not flood the window.
class Control final : public exchange::JobControl
{
public:
    explicit Control(polvane::ReportControl &control) : m_control(control) {}
    bool stopped() const override { return m_control.stopped(); }
    void progress(int done, int total) override
    {
        // Progress is scaled to thousandths. With total 5000, done 7 gives step 1, and the report
        // goes out only when the step changes or done reaches total. A zero total gives step 0.
        const int step = total > 0 ? int(qint64(done) * 1000 / total) : 0;
        if (step != m_last || done == total) {
            m_last = step;
            m_control.progress(done, total);
        }
    }

private:
    polvane::ReportControl &m_control;
    int m_last = -1;
};

} // namespace

ExchangeRun::ExchangeRun(QProgressBar *gauge, QPushButton *cancel, QObject *parent)
    : QObject(parent), m_gauge(gauge), m_cancel(cancel)
{
    connect(&m_job, &polvane::ReportJob::progressed, this, [this](int done, int total) {
        if (m_gauge) {
            // A maximum of at least 1 keeps the bar valid when total is 0.
            m_gauge->setMaximum(qMax(total, 1));
            m_gauge->setValue(done);
        }
    });
    connect(&m_job, &polvane::ReportJob::finished, this, [this](bool ok, bool stopped, const QString &error) {
        if (m_gauge)
            m_gauge->hide();
        if (m_cancel)
            m_cancel->hide();
        emit finished(ok, stopped, error);
    });
    if (m_cancel) {
        m_cancel->hide();
        connect(m_cancel, &QPushButton::clicked, this, [this] { m_job.stop(); });
    }
    if (m_gauge)
        m_gauge->hide();
}

bool ExchangeRun::start(Work work)
{
    const polvane::Store *store = polvane::Store::current();
    if (!store || m_job.isRunning())
        return false;
    if (m_gauge) {
        m_gauge->setValue(0);
        m_gauge->show();
    }
    if (m_cancel)
        m_cancel->show();
    // The work gets control.store(), the job's store, rather than the GUI thread's current store.
    return m_job.start(store->location(), [work = std::move(work)](polvane::ReportControl &control, QString *error) {
        Control c(control);
        return work(control.store(), c, error);
    });
}

} // namespace registrar
