/*
 * Builds the main window for collecting meter data and connects its device windows, runs and plan
 * view. The constructor builds the widgets, then the menus, then hands the device, list and
 * restriction steps to the shell's StartUp. From then on a 500 ms timer paints device states, sets
 * which actions are enabled and drives the 433 run's refresh. Run state is kept only in which of
 * the Start, Pause, Continue and Stop actions are enabled, and CurrentRunState reads it back from
 * them. Task boxes carry a tag whose remainder modulo 32 is their bit in a saved mask. Settings
 * are restored after the lists are filled and saved on destruction.
 */
#include "reader/formmain.h"
#include "reader/radio868/formradio868.h"
#include "reader/run868/run868device.h"
#include "reader/run868/run868window.h"

#include "common/lists/reportlist.h"
#include "common/plan/planstore.h"
#include "common/plan/planview.h"
#include "common/startup/storepaths.h"
#include "common/store/store.h"
#include "common/store/storecursor.h"
#include "common/ui/askbox.h"
#include "common/ui/frame_ctrl.h"
#include "common/ui/namecombo.h"
#include "common/vocab/address.h"
#include "common/vocab/colors.h"
#include "common/vocab/numbers.h"
#include "links/gps/coord.h"
#include "links/gps/formgps.h"
#include "links/modem433/formradiomodem.h"
#include "platform/settings.h"
#include "reader/formabout.h"
#include "reader/formfields.h"
#include "reader/forminfo.h"
#include "reader/results/formmetering.h"
#include "reader/run433/run433.h"
#include "reader/pointrow.h"
#include "reader/radioreader/formradioreader.h"
#include "reader/radioreader/readerrun.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace reader {

namespace {

// Key both for this program's settings and for the shell options.
const QString programKey = QStringLiteral("Reader");
// Name of the dynamic property on each task box that holds its tag.
constexpr char TagProperty[] = "tag";

// The box's object name and tag come from the caller; only the tag matters to the mask functions.
QCheckBox *taskBox(QWidget *parent, const QString &name, const QString &caption, int tag)
{
    auto *box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    box->setProperty(TagProperty, tag);
    return box;
}

// A group's task boxes, placed down columns of rowsPerColumn rows.
struct TaskBoxDef
{
    const char *name;
    const char *caption;
    int tag;
};
// Boxes fill a column top to bottom before starting the next. For example, with 5 rows per column,
// box index 7 goes to row 2, column 1.
QVector<QCheckBox *> taskBoxes(QGroupBox *group, QGridLayout *grid, std::initializer_list<TaskBoxDef> defs,
                               int rowsPerColumn)
{
    QVector<QCheckBox *> boxes;
    for (const TaskBoxDef &def : defs) {
        const int i = int(boxes.size());
        boxes << taskBox(group, QLatin1String(def.name), QString::fromUtf8(def.caption), def.tag);
        grid->addWidget(boxes.back(), i % rowsPerColumn, i / rowsPerColumn);
    }
    return boxes;
}

} // namespace

// Each ticked box sets bit (tag % 32). For example, tag 25 gives bit 25, and config tag 52 gives
// bit 20. Two boxes whose tags match modulo 32 share one bit.
int TaskMask(const QVector<QCheckBox *> &boxes)
{
    quint32 mask = 0;
    for (const QCheckBox *box : boxes) {
        if (box->isChecked())
            mask |= 1u << (box->property(TagProperty).toInt() % 32);
    }
    return int(mask);
}

// The inverse of TaskMask: every box is set or cleared from its bit, so a mask of 0 unticks the
// whole group.
void ApplyTaskMask(const QVector<QCheckBox *> &boxes, int mask)
{
    for (QCheckBox *box : boxes)
        box->setChecked((quint32(mask) >> (box->property(TagProperty).toInt() % 32)) & 1u);
}

// Delegates with default-constructed Hooks.
TFormMain::TFormMain(QWidget *parent) : TFormMain(Hooks(), parent) {}

namespace {

// The hooks' message, warn and migrator are copied into the shell options. The window's own copy
// of the hooks is made later, in m_hooks.
polvane::ProgramMainWindow::Options shellOptions(const TFormMain::Hooks &hooks)
{
    polvane::ProgramMainWindow::Options options{programKey, TFormMain::Title(), QSize(800, 500),
                                                /*checkStructure*/ true, /*clearLocksAtExit*/ true};
    options.message = hooks.message;
    options.warn = hooks.warn;
    options.migrator = hooks.migrator;
    return options;
}

} // namespace

QString TFormMain::Title()
{
    return QStringLiteral("Сбор данных");
}

