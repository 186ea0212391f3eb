/*
 * Dialog that merges the store found in a chosen folder into the open store. BtnAddClick() gets
 * the folder from a hook or a folder dialog and calls Merge(). Merge() wraps
 * storemerge::MergeStore in a job and runs it either through the run hook or on a worker thread
 * with its own store connection. The worker and the GUI thread share a queue of log lines and the
 * progress counters under one mutex, and a 100 ms timer drains them into the phase label, the log
 * and the gauge. m_running keeps the window open and the add button disabled while the job runs.
 * Stop() only raises m_stop, which the job picks up at its next progress report.
 */
#include "registrar/join/formjoin.h"

#include "common/startup/storepaths.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMutex>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace registrar {

TFormJoin::TFormJoin(polvane::Store &store, Hooks hooks, QWidget *parent)
    : QDialog(parent), m_store(store), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("FormJoin"));
    setWindowTitle(QStringLiteral("Объединение двух баз"));
    resize(520, 380);
    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    BtnAdd = new QPushButton(QStringLiteral("Добавить БД из папки"), this);
    CheckReadings = new QCheckBox(QStringLiteral("Показания тоже добавлять"), this);
    row->addWidget(BtnAdd);
    row->addWidget(CheckReadings);
    row->addStretch();
    layout->addLayout(row);
    Gauge = new QProgressBar(this);
    // The range 0..1000 shows progress in tenths of a percent.
    Gauge->setRange(0, 1000);
    Gauge->setValue(0);
    layout->addWidget(Gauge);
    LabelPhase = new QLabel(this);
    QFont bold = LabelPhase->font();
    bold.setBold(true);
    LabelPhase->setFont(bold);
    layout->addWidget(LabelPhase);
    Log = new QPlainTextEdit(this);
    Log->setReadOnly(true);
    layout->addWidget(Log, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    BtnStop = new QPushButton(QStringLiteral("Отмена"), this);
    BtnStop->setEnabled(false);
    bottom->addWidget(BtnStop);
    layout->addLayout(bottom);
    connect(BtnAdd, &QPushButton::clicked, this, &TFormJoin::BtnAddClick);
    connect(BtnStop, &QPushButton::clicked, this, &TFormJoin::Stop);
}

void TFormJoin::BtnAddClick()
{
    const QString folder = m_hooks.chooseFolder
        ? m_hooks.chooseFolder()
        : QFileDialog::getExistingDirectory(this, QStringLiteral("Добавить БД из папки"), polvane::productFolder());
    // Cleared before the folder is checked, so cancelling the choice also wipes the previous run's
    // log.
    Log->clear();
    Gauge->setValue(0);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    Merge(folder);
}

void TFormJoin::Stop()
{
    if (m_running) {
        // Only a flag: the merge ends when the next progress callback copies it into control.stop.
        m_stop = true;
        LabelPhase->setText(QStringLiteral("Остановка..."));
    }
}

bool TFormJoin::Merge(const QString &folder)
{
    const QString file = polvane::Store::filePath(folder);
    // The options are copied so the checkbox state does not change the hook's stored defaults.
    storemerge::MergeOptions options = m_hooks.options;
    options.readings = CheckReadings->isChecked();
    QMutex mutex;
    QStringList pending;
    qint64 done = 0, total = 0;
    // The job calls this from the worker thread, so lines are queued under the mutex instead of
    // touching widgets from there.
    options.log = [&](const QString &line) {
        QMutexLocker lock(&mutex);
        pending << line;
    };
    storemerge::MergeResult result;
    const StoreJob job = [&](polvane::Store &store, upkeep::JobControl &control, QString *error) {
        // Records the counters for flush() and turns a pending Stop() into control.stop on the
        // job's own control.
        control.progress = [&](qint64 d, qint64 t, const QString &) {
            QMutexLocker lock(&mutex);
            done = d;
            total = t;
            if (m_stop)
                control.stop = true;
        };
        result = storemerge::MergeStore(store, file, options, &control);
        if (error)
            *error = result.error;
        return result.ok;
    };
    // Runs on the GUI thread. Lines that are phase names go to the label and all others go to the
    // log. The gauge example: done 3, total 7 gives 3000 / 7 = 428; qMin keeps the value at 1000
    // or below.
    const auto flush = [&] {
        QMutexLocker lock(&mutex);
        for (const QString &line : std::as_const(pending)) {
            if (storemerge::PhaseNames().contains(line))
                LabelPhase->setText(line);
            else
                Log->appendPlainText(line);
        }
        pending.clear();
        if (total > 0)
            Gauge->setValue(int(qMin<qint64>(1000, done * 1000 / total)));
    };
    // Set before the job starts, so closeEvent() and reject() refuse and BtnAdd cannot start a
    // second merge.
    m_running = true;
    m_stop = false;
    BtnAdd->setEnabled(false);
    BtnStop->setEnabled(true);
    Log->appendPlainText(QStringLiteral("Источник: %1").arg(QDir::toNativeSeparators(folder)));
    QString error;
    bool ok = false;
    // Closing asks; agreeing stops the merge (nothing merged) and closes
    // once it has ended.
    const JobCloseGuard guard(this, [this] { Stop(); }, m_hooks.ask, false);
    if (m_hooks.run) {
        ok = m_hooks.run(windowTitle(), job, &error);
    } else {
        // The merge runs on a worker with its own connection; this thread
        // only shows the log and the gauge.
        const polvane::StoreLocation location = m_store.location();
        QThread *thread = QThread::create([&] {
            QString openError;
            auto store = polvane::Store::open(location, &openError);
            if (!store) {
                error = openError;
                return;
            }
            // A large page cache for the bulk insert.
            store->exec(QStringLiteral("PRAGMA cache_size = -65536"));
            upkeep::JobControl control;
            ok = job(*store, control, &error);
        });
        // A local event loop keeps the window painting and the timer ticking until the thread's
        // finished signal quits it.
        QEventLoop loop;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, flush);
        connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
        poll.start(100);
        thread->start();
        loop.exec();
        // Waiting before delete also guarantees that the job, which captures this function's
        // locals by reference, has finished using them.
        thread->wait();
        delete thread;
    }
    // A last flush picks up lines and progress queued after the final timer tick, or all of them
    // when the run hook was used.
    flush();
    for (const QString &line : std::as_const(result.renamed))
        Log->appendPlainText(QStringLiteral("Переименован: ") + line);
    for (const QString &line : std::as_const(result.notes))
        Log->appendPlainText(line);
    // On failure the log states the store is unchanged, matching storemerge's single transaction.
    if (ok) {
        Gauge->setValue(1000);
        Log->appendPlainText(QStringLiteral("Задание выполнено"));
    } else {
        Log->appendPlainText(error);
        Log->appendPlainText(QStringLiteral("БД не изменена."));
    }
    LabelPhase->clear();
    m_running = false;
    BtnAdd->setEnabled(true);
    BtnStop->setEnabled(false);
    return ok;
}

void TFormJoin::closeEvent(QCloseEvent *event)
{
    // The window cannot be closed while a merge runs.
    if (m_running) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TFormJoin::reject()
{
    // Escape and other rejects are likewise ignored while a merge runs.
    if (!m_running)
        QDialog::reject();
}

} // namespace registrar
