/*
 * Builds and runs Reporter's main window. The left side holds the point list over its street,
 * house, TP and route filters, and the right side holds the page selector, the stacked report
 * pages and a progress row. The constructor fills in missing hooks, builds the widgets, restores
 * settings and wires the report job's signals. It then runs StartUp, whose restore step fills the
 * filter combos and both lists, and only after that connects the combo change signals. filter()
 * reads the combos and feeds LoadAccount. The number of listed points decides whether the query
 * actions are enabled. The destructor stops and waits for both jobs before it saves settings.
 */
#include "reporter/formmain.h"

#include "common/lists/reportlist.h"
#include "common/store/store.h"
#include "common/vocab/colors.h"
#include "common/vocab/texts.h"
#include "platform/print/printers.h"
#include "platform/settings.h"
#include "reporter/formsettings.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace reporter {

using polvane::ReportList;

namespace {

// The first entry of the filter combos, meaning "no restriction". filter() turns it into an empty
// string.
const QString kForAll = QStringLiteral("для всех");

// The list gets whole-row selection, no in-place editing and a context menu built from its own
// actions. multi picks extended selection over single selection.
ReportList *newList(QWidget *parent, const QVector<polvane::ReportColumn> &columns, bool multi = false)
{
    auto *list = new ReportList(parent);
    list->SetColumns(columns);
    list->setSelectionMode(multi ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
    return list;
}

// Takes the application palette's color for role, passes it to polvane::TintColorRedBlueGreen with
// offsets 0, -8, 0, and sets the result on w. Auto-fill is turned on so that the changed role is
// actually painted.
void tintBackground(QWidget *w, QPalette::ColorRole role)
{
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(role, polvane::TintColorRedBlueGreen(QApplication::palette().color(role), 0, -8, 0));
    w->setPalette(p);
}

} // namespace

QString TFormMain::Title()
{
    return QStringLiteral("Отчеты");
}

// The order must match the Page enum, because a selector row index is passed straight to
// ListSelClick as a page index.
QStringList TFormMain::PageCaptions()
{
    return {QStringLiteral("Показания"),
            QStringLiteral("Годовой отчет"),
            QStringLiteral("Служебная информация"),
            QStringLiteral("Баланс"),
            QStringLiteral("Данные"),
            QStringLiteral("Прием"),
            QStringLiteral("Задания"),
            QStringLiteral("Нетариф. и электропараметры"),
            QStringLiteral("Внешние воздействия"),
            QStringLiteral("Текущее состояние"),
            QStringLiteral("Счетчики")};
}

TFormMain::TFormMain(QWidget *parent) : TFormMain(Hooks{}, parent) {}

namespace {

// Fills the window options with Title() and an initial size of 800×500, with the structure check
// and lock clearing at exit both off. A non-empty message hook replaces the options' own message
// function.
polvane::ProgramMainWindow::Options windowOptions(const TFormMain::Hooks &hooks)
{
    polvane::ProgramMainWindow::Options o{QStringLiteral("Reporter"), TFormMain::Title(), QSize(800, 500),
                                          /*checkStructure*/ false, /*clearLocksAtExit*/ false};
    if (hooks.message)
        o.message = hooks.message;
    return o;
}

} // namespace

TFormMain::TFormMain(Hooks hooks, QWidget *parent)
    : polvane::ProgramMainWindow(windowOptions(hooks), parent), m_hooks(std::move(hooks))
{
    // A hook cleared by the caller falls back to a default: ShowError for messages, and for
    // confirm an OK/Cancel question that is true only on OK.
    if (!m_hooks.message)
        m_hooks.message = polvane::ShowError;
    if (!m_hooks.confirm) {
        m_hooks.confirm = [](QWidget *parent, const QString &caption, const QString &text) {
            return QMessageBox::question(parent, caption, text, QMessageBox::Ok | QMessageBox::Cancel)
                   == QMessageBox::Ok;
        };
    }
    // build() must come before restoreSettings(), which writes into SpinDayYear, CheckStatus,
    // ComboService and the other controls that buildPages creates.
    build();
    FormMeteringSetting = new TFormMeteringSetting(this);
    FormParamSetting = new TFormParamSetting(this);
    restoreSettings();

    connect(&m_job, &polvane::ReportJob::rows, this, &TFormMain::takeRows);
    connect(&m_job, &polvane::ReportJob::finished, this, &TFormMain::jobFinished);
    connect(&m_job, &polvane::ReportJob::progressed, this, [this](int done, int total) {
        // A maximum of at least 1 keeps a zero total from turning the bar into Qt's busy indicator
        // (minimum and maximum both 0).
        ProgressReport->setMaximum(std::max(total, 1));
        ProgressReport->setValue(done);
    });

    StartSteps steps;
    // Each filter combo gets "для всех" at index 0. When any TP exists, the first real TP (index
    // 1) is preselected, so the first point list is limited to one TP rather than all points.
    steps.restore = [this] {
        LoadCombo(QStringLiteral("SELECT DISTINCT(street) FROM account ORDER BY street"), ComboStreet, true);
        LoadCombo(QStringLiteral("SELECT DISTINCT(trans_station) FROM account ORDER BY trans_station"), ComboTp, true);
        LoadCombo(QStringLiteral("SELECT DISTINCT(route) FROM account ORDER BY route"), ComboRoute, true);
        if (ComboTp->count() > 1)
            ComboTp->setCurrentIndex(1);
        LoadAccount();
        LoadBalanceList();
    };
    StartUp(steps);
    m_started = true;
    // These connections are made only after StartUp. The TP index set in the restore step
    // therefore does not fire LoadAccount, which the step calls once itself.
    connect(ComboStreet, &QComboBox::currentIndexChanged, this, &TFormMain::StreetChanged);
    for (QComboBox *c : {ComboHouse, ComboTp, ComboRoute})
        connect(c, &QComboBox::currentIndexChanged, this, &TFormMain::LoadAccount);
    // Shows the readings page and marks its row in the selector.
    ListSelClick(PageMetering);
}

TFormMain::~TFormMain()
{
    // Both jobs are stopped and waited for before settings are saved and the setting forms are
    // deleted, so no job is still running while the window is torn down.
    m_job.stop();
    m_job.wait();
    m_repair.stop();
    m_repair.wait();
    saveSettings();
    delete FormMeteringSetting;
    delete FormParamSetting;
}

void TFormMain::build()
{
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    // Left: the point list over its filters.
    auto *panelAccount = new QWidget(splitter);
    panelAccount->setObjectName(QStringLiteral("PanelAccount"));
    auto *left = new QVBoxLayout(panelAccount);
    left->setContentsMargins(2, 2, 2, 2);
    StatusAccount = new QLabel(QStringLiteral("Точек учета: 0"), panelAccount);
    StatusAccount->setObjectName(QStringLiteral("StatusAccount"));
    ListAccount = newList(panelAccount, {{QStringLiteral("Адрес"), polvane::SortAddress, 130},
                                         {QStringLiteral("ТП"), polvane::SortText},
                                         {QStringLiteral("Маршрут"), polvane::SortText, 80}});
    ListAccount->setObjectName(QStringLiteral("ListAccount"));
    // Replaces the actions-based context menu that newList set with the default one.
    ListAccount->setContextMenuPolicy(Qt::DefaultContextMenu);
    connect(ListAccount->header(), &QHeaderView::sectionClicked, ListAccount, [] {});
    left->addWidget(StatusAccount);
    left->addWidget(ListAccount, 1);
    left->addWidget(buildFilters());
    tintBackground(ListAccount->viewport(), QPalette::Base);

    // Right: the page selector over the pages, the progress of a running report.
    auto *right = new QWidget(splitter);
    auto *rl = new QVBoxLayout(right);
    rl->setContentsMargins(2, 2, 2, 2);
    ListSel = new QListWidget(right);
    ListSel->setObjectName(QStringLiteral("ListSel"));
    // Captions flow top to bottom in 172×20 cells and wrap inside 70 pixels of height. That gives
    // 3 rows per column, so the 11 captions take 4 columns.
    ListSel->setFlow(QListView::TopToBottom);
    ListSel->setWrapping(true);
    ListSel->setResizeMode(QListView::Adjust);
    ListSel->setGridSize(QSize(172, 20));
    ListSel->setFixedHeight(70);
    ListSel->addItems(PageCaptions());
    PageReport = new QStackedWidget(right);
    PageReport->setObjectName(QStringLiteral("PageReport"));
    rl->addWidget(ListSel);
    rl->addWidget(PageReport, 1);
    auto *progressRow = new QHBoxLayout;
    ProgressReport = new QProgressBar(right);
    ButtonStop = new QPushButton(QStringLiteral("Стоп"), right);
    // Escape stops a running report both through this shortcut and through keyPressEvent.
    ButtonStop->setShortcut(QKeySequence(Qt::Key_Escape));
    progressRow->addWidget(ProgressReport, 1);
    progressRow->addWidget(ButtonStop);
    rl->addLayout(progressRow);
    // The progress bar and Stop button start hidden.
    ProgressReport->hide();
    ButtonStop->hide();
    // Stop only asks the job to end. The end itself arrives through jobFinished.
    connect(ButtonStop, &QPushButton::clicked, this, [this] { m_job.stop(); });
    // Only the right side grows with the window. The left side starts at 300 of 1000 pixels.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({300, 700});
    setCentralWidget(splitter);
    StatusRepair = new QLabel(this);
    statusBar()->addPermanentWidget(StatusRepair);

    // buildPages must run before buildActions. buildActions looks up each page's tool bar through
    // m_pages, connects to ListData, and reads the lists through GetListView.
    buildPages();
    buildActions();
    connect(ListSel, &QListWidget::currentRowChanged, this, [this](int row) {
        // Row -1 (nothing current, as after clearing) is ignored.
        if (row >= 0)
            ListSelClick(row);
    });
}

QWidget *TFormMain::buildFilters()
{
    auto *panel = new QWidget(this);
    auto *form = new QFormLayout(panel);
    form->setContentsMargins(2, 2, 2, 2);
    ComboStreet = new QComboBox(panel);
    ComboHouse = new QComboBox(panel);
    ComboTp = new QComboBox(panel);
    ComboRoute = new QComboBox(panel);
    form->addRow(QStringLiteral("Улица:"), ComboStreet);
    form->addRow(QStringLiteral("Дом:"), ComboHouse);
    form->addRow(QStringLiteral("ТП:"), ComboTp);
    form->addRow(QStringLiteral("Маршрут:"), ComboRoute);
    tintBackground(panel, QPalette::Window);
    return panel;
}

// Refills combo from the first column of the query's rows, skipping blank values, with its signals
// blocked so that refilling fires no change handler. With forAll, "для всех" is put first. The
// previous text is selected again if it is still present; otherwise index 0 is. For example, a
// street that is still returned stays chosen, and one that is gone falls back to the first entry.
// With no store or a failed query, the combo keeps only "для всех", or nothing.
void TFormMain::LoadCombo(const QString &sql, QComboBox *combo, bool forAll)
{
    const QString previous = combo->currentText();
    const QSignalBlocker block(combo);
    combo->clear();
    polvane::Store *db = polvane::Store::current();
    if (db) {
        const auto rows = db->select(sql);
        if (!rows) {
            m_hooks.message(this, QStringLiteral("Ошибка"), db->lastError());
        } else {
            for (const polvane::StoreRow &row : *rows) {
                const QString text = row.value(0).toString();
                if (!text.trimmed().isEmpty())
                    combo->addItem(text);
            }
        }
    }
    if (forAll)
        combo->insertItem(0, kForAll);
    const int at = combo->findText(previous);
    combo->setCurrentIndex(at >= 0 ? at : 0);
}

// A combo gives its text when an entry past index 0 is chosen, or when index 0 holds something
// other than "для всех". Otherwise it gives an empty string, meaning no restriction. The house
// counts only when a street is chosen, so a stale house cannot narrow the list once the street is
// back at "для всех".
ReportFilter TFormMain::filter() const
{
    const auto chosen = [](const QComboBox *c) {
        return c->currentIndex() > 0 || (c->count() > 0 && c->currentText() != kForAll) ? c->currentText() : QString();
    };
    ReportFilter f;
    f.street = chosen(ComboStreet);
    f.house = f.street.isEmpty() ? QString() : chosen(ComboHouse);
    f.tp = chosen(ComboTp);
    f.route = chosen(ComboRoute);
    return f;
}

// With no street or "для всех" chosen, the house combo is left empty. Otherwise it is refilled
// from that street's non-blank houses after a leading "для всех". Its signals stay blocked, so
// LoadAccount runs exactly once, at the end.
void TFormMain::StreetChanged()
{
    const QSignalBlocker block(ComboHouse);
    if (ComboStreet->currentIndex() <= 0) {
        ComboHouse->clear();
    } else {
        polvane::Store *db = polvane::Store::current();
        ComboHouse->clear();
        ComboHouse->addItem(kForAll);
        if (db) {
            const auto rows = db->select(
                QStringLiteral("SELECT DISTINCT(house) FROM account WHERE street = :street ORDER BY house"),
                {{QStringLiteral("street"), ComboStreet->currentText()}});
            if (!rows)
                m_hooks.message(this, QStringLiteral("Ошибка"), db->lastError());
            else
                for (const polvane::StoreRow &row : *rows)
                    if (!row.value(0).toString().trimmed().isEmpty())
                        ComboHouse->addItem(row.value(0).toString());
        }
    }
    LoadAccount();
}

// Items are collected first and added only when the whole query succeeds. On failure they are
// deleted, so a partial list is never shown. account_id goes into a fourth cell, past the three
// declared columns.
void TFormMain::LoadAccount()
{
    ListAccount->clear();
    polvane::Store *db = polvane::Store::current();
    if (db) {
        polvane::StoreStatement st(QStringLiteral("SELECT * FROM account WHERE account_id > 0"));
        AddTail(st, filter());
        QList<QTreeWidgetItem *> items;
        const bool ok = db->forEach(st.sql(), st.params(), [&](const polvane::StoreRow &row) {
            items << new QTreeWidgetItem(QStringList{AccountString(row),
                                                     row.value(QStringLiteral("trans_station")).toString(),
                                                     row.value(QStringLiteral("route")).toString(),
                                                     row.value(QStringLiteral("account_id")).toString()});
            return true;
        });
        if (!ok) {
            qDeleteAll(items);
            m_hooks.message(this, QStringLiteral("Ошибка"), db->lastError());
        } else {
            ListAccount->addTopLevelItems(items);
        }
    }
    // The count is taken after clearing, so it reads 0 when there is no store or the query failed.
    StatusAccount->setText(QStringLiteral("Точек учета: ") + QString::number(ListAccount->topLevelItemCount()));
    ListAccount->SortListView();
    updateQueryActions();
}

// Each balance name keeps its balance_id in Qt::UserRole.
void TFormMain::LoadBalanceList()
{
    ListNameBalance->clear();
    polvane::Store *db = polvane::Store::current();
    if (!db)
        return;
    const auto rows = db->select(QStringLiteral("SELECT * FROM balance ORDER BY name"));
    if (!rows) {
        m_hooks.message(this, QStringLiteral("Ошибка"), db->lastError());
        return;
    }
    for (const polvane::StoreRow &row : *rows) {
        auto *item = new QListWidgetItem(row.value(QStringLiteral("name")).toString(), ListNameBalance);
        item->setData(Qt::UserRole, row.value(QStringLiteral("balance_id")).toInt());
    }
}

// "Запрос" is enabled only while at least one point is listed. The balance page also needs at
// least one selected balance name. Null actions are skipped.
void TFormMain::updateQueryActions()
{
    const bool points = ListAccount->topLevelItemCount() > 0;
    for (int i = 0; i < PageCount; ++i) {
        if (!ActionQuery[size_t(i)])
            continue;
        bool on = points;
        if (i == PageBalance)
            on = points && ListNameBalance && !ListNameBalance->selectedItems().isEmpty();
        ActionQuery[size_t(i)]->setEnabled(on);
    }
}

void TFormMain::ListSelClick(int index)
{
    // Out-of-range indexes, including -1, are ignored.
    if (index < 0 || index >= PageCount)
        return;
    PageReport->setCurrentIndex(index);
    IndicateActivePage(index);
}

void TFormMain::IndicateActivePage(int index)
{
    // Signals are blocked so that setting the row does not fire currentRowChanged and call
    // ListSelClick again.
    const QSignalBlocker block(ListSel);
    ListSel->setCurrentRow(index);
}

// The receive page gives ListReceive. ListGoodReceive and ListBadReceive are never returned.
polvane::RowList *TFormMain::GetListView(int index) const
{
    switch (index) {
    case PageMetering: return ListMetering;
    case PageYear: return ListYear;
    case PageService: return ListService;
    case PageBalance: return ListBalance;
    case PageData: return ListData;
    case PageReceive: return ListReceive;
    case PageTask: return ListTask;
    case PageParam: return ListParam;
    case PageTamper: return ListTamper;
    case PageStateDlms: return ListStateDlms;
    case PageInfo: return ListInfo;
    default: return nullptr;
    }
}

void TFormMain::showEvent(QShowEvent *event)
{
    polvane::ProgramMainWindow::showEvent(event);
    // Runs on the first show only. It builds the readings columns without running the query. With
    // repairAtStart, it queues StartRepair on a zero-delay timer so that the repair starts after
    // the show event has returned.
    if (!m_columnsBuilt) {
        m_columnsBuilt = true;
        MeteringColumns(false);
        if (m_hooks.repairAtStart)
            QTimer::singleShot(0, this, &TFormMain::StartRepair);
    }
}

void TFormMain::keyPressEvent(QKeyEvent *event)
{
    // Escape stops a running report and is not passed on. Any other key, or Escape with no report
    // running, goes to the base window.
    if (event->key() == Qt::Key_Escape && m_job.isRunning()) {
        m_job.stop();
        return;
    }
    polvane::ProgramMainWindow::keyPressEvent(event);
}

void TFormMain::restoreSettings()
{
    auto s = polvane::openSettings(QStringLiteral("Reporter"));
    // Each value is read through SettingInRange with a low bound, a high bound and a default. For
    // example, SpinDayYear uses 1 to 28 with default 1.
    SpinDayYear->setValue(SettingInRange(*s, QStringLiteral("SpinDayYear"), 1, 28, 1));
    CheckStatus->setChecked(SettingInRange(*s, QStringLiteral("Status"), 0, 1, 1));
    CheckStatusDlms->setChecked(SettingInRange(*s, QStringLiteral("StatusDlms"), 0, 1, 1));
    ComboService->setCurrentIndex(SettingInRange(*s, QStringLiteral("LastService"), 0, 1, 0));
    ComboReceive->setCurrentIndex(SettingInRange(*s, QStringLiteral("TypeReceive"), 0, 1, 0));
    // Called directly because setting the index that is already current emits no change signal,
    // and the receive page must still be put in step with the combo.
    ReceiveComboChanged();
}

void TFormMain::saveSettings()
{
    // Nothing is saved unless StartGood() is true.
    if (!StartGood())
        return;
    auto s = polvane::openSettings(QStringLiteral("Reporter"));
    s->setValue(QStringLiteral("SpinDayYear"), SpinDayYear->value());
    s->setValue(QStringLiteral("Status"), int(CheckStatus->isChecked()));
    s->setValue(QStringLiteral("StatusDlms"), int(CheckStatusDlms->isChecked()));
    s->setValue(QStringLiteral("LastService"), ComboService->currentIndex());
    s->setValue(QStringLiteral("TypeReceive"), ComboReceive->currentIndex());
    // "Task" is set to 1 by the repair itself once it has run to the end.
}

} // namespace reporter