// The base class is built before m_hooks, so shellOptions reads hooks before it is moved from.
TFormMain::TFormMain(Hooks hooks, QWidget *parent)
    : polvane::ProgramMainWindow(shellOptions(hooks), parent), m_hooks(std::move(hooks))
{
    resize(1100, 720);
    // The reader run exists before buildWindow, so bindDevices can hand it to the reader window.
    // Its globalStop checks Run, which buildWindow creates.
    m_readerRun = std::make_unique<ReaderRun>(*this);
    m_readerRun->message = [this](const QString &caption, const QString &text) {
        ask(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    };
    // The last listed meter heard ends the whole run.
    m_readerRun->globalStop = [this] {
        if (Run)
            Run->GlobalStop();
    };
    // The order matters: buildMenus uses the frames and actions from buildWindow, and startUp
    // needs both.
    buildWindow();
    buildMenus();
    startUp();
}

TFormMain::~TFormMain()
{
    // The timer is stopped first so no tick reaches objects that are being taken down.
    TimerProcess->stop();
    if (FormRadioReader)
        FormRadioReader->setClient(nullptr);
    // The unique_ptr runs are members, so they are destroyed before the base class deletes the
    // child device windows; detaching here keeps those windows from calling a destroyed client.
    if (FormRadio868)
        FormRadio868->engine().setClient(nullptr); // the run goes before the window
    if (Run)
        Run->SetDevice868(nullptr);
    // Settings are written only after a good start, so a failed start does not overwrite them with
    // empty widgets.
    if (StoreOpened() && StartGood())
        saveSettings();
}

// ---------------------------------------------------------------- layout

void TFormMain::buildWindow()
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);

    auto *top = new QHBoxLayout;
    const auto frame = [&](const char *name) {
        auto *f = new TFrame_Ctrl(central);
        f->setObjectName(QLatin1String(name));
        top->addWidget(f);
        return f;
    };
    // The frames sit left to right in the top row. The GPS frame has no list action of its own.
    Frame_Alda = frame("Frame_Alda");
    Frame_Brena = frame("Frame_Brena");
    Frame_Reader = frame("Frame_Reader");
    Frame_Gps = frame("Frame_Gps");
    Frame_Gps->SetListVisible(false);
    // The DDM gauge is created hidden; this class never shows it.
    GaugeRadioDdm = new QProgressBar(central);
    GaugeRadioDdm->setObjectName(QStringLiteral("GaugeRadioDdm"));
    GaugeRadioDdm->setFixedSize(120, 20);
    GaugeRadioDdm->hide();
    top->addWidget(GaugeRadioDdm);
    top->addStretch(1);
    layout->addLayout(top);

    auto *split = new QSplitter(Qt::Horizontal, central);
    PageControl = new QTabWidget(split);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    PageControl->setDocumentMode(true);

    // "Сбор данных"
    TabCollect = new QWidget;
    auto *collect = new QVBoxLayout(TabCollect);
    collect->setContentsMargins(0, 0, 0, 0);
    auto *runBar = new QToolBar(TabCollect);
    runBar->setObjectName(QStringLiteral("ToolBarRun"));
    runBar->setIconSize(QSize(20, 20));
    collect->addWidget(runBar);
    const auto action = [&](const char *name, const QString &text, QStyle::StandardPixmap icon,
                            const QKeySequence &key = {}) {
        auto *a = new QAction(style()->standardIcon(icon), text, this);
        a->setObjectName(QLatin1String(name));
        a->setShortcut(key);
        // Every action starts disabled. SetRunState and TimerProcessTimer enable them as the run
        // state and the devices allow.
        a->setEnabled(false);
        return a;
    };
    ActionStart = action("ActionStart", QStringLiteral("Начать сбор данных"), QStyle::SP_MediaPlay, Qt::Key_F2);
    ActionPause = action("ActionPause", QStringLiteral("Приостановить"), QStyle::SP_MediaPause, Qt::Key_F4);
    ActionContinue = action("ActionContinue", QStringLiteral("Продолжить "), QStyle::SP_MediaSeekForward, Qt::Key_F6);
    ActionStop = action("ActionStop", QStringLiteral("Остановить"), QStyle::SP_MediaStop, Qt::Key_F8);
    ActionIndex = action("ActionIndex", QStringLiteral("Повысить уровень ретрансляции / Сброс"),
                         QStyle::SP_ArrowUp, Qt::Key_Insert);
    ActionPlace = action("ActionPlace", QStringLiteral("Привязка к плану"), QStyle::SP_DialogApplyButton);
    ActionBreak = action("ActionBreak", QStringLiteral("Не опрашивать текущие"), QStyle::SP_DialogDiscardButton,
                        Qt::Key_Delete);
    // The same QAction objects go into the toolbar here and into the "Сбор данных" menu, so both
    // always share one enabled state.
    runBar->addActions({ActionStart, ActionPause, ActionContinue, ActionStop});
    runBar->addSeparator();
    runBar->addActions({ActionIndex, ActionPlace, ActionBreak});

    auto *lists = new QSplitter(Qt::Vertical, TabCollect);
    // Each list gets a counter label above it. A double-click passes the list itself to
    // ListDblClick.
    const auto listBox = [&](const char *name, QLabel *&label, polvane::ReportList *&list) {
        auto *box = new QWidget(lists);
        auto *v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(1);
        label = new QLabel(box);
        label->setTextFormat(Qt::PlainText); // counters, set after every packet
        list = new polvane::ReportList(box);
        list->setObjectName(QLatin1String(name));
        v->addWidget(label);
        v->addWidget(list);
        connect(list, &QTreeWidget::itemDoubleClicked, this, [this, list] { ListDblClick(list); });
    };
    listBox("ListComplete", LabelComplete, ListComplete);
    listBox("ListPrimarily", LabelPrimarily, ListPrimarily);
    // Only the to-check list allows selecting several rows.
    ListPrimarily->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (polvane::ReportList *list : {ListComplete, ListPrimarily}) {
        // These two columns are temporary: LoadColumns replaces them on the first show.
        list->SetColumns({{QStringLiteral("Точка учета"), polvane::SortAddress, 130},
                          {QStringLiteral("Счетчик"), polvane::SortText, 90}});
    }
    collect->addWidget(lists, 1);
    PageControl->addTab(TabCollect, QStringLiteral("Сбор данных"));

    TabMode = buildModePage();
    PageControl->addTab(TabMode, QStringLiteral("Режим опроса"));
    TabConfig = buildConfigPage();
    PageControl->addTab(TabConfig, QStringLiteral("Конфигурирование"));

    // The plan pane takes the extra width when the window is resized; the tabs keep their size.
    split->addWidget(PageControl);
    split->addWidget(buildPlanPane());
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({400, 700});
    layout->addWidget(split, 1);
    setCentralWidget(central);

    // The status line itself, with the store's path, is the program shell's.
    StatusPause = new QLabel(this);
    StatusPause->setObjectName(QStringLiteral("StatusPause"));
    StatusPause->hide();
    statusBar()->addPermanentWidget(StatusPause);

    TimerProcess = new QTimer(this);
    // This timer drives TimerProcessTimer every half second. startUp starts it only after a good
    // start.
    TimerProcess->setInterval(500);
    connect(TimerProcess, &QTimer::timeout, this, &TFormMain::TimerProcessTimer);

    // The 433 MHz run and its listening timer (1 s).
    Run = new Run433(*this);
    // Run messages go to the message hook, and are dropped when that hook is unset.
    Run->message = [this](const QString &caption, const QString &text) {
        if (m_hooks.message)
            m_hooks.message(this, caption, text);
    };
    TimerListen = new QTimer(this);
    TimerListen->setInterval(1000);
    // The listen timer stops itself once the run no longer listens. startListenTimer restarts it
    // only when listening has started.
    connect(TimerListen, &QTimer::timeout, this, [this] {
        Run->OnListenTick();
        if (!Run->Listening())
            TimerListen->stop();
    });
    // TimerProcessTimer uses this to decide whether "Привязка к плану" is offered.
    CanDeterminePosition = [this] { return Run->CanDeterminePosition(); };
    // The position estimate is taken per loaded plan.
    connect(PlanView, &polvane::plan::TPlanView::PlanLoaded, Run, &Run433::PlanChanged);

    connect(ActionPause, &QAction::triggered, this, &TFormMain::ActionPauseExecute);
    connect(ActionPlace, &QAction::triggered, this, &TFormMain::ActionPlaceExecute);
    // Start, Continue and Stop are routed through signals so that PlanClick can start or continue
    // a run the same way the buttons do.
    connect(ActionStart, &QAction::triggered, this, &TFormMain::StartRequested);
    connect(ActionContinue, &QAction::triggered, this, &TFormMain::ContinueRequested);
    connect(ActionStop, &QAction::triggered, this, &TFormMain::StopRequested);
    connect(this, &TFormMain::StartRequested, this, [this] {
        // Without an available run, the requests do nothing.
        if (!m_runAvailable)
            return;
        Run->Start();
        startListenTimer();
    });
    connect(this, &TFormMain::ContinueRequested, this, [this] {
        if (!m_runAvailable)
            return;
        Run->Continue();
        startListenTimer();
    });
    connect(this, &TFormMain::StopRequested, this, [this] {
        if (m_runAvailable)
            Run->Stop();
    });
    connect(ActionIndex, &QAction::triggered, this, [this] { Run->RaiseLevel(); });
    connect(ActionBreak, &QAction::triggered, this, [this] { Run->Break(); });
    // Called last, once the actions exist, because it rewrites their tips.
    SetRunAvailable(m_hooks.runAvailable);
    updateCounts();
}

