#pragma once

#include "common/startup/startup.h"
#include "common/store/store.h"
#include "registrar/join/storemerge.h"
#include "registrar/maintenance/jobrunner.h"

#include <QDialog>

#include <atomic>
#include <functional>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace registrar {

// "Объединение двух баз": adds a second store to this one.
class TFormJoin : public QDialog
{
    Q_OBJECT
public:
    struct Hooks
    {
        polvane::MessageFn message = polvane::ShowError;
        // Closing this window or the main window while the merge runs asks.
        polvane::AskFn ask;
        // The source folder; empty when none was chosen.
        std::function<QString()> chooseFolder;
        // Runs the merge; empty: on a worker thread with its own connection.
        StoreJobHook run;
        storemerge::MergeOptions options; // tests set a chunk size or a failure
    };
    TFormJoin(polvane::Store &store, Hooks hooks, QWidget *parent = nullptr);

    void BtnAddClick();
    // Merges the store of a folder; the log tells what happened.
    bool Merge(const QString &folder);
    void Stop();
    bool Running() const { return m_running; }

    QPushButton *BtnAdd = nullptr;
    QCheckBox *CheckReadings = nullptr;
    QProgressBar *Gauge = nullptr;
    QLabel *LabelPhase = nullptr;
    QPlainTextEdit *Log = nullptr;
    QPushButton *BtnStop = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    polvane::Store &m_store;
    Hooks m_hooks;
    bool m_running = false;
    std::atomic<bool> m_stop{false};
};

} // namespace registrar
