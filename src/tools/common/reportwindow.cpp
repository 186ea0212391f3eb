/*
 * Builds the shared parts of a report window: the head row of buttons and date fields, the layout
 * that puts that row over the list, and the run of a report. runReport uses the current store only
 * to learn its location and engine. A worker thread opens its own connection there and fills a
 * shared Run record. Meanwhile the GUI thread waits in a nested event loop until the thread
 * finishes or the user stops it, then shows either the rows or the error.
 */
#include "tools/common/reportwindow.h"

#include "common/lists/rowlist.h"
#include "tools/common/toolstore.h"

#include "common/store/store.h"

#include <QApplication>
#include <QEventLoop>
#include <QProgressDialog>
#include <QThread>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace polvane::tools {

ReportHead makeReportHead(QWidget &window, const QString &title, const QStringList &dateCaptions)
{
    window.setWindowTitle(title);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(13);
    window.setFont(f);
    window.resize(905, 398);

    // Made in the order of the row, which is the order of the focus chain.
    ReportHead head;
    head.execute = new QPushButton(QStringLiteral("Запрос"), &window);
    for (int i = 0; i < dateCaptions.size(); ++i)
        head.dates << polvane::newDateEdit(&window);
    head.excel = new QPushButton(QStringLiteral("В Excel"), &window);
    head.row = new QHBoxLayout;
    head.row->addWidget(head.execute);
    head.row->addSpacing(12);
    // Each caption goes just before its date field; dates.at(i) pairs with dateCaptions.at(i)
    // because both loops run over the same count.
    for (int i = 0; i < dateCaptions.size(); ++i) {
        head.row->addWidget(new QLabel(dateCaptions.at(i), &window));
        head.row->addWidget(head.dates.at(i));
    }
    head.row->addSpacing(12);
    head.row->addWidget(head.excel);
    head.row->addStretch(1);
    return head;
}

void layOutReport(QWidget &window, const ReportHead &head, RowList *list)
{
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(head.row);
    // Stretch factor 1 gives the list all the spare height, while the head row keeps its natural
    // height.
    layout->addWidget(list, 1);
}

void setFixedOrderColumns(RowList &list, const QVector<ReportColumn> &columns)
{
    list.SetColumns(columns);
    list.SetFixedOrder();
}

void runReport(QWidget &window, RowList &list, bool tips, const ReportQuery &query)
{
    list.clear();
    QString error;
    Store *db = toolStore(&error);
    if (!db) {
        QMessageBox::critical(&window, QStringLiteral("Ошибка"), error);
        return;
    }
    // The report runs on a connection of its own in a worker thread; the
    // window stays responsive, shows that it is busy and can stop it.
    struct Run
    {
        std::optional<QVector<QStringList>> rows;
        QString error;
        // Written by the worker and read by the GUI thread on stop. Zero means that no server
        // process is known: the engine is SQLite, or the worker has not reached that step yet.
        QAtomicInt serverPid = 0;
    };
    auto run = std::make_shared<Run>();
    const StoreLocation where = db->location();
    // The lambda takes copies of run, where and query only; nothing in it touches the window or
    // the list, which belong to the GUI thread.
    QThread *worker = QThread::create([run, where, query] {
        auto store = Store::open(where, &run->error);
        if (!store)
            return;
        store->setStatementTimeout(ReportTimeoutSeconds);
        if (store->engine() == Store::Engine::PostgreSQL)
            run->serverPid = store->scalar(QStringLiteral("SELECT pg_backend_pid()")).toInt();
        run->rows = query(*store, &run->error);
    });
    // The thread object deletes itself when it ends, so a stopped report needs no wait or join
    // here.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);

    QProgressDialog busy(QStringLiteral("Запрос выполняется…"), QStringLiteral("Остановить"), 0, 0, &window);
    busy.setWindowTitle(window.windowTitle());
    busy.setWindowModality(Qt::WindowModal);
    // A range of 0 to 0 makes the dialog a busy indicator; it appears only if the run lasts longer
    // than half a second.
    busy.setMinimumDuration(500);
    QEventLoop loop;
    bool finished = false;
    // Both a normal end and a cancel quit the loop; the finished flag tells them apart.
    QObject::connect(worker, &QThread::finished, &loop, [&finished, &loop] {
        finished = true;
        loop.quit();
    });
    QObject::connect(&busy, &QProgressDialog::canceled, &loop, &QEventLoop::quit);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    worker->start();
    loop.exec();
    QApplication::restoreOverrideCursor();
    if (!finished) {
        // Stopped: the server drops the statement; the thread ends on its
        // own and its rows are not shown.
        if (const int pid = run->serverPid.loadRelaxed(); pid > 0 && db->engine() == Store::Engine::PostgreSQL)
            db->exec(QStringLiteral("SELECT pg_cancel_backend(:pid)"), {{QStringLiteral("pid"), pid}});
        return;
    }
    // Hides the dialog before an error box or the rows appear.
    busy.reset();
    if (!run->rows) {
        QMessageBox::critical(&window, QStringLiteral("Ошибка"), run->error);
        return;
    }
    showRows(list, *run->rows, tips);
}

} // namespace polvane::tools