QWidget *TFormMain::buildModePage()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);

    auto *tpRow = new QHBoxLayout;
    CheckTp = new QCheckBox(QStringLiteral("По ТП"), page);
    CheckTp->setObjectName(QStringLiteral("CheckTp"));
    CheckTp->setToolTip(QStringLiteral("Используйте, когда нет привязки к плану"));
    ComboTp = new QComboBox(page);
    ComboTp->setObjectName(QStringLiteral("ComboTp"));
    ComboTp->setMinimumWidth(150);
    tpRow->addWidget(CheckTp);
    tpRow->addWidget(ComboTp, 1);
    v->addLayout(tpRow);
    CheckMovement = new QCheckBox(QStringLiteral("В движении"), page);
    CheckMovement->setObjectName(QStringLiteral("CheckMovement"));
    v->addWidget(CheckMovement);

    GroupAlda = new QGroupBox(QStringLiteral(" Alda "), page);
    auto *alda = new QGridLayout(GroupAlda);
    // 10 boxes at 5 rows per column give two columns in rows 0 to 4. The pult and repeater rows
    // are placed below them, at rows 5 and 6.
    TasksAlda = taskBoxes(GroupAlda, alda,
                          {{"CheckCurrent", "Текущие", 1},
                           {"CheckDay", "На РДЧ и время", 2},
                           {"CheckStatus", "Текущее состояние", 3},
                           {"CheckWork", "Время работы", 4},
                           {"CheckCheckSum", "КСТР", 5},
                           {"CheckLastDDM", "Последний сеанс с ДДМ", 6},
                           {"CheckNumberDDM", "Номер ДДМ", 7},
                           {"CheckReactive", "Нетарифицируемые", 12},
                           {"CheckVersion", "Версия", 24},
                           {"CheckPower", "Электропараметры", 25}},
                          5);
    CheckPult = new QCheckBox(QStringLiteral("В режиме пульта"), GroupAlda);
    CheckPult->setObjectName(QStringLiteral("CheckPult"));
    CheckPult->setToolTip(QStringLiteral("Только для Велт KA, KH, KJ, KM"));
    alda->addWidget(CheckPult, 5, 0, 1, 2);
    CheckRepeater = new QCheckBox(QStringLiteral("Адрес фиксированного репитора"), GroupAlda);
    CheckRepeater->setObjectName(QStringLiteral("CheckRepeater"));
    CheckRepeater->setToolTip(QStringLiteral("Используйте, чтобы опросить ББ, ДДМ которого не отвечает"));
    SpinRepeater = new QSpinBox(GroupAlda);
    SpinRepeater->setObjectName(QStringLiteral("SpinRepeater"));
    // Repeater addresses are 1 to 255.
    SpinRepeater->setRange(1, 255);
    SpinRepeater->setValue(1);
    alda->addWidget(CheckRepeater, 6, 0);
    alda->addWidget(SpinRepeater, 6, 1, Qt::AlignLeft);
    v->addWidget(GroupAlda);

    auto *brena = new QGroupBox(QStringLiteral(" Brena "), page);
    auto *b = new QGridLayout(brena);
    Tasks868 = taskBoxes(brena, b,
                         {{"Check868Current", "Текущие показания", 1},
                          {"Check868Time", "Подстройка времени", 2},
                          {"Check868Status", "Текущее состояние", 3},
                          {"Check868Work", "Время работы", 4},
                          {"Check868Tamper", "Внеш. воздействия", 5},
                          {"Check868Power", "Электропараметры", 6},
                          {"Check868Reactive", "Нетарифицируемые", 7},
                          {"Check868Version", "Версия", 8}},
                         4);
    v->addWidget(brena);

    auto *readerGroup = new QGroupBox(QStringLiteral(" Ридер "), page);
    auto *r = new QGridLayout(readerGroup);
    SpinCDay = new QSpinBox(readerGroup);
    SpinCDay->setObjectName(QStringLiteral("SpinCDay"));
    SpinCDay->setRange(1, 28);
    SpinCHour = new QSpinBox(readerGroup);
    SpinCHour->setObjectName(QStringLiteral("SpinCHour"));
    SpinCHour->setRange(0, 23);
    r->addWidget(new QLabel(QStringLiteral("Расчетный день:"), readerGroup), 0, 0);
    r->addWidget(SpinCDay, 0, 1);
    r->addWidget(new QLabel(QStringLiteral("час:"), readerGroup), 0, 2);
    r->addWidget(SpinCHour, 0, 3);
    CheckFixAll = new QCheckBox(QStringLiteral("Фиксировать все описанные счетчики"), readerGroup);
    CheckFixAll->setObjectName(QStringLiteral("CheckFixAll"));
    CheckFixAll->setToolTip(QStringLiteral("Режим общего приёма"));
    r->addWidget(CheckFixAll, 1, 0, 1, 5);
    r->setColumnStretch(4, 1);
    v->addWidget(readerGroup);
    v->addStretch(1);

    // clicked is emitted only by the operator, not by setChecked, so code that sets these boxes
    // calls the handlers itself.
    connect(CheckTp, &QCheckBox::clicked, this, &TFormMain::CheckTpClick);
    connect(CheckPult, &QCheckBox::clicked, this, &TFormMain::CheckModeClick);
    connect(CheckMovement, &QCheckBox::clicked, this, &TFormMain::CheckModeClick);
    return page;
}

QWidget *TFormMain::buildConfigPage()
{
    auto *page = new QWidget;
    auto *v = new QVBoxLayout(page);
    // The same two choices fill both summer-time combos; index 0 is the default.
    const QStringList summer{QStringLiteral("нет летнего"), QStringLiteral("есть летнее")};

    auto *alda = new QGroupBox(QStringLiteral(" Alda "), page);
    auto *a = new QGridLayout(alda);
    ComboSummer_433 = new QComboBox(alda);
    ComboSummer_433->setObjectName(QStringLiteral("ComboSummer_433"));
    ComboSummer_433->addItems(summer);
    ComboSummer_433->setCurrentIndex(0);
    SpinChannel = new QSpinBox(alda);
    SpinChannel->setObjectName(QStringLiteral("SpinChannel"));
    SpinChannel->setRange(0, 255);
    SpinChannel->setValue(1);
    // One column each: the value boxes stand beside their rows.
    ConfigAlda = taskBoxes(alda, a,
                           {{"CheckSetGrad", "Установка адреса RFPLC", 50},
                            {"CheckSetTime_433", "Установка времени", 51},
                            {"CheckSetPult_433", "Запись номеров ДД", 52},
                            {"CheckSetLimit_433", "Запись лимита мощности", 53},
                            {"CheckSetChannel", "Изменение радиоканала", 54}},
                           5);
    // Index 2 is the third definition above; reordering the list would change which box this is.
    CheckSetPult_433 = ConfigAlda[2];
    // The value widgets go in column 1 beside their boxes: summer time beside "Установка времени"
    // (row 1) and the channel beside "Изменение радиоканала" (row 4).
    a->addWidget(ComboSummer_433, 1, 1);
    a->addWidget(SpinChannel, 4, 1);
    v->addWidget(alda);

    auto *brena = new QGroupBox(QStringLiteral(" Brena "), page);
    auto *b = new QGridLayout(brena);
    ComboSummer_868 = new QComboBox(brena);
    ComboSummer_868->setObjectName(QStringLiteral("ComboSummer_868"));
    ComboSummer_868->addItems(summer);
    ComboSummer_868->setCurrentIndex(0);
    SpinUtc = new QSpinBox(brena);
    SpinUtc->setObjectName(QStringLiteral("SpinUtc"));
    // UTC offsets are -12 to 13, starting at 7.
    SpinUtc->setRange(-12, 13);
    SpinUtc->setValue(7);
    Config868 = taskBoxes(brena, b,
                          {{"CheckSetTime_868", "Установка времени", 50},
                           {"CheckTimeShift", "Часовой пояс", 51},
                           {"CheckPult_868", "Запись номеров ДД", 52},
                           {"CheckSetLimit_868", "Запись лимита мощности", 53},
                           {"CheckOffMagnet_868", "Запрещение размыкания по магн. полю", 54}},
                          5);
    // Rows 0 and 1 are "Установка времени" and "Часовой пояс".
    b->addWidget(ComboSummer_868, 0, 1);
    b->addWidget(SpinUtc, 1, 1);
    v->addWidget(brena);
    v->addStretch(1);

    connect(CheckSetPult_433, &QCheckBox::clicked, this, &TFormMain::CheckSetPultClick);
    return page;
}

