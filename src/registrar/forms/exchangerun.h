#pragma once

#include "common/reports/reportjob.h"
#include "registrar/exchange/jobcontrol.h"

#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <functional>

// Runs an exchange job on the report job's worker thread (its own
// connection to the store), with the window's gauge and "Отмена".
namespace registrar {

class ExchangeRun : public QObject
{
    Q_OBJECT
public:
    using Work = std::function<bool(polvane::Store &store, exchange::JobControl &control, QString *error)>;

    ExchangeRun(QProgressBar *gauge, QPushButton *cancel, QObject *parent = nullptr);

    // False when a job is running already or the store is not open.
    bool start(Work work);
    bool isRunning() const { return m_job.isRunning(); }
    void stop() { m_job.stop(); }
    // Waits for the running job (tests, closing).
    void wait() { m_job.wait(); }
    // Stops the running job and waits for its end (the window closes).
    void stopAndWait()
    {
        if (m_job.isRunning()) {
            m_job.stop();
            m_job.wait();
        }
    }

signals:
    void finished(bool ok, bool stopped, const QString &error);

private:
    polvane::ReportJob m_job;
    QPointer<QProgressBar> m_gauge;
    QPointer<QPushButton> m_cancel;
};

} // namespace registrar
