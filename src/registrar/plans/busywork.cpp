/*
 * Runs a function on a detached thread while a local event loop keeps the window responsive, and
 * returns when the work finishes or the operator cancels.
 */
#include "registrar/plans/busywork.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

namespace registrar::plans {

bool RunBusy(QWidget *parent, const QString &label, bool cancellable, std::function<void()> work)
{
    struct State
    {
        std::atomic<bool> done{false};
    };
    // The done flag lives in shared state, so the detached thread can still set it after RunBusy
    // has returned on a cancel.
    auto state = std::make_shared<State>();
    std::thread([state, work = std::move(work)] {
        work();
        state->done = true;
    }).detach();

    QProgressDialog box(label, cancellable ? QStringLiteral("Отмена") : QString(), 0, 0, parent);
    box.setWindowTitle(QStringLiteral("Подождите"));
    box.setWindowModality(Qt::WindowModal);
    // A 0..0 range makes a busy indicator, and the box appears only if the work takes longer than
    // 300 ms.
    box.setMinimumDuration(300);
    if (!cancellable)
        box.setCancelButton(nullptr);
    QEventLoop loop;
    QTimer poll;
    bool cancelled = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (state->done)
            loop.quit();
    });
    QObject::connect(&box, &QProgressDialog::canceled, &loop, [&] {
        cancelled = true;
        loop.quit();
    });
    // The loop checks the flag every 10 ms. The check before exec skips the loop when the work has
    // already finished.
    poll.start(10);
    if (!state->done)
        loop.exec();
    return !cancelled;
}

} // namespace registrar::plans