QWidget *TFormMain::buildPlanPane()
{
    auto *pane = new QWidget;
    auto *v = new QVBoxLayout(pane);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(1);

    // This pane is built during buildWindow, before the PlanLoaded connection, which needs
    // PlanView to exist.
    PlanView = new polvane::plan::TPlanView(pane);
    PlanView->setObjectName(QStringLiteral("PlanView"));
    PlanView->SetHintStyle(polvane::plan::TPlanView::HintStyle::Reader);
    PlanView->SetCoordFormatter([](double v) { return polvane::CoordToString(v); });
    // The window owns the plan source; the view only gets a raw pointer to it.
    m_planSource = std::make_unique<polvane::plan::TStorePlanSource>();
    PlanView->SetSource(m_planSource.get());

    auto *bar = new QToolBar(pane);
    bar->setObjectName(QStringLiteral("ToolBarCount"));
    const auto panel = [&](const char *name, const QString &hint) {
        auto *label = new QLabel(QStringLiteral("0"), bar);
        label->setObjectName(QLatin1String(name));
        label->setToolTip(hint);
        label->setMinimumWidth(40);
        label->setAlignment(Qt::AlignCenter);
        label->setFrameShape(QFrame::StyledPanel);
        bar->addWidget(label);
        return label;
    };
    // All four panels start at "0". TimerProcessTimer resets the index panels to "0" when no
    // matching meters are left to check.
    PanelCount = panel("PanelCount", QStringLiteral("Обнаружено счетчиков Alda"));
    PanelCount->setStyleSheet(QStringLiteral("color: #008000; font-weight: bold;"));
    PanelIndex = panel("PanelIndex", QStringLiteral("Индекс ретрансляции Alda"));
    bar->addSeparator();
    bar->addWidget(PlanView->CheckAutofocus); // the plan's box lives in this bar in Reader
    bar->addSeparator();
    PanelCount868 = panel("PanelCount868", QStringLiteral("Обнаружено счетчиков Brena"));
    PanelIndex868 = panel("PanelIndex868", QStringLiteral("Индекс ретрансляции Brena"));
    v->addWidget(bar);

    // The text is also kept in m_attentionText so that blinking can restore it after clearing the
    // label.
    m_attentionText = QStringLiteral("Не удалось определить координаты. Укажите Ваше положение на карте.");
    LabelAttention = new QLabel(m_attentionText, pane);
    LabelAttention->setObjectName(QStringLiteral("LabelAttention"));
    LabelAttention->setStyleSheet(QStringLiteral("color: #800000; font-weight: bold;"));
    LabelAttention->hide();
    v->addWidget(LabelAttention);
    v->addWidget(PlanView, 1);

    connect(PlanView, &polvane::plan::TPlanView::MarkClicked, this, &TFormMain::MarkClick);
    connect(PlanView, &polvane::plan::TPlanView::PlanClicked, this, &TFormMain::PlanClick);
    connect(PlanView, &polvane::plan::TPlanView::PlanLoadFailed, this, [this](const QString &error) {
        if (m_hooks.message)
            m_hooks.message(this, QStringLiteral("Ошибка"), error);
    });
    // Failures are shown by the handler above, not by the view's own box.
    PlanView->SetLoadOnSelect(false);
    // activated fires only on the operator's choice, so code that sets the index in the combo
    // loads the plan itself.
    connect(PlanView->ComboPlan, qOverload<int>(&QComboBox::activated), this, [this] { LoadPlanFromDb(); });
    return pane;
}

void TFormMain::buildMenus()
{
    QMenu *run = menuBar()->addMenu(QStringLiteral("Сбор данных"));
    run->addActions({ActionStart, ActionPause, ActionContinue, ActionStop, ActionIndex, ActionPlace, ActionBreak});
    run->addSeparator();
    // Exit goes through close(), so it passes through closeEvent's check for a running run.
    ActionExit = run->addAction(QStringLiteral("Выход"), this, &QWidget::close);
    ActionExit->setObjectName(QStringLiteral("ActionExit"));

    // The device and list items are the frames' own actions: one enabled
    // state for the button and the menu item.
    const auto shared = [](QMenu *menu, QAction *a, const QString &text) {
        // Renaming the frame's action changes its text everywhere that action appears.
        a->setText(text);
        menu->addAction(a);
        return a;
    };
    QMenu *devices = menuBar()->addMenu(QStringLiteral("Устройства"));
    ActionAldaSetting = shared(devices, Frame_Alda->ActionSetting, QStringLiteral("Настройка радиомодема Alda"));
    ActionBrenaSetting = shared(devices, Frame_Brena->ActionSetting, QStringLiteral("Настройка радиомодема Brena(08)"));
    ActionReaderSetting = shared(devices, Frame_Reader->ActionSetting, QStringLiteral("Настройка ридера"));
    ActionGpsSetting = shared(devices, Frame_Gps->ActionSetting, QStringLiteral("Настройка модуля GPS"));

    QMenu *lists = menuBar()->addMenu(QStringLiteral("Лист сбора данных"));
    ActionAldaList = shared(lists, Frame_Alda->ActionList, QStringLiteral("Настройка Alda (модем)"));
    ActionBrenaList = shared(lists, Frame_Brena->ActionList, QStringLiteral("Настройка Brena"));
    ActionReaderList = shared(lists, Frame_Reader->ActionList, QStringLiteral("Настройка Alda (ридер) "));

    QMenu *view = menuBar()->addMenu(QStringLiteral("Вид"));
    ActionFields = view->addAction(QStringLiteral("Отображаемые поля"), this, &TFormMain::ActionFieldsExecute);
    ActionFields->setObjectName(QStringLiteral("ActionFields"));

    // The About dialog is modal and lives only for the call.
    ActionAbout = HelpMenu()->addAction(QStringLiteral("О программе"), this, [this] { TFormAbout(this).exec(); });
}

void TFormMain::bindDevices()
{
    Frame_Alda->SetCaption(QStringLiteral("Alda"));
    Frame_Brena->SetCaption(QStringLiteral("Brena(08)"));
    Frame_Reader->SetCaption(QStringLiteral("Ридер"));
    Frame_Gps->SetCaption(QStringLiteral("GPS"));
    // Without the devices hook no device window is created, and the frames only get captions.
    if (m_hooks.devices) {
        FormGps = new polvane::TFormGps(this);
        Frame_Gps->SetDevice({[this] { return FormGps->GetColorState(); }, [this] { FormGps->exec(); }, {}});
        FormRadioModem = new polvane::TFormRadioModem(this);
        Frame_Alda->SetDevice(
            {[this] { return FormRadioModem->GetColorState(); }, [this] { FormRadioModem->exec(); }, {}});
        connect(FormRadioModem, &polvane::TFormRadioModem::frameGood, Frame_Alda, &TFrame_Ctrl::SetLed);
        connect(FormRadioModem, &polvane::TFormRadioModem::frameBad, Frame_Alda, &TFrame_Ctrl::SetBad);
        FormRadio868 = new TFormRadio868(this);
        Frame_Brena->SetDevice(
            {[this] { return FormRadio868->GetColorState(); }, [this] { FormRadio868->exec(); }, {}});
        // The 868 run needs a store, so it is wired only when one is current.
        if (polvane::Store *store = polvane::Store::current()) {
            m_run868Window = std::make_unique<Run868Window>(*this);
            m_run868 = std::make_unique<Run868>(*store, FormRadio868->engine(), *m_run868Window);
            FormRadio868->engine().setClient(m_run868.get());
            m_run868Device = std::make_unique<Run868Device>(
                *m_run868, FormRadio868->engine(), [this] { return plan_id(); },
                [this] { return ComboTp->currentText(); });
            // The 433 run is also given the 868 device.
            Run->SetDevice868(m_run868Device.get());
        }
        // The radio modem sends its frames to Run, and Run sends through the modem's engine.
        FormRadioModem->setClient(Run);
        Run->SetLink(&FormRadioModem->engine());
        Run->SetFixSource([this]() -> std::optional<QPointF> {
            // No position is given while the GPS reports no valid fix.
            if (!FormGps->Correct())
                return std::nullopt;
            // Longitude is read from Sx and latitude from Sy; the second argument tells
            // StringToCoord which one it is parsing.
            const double lon = polvane::StringToCoord(FormGps->Sx(), true);
            const double lat = polvane::StringToCoord(FormGps->Sy(), false);
            return QPointF(lon, lat);
        });

        FormRadioReader = new TFormRadioReader(this);
        // The two Alda windows never probe ports at the same time.
        FormRadioReader->setPeerSearching([this] { return FormRadioModem && !FormRadioModem->Ready(); });
        // The reader frame's colour and settings come from the reader window. The reader window
        // sends its frames to the reader run, and the 433 run is also linked to the reader run.
        Frame_Reader->SetDevice(
            {[this] { return FormRadioReader->GetColorState(); }, [this] { FormRadioReader->exec(); }, {}});
        connect(FormRadioReader, &TFormRadioReader::frameGood, Frame_Reader, &TFrame_Ctrl::SetLed);
        connect(FormRadioReader, &TFormRadioReader::frameBad, Frame_Reader, &TFrame_Ctrl::SetBad);
        m_readerRun->SetUnit(FormRadioReader);
        FormRadioReader->setClient(m_readerRun.get());
        Run->SetReader(m_readerRun.get());
    }
}

// ---------------------------------------------------------------- start-up

void TFormMain::startUp()
{
    FormFields = new TFormFields(this);
    FormInfo = new TFormInfo(this);
    FormMetering = new TFormMetering(this);
    FormMetering868 = new TFormMetering868(this);
    FormMeteringReader = new TFormMeteringReader(this);
    // Each frame's list action opens its results window, or brings it to the front when it is
    // already open.
    const auto showList = [this](TFrame_Ctrl *frame, QWidget *window) {
        connect(frame->ActionList, &QAction::triggered, window, [window] {
            window->show();
            window->raise();
        });
    };
    showList(Frame_Alda, FormMetering);
    showList(Frame_Brena, FormMetering868);
    showList(Frame_Reader, FormMeteringReader);
    // The product folder is stored in dir.
    dir = polvane::productFolder();
    // Three steps go to the shell's StartUp: binding devices; filling lists and restoring state;
    // and checking restrictions.
    StartUp({[this] { bindDevices(); },
             [this] {
                 fillLists();
                 restoreSettings();
                 // A plan index restored from settings still needs an explicit load, because
                 // setting the index does not fire activated.
                 if (PlanView->ComboPlan->currentIndex() >= 0)
                     LoadPlanFromDb();
                 // With no substations in the store, the "По ТП" mode cannot be used, so its box
                 // is cleared and locked.
                 if (ComboTp->count() == 0) {
                     CheckTp->setChecked(false);
                     CheckTp->setEnabled(false);
                 }
                 PageControl->setCurrentWidget(TabCollect);
                 applyTints();
                 restorePause();
             },
             [this] { checkRestricted(); }});
    // A failed start ends the program before any step of a run.
    f_start = StoreOpened() && StartGood();
    // After a failed start the timer never runs, so no action is ever enabled.
    if (StartGood())
        TimerProcess->start();
}

void TFormMain::fillLists()
{
    // Plan names and substations are read from the current store.
    polvane::Store *store = polvane::Store::current();
    QString error;
    PlanView->SetPlanNames(m_planSource->ReadPlanNames(&error));
    QStringList stations;
    // The DISTINCT query gives each substation once, in sorted order.
    store->forEach(QStringLiteral("SELECT DISTINCT(trans_station) FROM account\nORDER BY trans_station"), {},
                   [&](const polvane::StoreRow &row) {
                       stations.append(row.value(0).toString());
                       return true;
                   });
    polvane::FillNameCombo(ComboTp, stations);
    // At start nothing is chosen until the saved index says so.
    PlanView->ComboPlan->setCurrentIndex(-1);
    // The saved indices are applied later by restoreSettings.
    ComboTp->setCurrentIndex(-1);
}

void TFormMain::restoreSettings()
{
    // Each key is applied only when it is present and parses, so an empty or partly written
    // settings store keeps the widget defaults.
    const auto settings = polvane::openSettings(programKey);
    // Each value only when present and readable.
    const auto readInt = [&settings](const char *name, const auto &apply) {
        if (const auto v = polvane::ReadIntSetting(*settings, QLatin1String(name)))
            apply(*v);
    };
    const auto readBool = [&settings](const char *name, const auto &apply) {
        if (const auto v = polvane::ReadBoolSetting(*settings, QLatin1String(name)))
            apply(*v);
    };
    readInt("NaviHeight", [this](int v) { PlanView->SetNaviHeight(v); });
    readInt("CDay", [this](int v) { SpinCDay->setValue(v); });
    readInt("CHour", [this](int v) { SpinCHour->setValue(v); });
    readBool("TransStation", [this](bool v) { CheckTp->setChecked(v); });
    readBool("FixAll", [this](bool v) { CheckFixAll->setChecked(v); });
    // Without saved masks, no Alda task is ticked. For Brena, 2 is bit 1, so only tag 1, "Текущие
    // показания", is ticked.
    int task = 0;
    int task868 = 2;
    readInt("Task", [&](int v) { task = v; });
    readInt("Task_868", [&](int v) { task868 = v; });
    // Saved indices outside the filled combo, including -1 saved when nothing was chosen, leave
    // the combo unselected.
    readInt("Plan", [this](int v) {
        if (v >= 0 && v < PlanView->ComboPlan->count())
            PlanView->ComboPlan->setCurrentIndex(v);
    });
    readInt("Tp", [this](int v) {
        if (v >= 0 && v < ComboTp->count())
            ComboTp->setCurrentIndex(v);
    });
    // Movement and pult are read after TransStation. If TransStation is true, CheckTpClick below
    // unticks them again.
    readBool("Movement", [this](bool v) { CheckMovement->setChecked(v); });
    readBool("Pult", [this](bool v) { CheckPult->setChecked(v); });
    readInt("TimeShift", [this](int v) { SpinUtc->setValue(v); });
    readInt("SetRadioChannel", [this](int v) { SpinChannel->setValue(v); });

    // The mode boxes as the operator would have ticked them, then the tasks.
    if (CheckTp->isChecked())
        CheckTpClick();
    else
        CheckModeClick();
    // Masks are applied last. Boxes hidden by pult mode still get their saved state.
    SetTaskMask433(task);
    SetTaskMask868(task868);
}

void TFormMain::restorePause()
{
    // The name of the paused place, when the registry holds one; an empty result means nothing was
    // paused.
    const QString pause = polvane::GetRegPause();
    if (pause.isEmpty())
        return;
    // The saved name is looked up among substations in TP mode and among plans otherwise. A name
    // that is no longer in the combo is ignored.
    QComboBox *combo = CheckTp->isChecked() ? ComboTp : PlanView->ComboPlan;
    const int index = combo->findText(pause);
    if (index < 0)
        return;
    combo->setCurrentIndex(index);
    // Selecting a plan by index does not load it, so the plan is loaded here.
    if (!CheckTp->isChecked())
        LoadPlanFromDb();
    if (!m_runAvailable) {
        // Shown, but never a paused state that nothing could leave.
        StatusPause->setText(QStringLiteral("Приостановленный сбор данных: %1 (продолжение недоступно)").arg(pause));
        StatusPause->setToolTip(RunMissingHint());
        StatusPause->show();
        statusBar()->show();
        return;
    }
    // The window comes back in the paused state. The field choice is locked, because the columns
    // must stay as they were.
    SetRunState(RunState::Paused);
    ActionFields->setEnabled(false);
}

QString TFormMain::RunMissingHint()
{
    return QStringLiteral("Сбор данных в этой версии программы ещё недоступен");
}

void TFormMain::SetRunAvailable(bool available)
{
    m_runAvailable = available;
    for (QAction *a : {ActionStart, ActionPause, ActionContinue, ActionStop}) {
        // The text is trimmed because some action texts end with a space.
        const QString text = a->text().trimmed();
        a->setToolTip(available ? text : text + QStringLiteral(": ") + RunMissingHint());
        a->setStatusTip(available ? QString() : RunMissingHint());
    }
    // Losing the run drops any running or paused state. Start is enabled again only by the timer,
    // and the timer also checks m_runAvailable.
    if (!available)
        SetRunState(RunState::Idle);
}

void TFormMain::checkRestricted()
{
    bool ok = false;
    // When system_info has a row with system_id 2, the configuration tab is removed. A failed
    // query leaves the tab in place.
    const auto row = polvane::Store::current()->selectOne(
        QStringLiteral("SELECT * FROM system_info WHERE system_id = :system_id"),
        {{QStringLiteral("system_id"), 2}}, &ok);
    if (ok && row) {
        const int index = PageControl->indexOf(TabConfig);
        if (index >= 0)
            PageControl->removeTab(index);
        // The page is also hidden, because it stays alive after the tab is removed.
        TabConfig->hide();
    }
}

void TFormMain::applyTints()
{
    // Panels and lists a little darker than the system's colours.
    QPalette lists = ListComplete->palette();
    // Both lists share one palette, taken from ListComplete.
    lists.setColor(QPalette::Base, polvane::TintColor(lists.color(QPalette::Base), -3, -1, -3));
    ListComplete->setPalette(lists);
    ListPrimarily->setPalette(lists);
}

void TFormMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Columns are built once, at the first show after a good start, when the field choices can be
    // read from FormFields.
    if (!m_columnsBuilt && StartGood()) {
        m_columnsBuilt = true;
        LoadColumns();
    }
}

// ---------------------------------------------------------------- exit

void TFormMain::closeEvent(QCloseEvent *event)
{
    // Only a running collection asks before closing, because Pause is enabled only in the Running
    // state. A paused or idle window closes at once.
    if (ActionPause->isEnabled())
        polvane::ConfirmCloseDuringRun(m_hooks.ask, this, QStringLiteral("Сбор данных будет остановлен. Продолжить?"),
                                       event);
    else
        event->accept();
}

void TFormMain::saveSettings()
{
    const auto settings = polvane::openSettings(programKey);
    settings->setValue(QStringLiteral("NaviHeight"), PlanView->NaviHeight());
    settings->setValue(QStringLiteral("CDay"), SpinCDay->value());
    settings->setValue(QStringLiteral("CHour"), SpinCHour->value());
    // Flags are stored as 0 or 1; restoreSettings reads them back as booleans.
    settings->setValue(QStringLiteral("TransStation"), int(CheckTp->isChecked()));
    settings->setValue(QStringLiteral("FixAll"), int(CheckFixAll->isChecked()));
    settings->setValue(QStringLiteral("Task"), TaskMask433());
    settings->setValue(QStringLiteral("Task_868"), TaskMask868());
    // Indices are -1 when nothing is chosen; restoreSettings then leaves the combo empty.
    settings->setValue(QStringLiteral("Plan"), PlanView->ComboPlan->currentIndex());
    settings->setValue(QStringLiteral("Tp"), ComboTp->currentIndex());
    settings->setValue(QStringLiteral("Movement"), int(CheckMovement->isChecked()));
    settings->setValue(QStringLiteral("Pult"), int(CheckPult->isChecked()));
    settings->setValue(QStringLiteral("TimeShift"), SpinUtc->value());
    settings->setValue(QStringLiteral("SetRadioChannel"), SpinChannel->value());
}

// ---------------------------------------------------------------- tasks and modes

int TFormMain::TaskMask433() const { return TaskMask(TasksAlda); }
// The 868 mask covers tags 1 to 8, that is bits 1 to 8.
int TFormMain::TaskMask868() const { return TaskMask(Tasks868); }
void TFormMain::SetTaskMask433(int mask) { ApplyTaskMask(TasksAlda, mask); }
void TFormMain::SetTaskMask868(int mask) { ApplyTaskMask(Tasks868, mask); }

void TFormMain::CheckTpClick()
{
    const bool tp = CheckTp->isChecked();
    // TP mode excludes movement and pult: both are unticked and locked, and they are unlocked when
    // TP mode is turned off.
    for (QCheckBox *box : {CheckMovement, CheckPult}) {
        if (tp)
            box->setChecked(false);
        box->setEnabled(!tp);
    }
    // This check runs after pult may have been cleared, so leaving pult mode shows the task boxes
    // again.
    for (QCheckBox *box : std::as_const(TasksAlda))
        box->setVisible(!CheckPult->isChecked());
}

void TFormMain::CheckModeClick()
{
    // For example, ticking "В движении" clears TP mode and locks its box. Unticking it, with pult
    // also off, unlocks the box only if ComboTp has entries.
    const bool any = CheckPult->isChecked() || CheckMovement->isChecked();
    if (any)
        CheckTp->setChecked(false);
    // "По ТП" comes back only when there is a substation to choose.
    CheckTp->setEnabled(!any && ComboTp->count() > 0);
    // The remote-display mode polls no tasks.
    for (QCheckBox *box : std::as_const(TasksAlda))
        box->setVisible(!CheckPult->isChecked());
}

void TFormMain::CheckSetPultClick()
{
    // The warning appears only when the box becomes ticked, not when it is cleared.
    if (!CheckSetPult_433->isChecked())
        return;
    ask(QMessageBox::Warning, QStringLiteral("Запись номеров ДД"),
        QStringLiteral("При выполнении задания размыкатели перейдут в состояние включено."),
        QMessageBox::Ok | QMessageBox::Cancel);
}

// Every question and message box goes through the ask hook.
QMessageBox::StandardButton TFormMain::ask(QMessageBox::Icon icon, const QString &caption, const QString &text,
                                           QMessageBox::StandardButtons buttons)
{
    return polvane::AskOperator(m_hooks.ask, this, icon, caption, text, buttons);
}

// ---------------------------------------------------------------- run state

void TFormMain::SetRunState(RunState state)
{
    // Idle disables every action except Start. Running enables Pause, Index, Break and Stop.
    // Paused enables Continue and Stop.
    const bool running = state == RunState::Running;
    const bool paused = state == RunState::Paused;
    ActionPause->setEnabled(running);
    ActionIndex->setEnabled(running);
    ActionBreak->setEnabled(running);
    ActionContinue->setEnabled(paused);
    ActionStop->setEnabled(running || paused);
    // Start is only ever disabled here. TimerProcessTimer re-enables it when nothing is stoppable
    // and its other conditions hold.
    if (state != RunState::Idle)
        ActionStart->setEnabled(false);
}

TFormMain::RunState TFormMain::CurrentRunState() const
{
    // Continue is checked first, since it is enabled only when paused.
    if (ActionContinue->isEnabled())
        return RunState::Paused;
    if (ActionPause->isEnabled())
        return RunState::Running;
    return RunState::Idle;
}

void TFormMain::ActionPauseExecute()
{
    // Without a run, only the buttons move to the paused state.
    if (m_runAvailable)
        Run->Pause();
    else
        SetRunState(RunState::Paused);
}

void TFormMain::startListenTimer()
{
    if (Run->Listening())
        TimerListen->start();
}

// Placement arms f_point, which the next plan click consumes, and pauses a running collection
// until the position is given.
void TFormMain::ActionPlaceExecute()
{
    f_point = true;
    ActionPlace->setEnabled(false);
    if (ActionPause->isEnabled())
        ActionPause->trigger();
}

// ---------------------------------------------------------------- refresh

bool TFormMain::IsLime() const
{
    // The GPS frame does not count; any one of the three radio devices in the ready colour is
    // enough.
    for (const TFrame_Ctrl *frame : {Frame_Alda, Frame_Brena, Frame_Reader}) {
        if (frame->StateColor() == TFrame_Ctrl::Ready())
            return true;
    }
    return false;
}

int TFormMain::GetNPossibility(int mask) const
{
    int n = 0;
    for (int i = 0; i < ListPrimarily->topLevelItemCount(); ++i) {
        // A row counts when its possibility shares any bit with mask, so a mask of several bits
        // counts a meter once.
        if (PointRowOf(*ListPrimarily->topLevelItem(i)).possibility & mask)
            ++n;
    }
    return n;
}

void TFormMain::TimerProcessTimer()
{
    for (TFrame_Ctrl *frame : {Frame_Alda, Frame_Brena, Frame_Reader, Frame_Gps})
        frame->PaintState();

    // A place counts as chosen when a plan is selected or TP mode is on; the substation combo is
    // not checked.
    const bool placeChosen = PlanView->ComboPlan->currentIndex() >= 0 || CheckTp->isChecked();
    // For example, a paused run keeps Stop enabled, so Start stays disabled even though the
    // devices are ready.
    ActionStart->setEnabled(m_runAvailable && !ActionStop->isEnabled() && IsLime() && placeChosen);

    // A result list opens once its run brought something back; the menu
    // items share the frames' actions.
    Frame_Alda->ActionList->setEnabled(FormMetering->HasResults());
    // Each frame's list action is enabled only once its results window has something to show, and
    // the menu item follows because it is the same action.
    Frame_Brena->ActionList->setEnabled(FormMetering868->HasResults());
    Frame_Reader->ActionList->setEnabled(FormMeteringReader->HasRows());

    // Fields can be chosen only while both lists are empty and nothing is paused, so rows already
    // in the lists never meet rebuilt columns.
    ActionFields->setEnabled(ListComplete->topLevelItemCount() == 0 && ListPrimarily->topLevelItemCount() == 0
                             && !ActionContinue->isEnabled());

    // "Привязка к плану" while a plan run cannot find its own position.
    const bool located = CanDeterminePosition && CanDeterminePosition();
    // A run that knows its position needs no placement. Otherwise the action is offered only while
    // a plan-mode run is running, and leaving it enabled in other states is up to its other
    // setters.
    if (located)
        ActionPlace->setEnabled(false);
    else if (m_runAvailable && CurrentRunState() == RunState::Running && !CheckTp->isChecked())
        ActionPlace->setEnabled(true);

    // f_point stays set until the next plan click.
    if (f_point) {
        LabelAttention->show();
        // Blinks three times, then stays.
        if (m_attentionTicks < 6) {
            // At 500 ms per tick, six ticks alternate between the empty and the full text. This
            // gives three blinks over three seconds, and the label ends showing the full text.
            LabelAttention->setText(LabelAttention->text().isEmpty() ? m_attentionText : QString());
            ++m_attentionTicks;
        } else {
            LabelAttention->setText(m_attentionText);
        }
    } else {
        LabelAttention->hide();
        LabelAttention->setText(m_attentionText);
        m_attentionTicks = 0;
    }

    // The run is refreshed on each tick, before the panels and counts.
    if (m_runAvailable)
        Run->OnRefresh();
    // When no meter of that kind is left to check, the retransmission index shown is reset to 0.
    if (GetNPossibility(PossibilityAlda | PossibilityAldaPlc) == 0)
        PanelIndex->setText(QStringLiteral("0"));
    if (GetNPossibility(PossibilityBrena) == 0)
        PanelIndex868->setText(QStringLiteral("0"));
    updateCounts();
}

// Counts are recalculated from the lists on every tick and once at build, not kept separately.
void TFormMain::updateCounts()
{
    LabelComplete->setText(QStringLiteral("Проверено: %1").arg(ListComplete->topLevelItemCount()));
    LabelPrimarily->setText(QStringLiteral("Проверить: %1").arg(ListPrimarily->topLevelItemCount()));
}

// ---------------------------------------------------------------- lists

void TFormMain::LoadColumns()
{
    // The order prim1, prim2, account, tenant must match the arrays in MakePointRow and
    // ReadShownTexts, which index m_optionalShown the same way.
    const TFormFields::Choice chosen = FormFields->Chosen();
    m_optionalShown[0] = chosen.prim1;
    m_optionalShown[1] = chosen.prim2;
    m_optionalShown[2] = chosen.account;
    m_optionalShown[3] = chosen.tenant;
    QVector<polvane::ReportColumn> columns{{QStringLiteral("Точка учета"), polvane::SortAddress, 130},
                                           {QStringLiteral("Счетчик"), polvane::SortText, 90},
                                           {QStringLiteral("Группа"), polvane::SortInteger, 50},
                                           {QStringLiteral("Адрес"), polvane::SortInteger, 50}};
    const QString optional[4] = {QStringLiteral("Прим.1"), QStringLiteral("Прим.2"), QStringLiteral("Л/сч"),
                                 QStringLiteral("Абонент")};
    // Chosen optional columns come after the four fixed ones, in that order, each 80 pixels wide.
    for (int i = 0; i < 4; ++i) {
        if (m_optionalShown[i])
            columns.append({optional[i], polvane::SortText, 80});
    }
    for (polvane::ReportList *list : {ListComplete, ListPrimarily}) {
        list->SetColumns(columns);
        // Both lists go back to sorting by the first column after a rebuild.
        list->SetSortState(0);
    }
}

QString TFormMain::PrintType(const TPointListEntry &row)
{
    return TypeDesignation(row.typeName, row.reportName);
}

QString TFormMain::GetVersion(int version)
{
    return polvane::VersionTextTrimmed(version);
}

QTreeWidgetItem *TFormMain::AddPointRow(polvane::ReportList *list, const TPointListEntry &e) const
{
    QTreeWidgetItem *item = MakePointRow(e);
    list->addTopLevelItem(item);
    return item;
}

// A row's texts are the four fixed columns followed by the chosen optional ones, so the texts line
// up with LoadColumns' headers.
QTreeWidgetItem *TFormMain::MakePointRow(const TPointListEntry &e) const
{
    // Group and address are bytes: their texts are made once.
    static const QStringList bytes = [] {
        QStringList out;
        for (int i = 0; i < 256; ++i)
            out << QString::number(i);
        return out;
    }();
    // Values outside 0 to 255 are formatted fresh instead of taken from the cache.
    const auto byteText = [](int n) { return n >= 0 && n < 256 ? bytes.at(n) : QString::number(n); };
    // Reader rows leave the group and address columns blank.
    QString texts[8] = {polvane::AddressText(e.street, e.house, e.flat), MeterText(e.number_, PrintType(e)),
                        e.reader ? QString() : byteText(e.l_group), e.reader ? QString() : byteText(e.l_address)};
    // Example: with prim2 and tenant chosen, texts[4] is prim_2, texts[5] is tenant, and count is
    // 6.
    int count = 4;
    const QString *optional[4] = {&e.prim_1, &e.prim_2, &e.account, &e.tenant};
    for (int i = 0; i < 4; ++i) {
        if (m_optionalShown[i])
            texts[count++] = *optional[i];
    }
    // The account, number, possibility and unit are stored with the item; PointRowOf reads them
    // back in GetNPossibility and GetIdAccountItem.
    return NewPointItem(texts, count, {e.account_id, e.number_, e.possibility, e.unit_id});
}

void TFormMain::ReadShownTexts(const polvane::StoreCursor &c, const int (&columns)[4], TPointListEntry &e) const
{
    QString *const texts[4] = {&e.prim_1, &e.prim_2, &e.account, &e.tenant};
    // Fields that are not shown keep their earlier value. A negative column index gives an empty
    // text.
    for (int i = 0; i < 4; ++i) {
        if (m_optionalShown[i])
            *texts[i] = columns[i] >= 0 ? c.toString(columns[i]) : QString();
    }
}

int TFormMain::GetIdAccountItem(const QTreeWidgetItem *item) const
{
    // No item gives account 0.
    return item ? PointRowOf(*item).account_id : 0;
}

void TFormMain::ListDblClick(polvane::ReportList *list)
{
    const QList<QTreeWidgetItem *> selected = list->selectedItems();
    // Nothing happens when several rows are selected or there is no store.
    if (selected.size() != 1 || !polvane::Store::current())
        return;
    const QTreeWidgetItem *item = selected.first();
    bool ok = false;
    const auto row = polvane::Store::current()->selectOne(
        QStringLiteral("SELECT additional FROM additional_account\nWHERE account_id = :account_id"),
        {{QStringLiteral("account_id"), GetIdAccountItem(item)}}, &ok);
    // The note appears only when the account has an additional_account row; its address, from
    // column 0, becomes the caption.
    if (ok && row)
        ask(QMessageBox::Information, item->text(0), row->value(0).toString(), QMessageBox::Ok);
}

void TFormMain::ActionFieldsExecute()
{
    // Columns are rebuilt only when the dialog is accepted.
    if (FormFields->exec() == QDialog::Accepted)
        LoadColumns();
}

// ---------------------------------------------------------------- plan

int TFormMain::plan_id() const { return PlanView->plan_id(); }
int TFormMain::zoom() const { return PlanView->zoom(); }

bool TFormMain::LoadPlanFromDb()
{
    return PlanView->LoadPlanFromDb();
}

void TFormMain::LoadClasure()
{
    QString error;
    // A failed load is reported through the message hook when there is one.
    if (!PlanView->LoadClasure(&error) && m_hooks.message)
        m_hooks.message(this, QStringLiteral("Ошибка"), error);
}

void TFormMain::StretchImage() { PlanView->StretchImage(); }
void TFormMain::ColorShape() { PlanView->ColorShape(); }
void TFormMain::ViewPoint(int account_id) { PlanView->ViewPoint(account_id); }
void TFormMain::ViewShapeAuto(bool view) { PlanView->ViewShapeAuto(view); }

void TFormMain::MarkClick(int index)
{
    // Indices outside the view's points are ignored.
    if (index < 0 || index >= PlanView->abouts().size())
        return;
    const polvane::plan::TAboutPoint about = PlanView->MarkAbout(index);
    // account_id is set before exec, because the dialog's show runs Refresh with it.
    FormInfo->account_id = about.account_id;
    FormInfo->setWindowTitle(about.address);
    FormInfo->exec();
}

void TFormMain::PlanClick(Qt::MouseButton button, const QPoint &planPixel)
{
    // Clicks count only after "Привязка к плану". Any click, with any button, disarms it.
    if (!f_point)
        return;
    f_point = false;
    // Any button other than the left one cancels placement without setting a position.
    if (button != Qt::LeftButton)
        return;
    // The clicked pixel becomes the own position, and the view follows it.
    PlanView->SetOwnPosition(planPixel);
    PlanView->ViewShapeAuto(true);
    f_point_set_by_click = true;
    // Placement paused a running run, so Continue is normally enabled and the run continues.
    // Otherwise a new run is started.
    if (ActionContinue->isEnabled())
        emit ContinueRequested();
    else
        emit StartRequested();
    // The action is enabled again so that the position can be set once more.
    ActionPlace->setEnabled(true);
}

} // namespace reader
