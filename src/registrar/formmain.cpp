/*
 * Main window of the point-registration program: it lays out the point list, filters and plan
 * pane, makes every action through makeAction, and builds the menus around them. Each action's
 * enabled state is kept in m_rules as a rule that UpdateActions re-evaluates after any change in
 * selection, run state, limited mode or the gate. Work that needs the store (the rubbish check,
 * plan names, settings, filters, the lock) runs only in the callback that StartUp calls after the
 * structure check. That callback sets m_storeReady and f_start, which later guard saving settings,
 * the first list load and auto-archiving. Hooks can replace dialogs, questions, messages and
 * devices.
 */
#include "registrar/formmain.h"

#include "common/lists/reportlist.h"
#include "common/plan/planstore.h"
#include "common/plan/planview.h"
#include "common/startup/restrictedmode.h"
#include "common/store/store.h"
#include "common/ui/askbox.h"
#include "common/ui/frame_ctrl.h"
#include "common/vocab/colors.h"
#include "links/gps/coord.h"
#include "links/gps/formgps.h"
#include "links/modem433/formradiomodem.h"
#include "platform/settings.h"
#include "registrar/forms/dialogs.h"
#include "registrar/maintenance/upkeep.h"
#include "registrar/forms/formpoint.h"
#include "registrar/pointlist/pointstore.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace registrar {

namespace {

// Names the shell program and this program's own settings group. The AutoArchive value lives in
// the common settings instead.
const QString programKey = QStringLiteral("Registrar");

} // namespace

QString TFormMain::Title()
{
    return QStringLiteral("Конфигурирование точек учета");
}

// Delegates with empty Hooks, so dialogs run modally and no message hook is set.
TFormMain::TFormMain(QWidget *parent) : TFormMain(Hooks(), parent) {}

namespace {

polvane::ProgramMainWindow::Options shellOptions(const TFormMain::Hooks &hooks)
{
    polvane::ProgramMainWindow::Options options;
    options.programKey = programKey;
    options.title = TFormMain::Title();
    options.minimumSize = QSize(800, 550);
    options.checkStructure = true;
    options.clearLocksAtExit = true;
    options.message = hooks.message;
    // warn is copied only when given, so the shell keeps its own default otherwise.
    if (hooks.warn)
        options.warn = hooks.warn;
    options.migrator = hooks.migrator;
    return options;
}

} // namespace

// The build order matters. buildActions fills Button1, ToolBarAccount and ListAccount made by
// buildWindow. buildMenus places actions that must already exist. bindDevices uses FormPoint and
// the device actions.
TFormMain::TFormMain(Hooks hooks, QWidget *parent)
    : polvane::ProgramMainWindow(shellOptions(hooks), parent), m_hooks(std::move(hooks))
{
    dir = QCoreApplication::applicationDirPath();
    buildWindow();
    buildActions();
    buildMenus();
    bindDevices();
    bindUpkeep();
    bindAccountActions();
    bindPlanActions();
    bindExchange();
    buildAldaPage();
    bindAldaLink();
    // Clean-up, lists and lock only after a good structure check.
    StartUp({{}, {}, [this] {
                 // Set only here, so a store that failed the structure check never reaches
                 // startUp, and the destructor then skips saveSettings.
                 m_storeReady = true;
                 startUp();
             }});
    // Sets every action's state before the first timer tick.
    UpdateActions();
    TimerState->start();
}

TFormMain::~TFormMain()
{
    // Stopping the timer first keeps TimerStateTimer from running during teardown.
    TimerState->stop();
    stopUpkeep();
    // Settings are written back only when startUp read them, so the defaults of a window that
    // never started do not overwrite the saved values.
    if (m_storeReady)
        saveSettings();
}

// ---------------------------------------------------------------- layout

void TFormMain::buildWindow()
{
    // Builds all widgets and the reusable dialogs, then creates the 500 ms state timer. Actions
    // are not made here; buildActions adds them to the toolbar and list built here.
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);

    PanelCtrl = new QWidget(central);
    PanelCtrl->setObjectName(QStringLiteral("PanelCtrl"));
    auto *top = new QHBoxLayout(PanelCtrl);
    top->setContentsMargins(0, 0, 0, 0);
    Frame_433 = new polvane::TFrame_Ctrl(PanelCtrl);
    Frame_433->setObjectName(QStringLiteral("Frame_433"));
    Frame_Gps = new polvane::TFrame_Ctrl(PanelCtrl);
    Frame_Gps->setObjectName(QStringLiteral("Frame_Gps"));
    for (polvane::TFrame_Ctrl *f : {Frame_433, Frame_Gps}) {
        f->SetListVisible(false);
        top->addWidget(f);
    }
    GaugeRadioDdm = new QProgressBar(PanelCtrl);
    GaugeRadioDdm->setObjectName(QStringLiteral("GaugeRadioDdm"));
    GaugeRadioDdm->setMaximum(75);
    GaugeRadioDdm->setFixedSize(120, 20);
    GaugeRadioDdm->hide();
    top->addWidget(GaugeRadioDdm);
    top->addStretch(1);
    layout->addWidget(PanelCtrl);

    auto *split = new QSplitter(Qt::Horizontal, central);
    PanelLeft = new QWidget(split);
    PanelLeft->setObjectName(QStringLiteral("PanelLeft"));
    auto *left = new QVBoxLayout(PanelLeft);
    left->setContentsMargins(0, 0, 0, 0);
    PageLeft = new QTabWidget(PanelLeft);
    PageLeft->setObjectName(QStringLiteral("PageLeft"));
    TabAccount = buildAccountPage();
    PageLeft->addTab(TabAccount, QStringLiteral("Точки учета"));
    TabModem = new QWidget;
    TabModem->setObjectName(QStringLiteral("TabModem"));
    PageLeft->addTab(TabModem, QStringLiteral("Alda"));
    // The Alda tab is added but starts disabled.
    PageLeft->setTabEnabled(PageLeft->indexOf(TabModem), false);
    left->addWidget(PageLeft, 1);
    LabelLimited = new QLabel(QStringLiteral("Режим ограниченной функциональности."), PanelLeft);
    LabelLimited->setObjectName(QStringLiteral("LabelLimited"));
    LabelLimited->setAlignment(Qt::AlignCenter);
    // Button1 stays without text until buildActions copies ActionDeLimit's text and tooltip into
    // it.
    Button1 = new QPushButton(PanelLeft);
    Button1->setObjectName(QStringLiteral("Button1"));
    left->addStretch(0);
    left->addWidget(LabelLimited);
    left->addWidget(Button1, 0, Qt::AlignHCenter);
    LabelLimited->hide();
    Button1->hide();

    PanelPlan = buildPlanPane();
    split->addWidget(PanelLeft);
    split->addWidget(PanelPlan);
    // Only the plan side takes the extra width when the window is resized; 460 and 560 are the
    // starting widths.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({460, 560});
    layout->addWidget(split, 1);
    setCentralWidget(central);

    TimerState = new QTimer(this);
    TimerState->setInterval(500);
    connect(TimerState, &QTimer::timeout, this, &TFormMain::TimerStateTimer);

    // The dialogs are created once, parented to the window, and reused on every call.
    FormNote = new TFormNote(this);
    FormSelColumn = new TFormSelColumn(this);
    FormSelMap = new TFormSelMap(this);
    FormPoint = new TFormPoint(this);
    // The point form reports through the same message hook as the window.
    FormPoint->SetMessage(m_hooks.message);
}

QWidget *TFormMain::buildAccountPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("TabAccount"));
    auto *v = new QVBoxLayout(page);
    v->setContentsMargins(2, 2, 2, 2);
    v->setSpacing(2);
    ToolBarAccount = new QToolBar(page);
    ToolBarAccount->setObjectName(QStringLiteral("ToolBarAccount"));
    ToolBarAccount->setIconSize(QSize(20, 20));
    v->addWidget(ToolBarAccount);

    PageFilter = new QTabWidget(page);
    PageFilter->setObjectName(QStringLiteral("PageFilter"));
    TabFilter = new QWidget;
    TabFilter->setObjectName(QStringLiteral("TabFilter"));
    auto *filter = new QFormLayout(TabFilter);
    // Each filter combo keeps a minimum width of 12 characters whatever its entries.
    const auto combo = [&](const char *name) {
        auto *c = new QComboBox(TabFilter);
        c->setObjectName(QLatin1String(name));
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        c->setMinimumContentsLength(12);
        return c;
    };
    ComboStreet = combo("ComboStreet");
    ComboHouse = combo("ComboHouse");
    ComboTp = combo("ComboTp");
    ComboRoute = combo("ComboRoute");
    filter->addRow(QStringLiteral("Улица:"), ComboStreet);
    filter->addRow(QStringLiteral("Дом:"), ComboHouse);
    filter->addRow(QStringLiteral("ТП:"), ComboTp);
    filter->addRow(QStringLiteral("Маршрут:"), ComboRoute);
    PageFilter->addTab(TabFilter, QStringLiteral("Адрес"));

    TabFind = new QWidget;
    TabFind->setObjectName(QStringLiteral("TabFind"));
    auto *find = new QFormLayout(TabFind);
    EditNumber = new QLineEdit(TabFind);
    EditNumber->setObjectName(QStringLiteral("EditNumber"));
    EditNumber->setMaxLength(20);
    ComboType = new QComboBox(TabFind);
    ComboType->setObjectName(QStringLiteral("ComboType"));
    ComboType->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    ComboType->setMinimumContentsLength(12);
    find->addRow(QStringLiteral("Номер:"), EditNumber);
    find->addRow(QStringLiteral("Тип:"), ComboType);
    PageFilter->addTab(TabFind, QStringLiteral("Счетчик"));
    v->addWidget(PageFilter);

    StatusAccount = new QLabel(page);
    StatusAccount->setObjectName(QStringLiteral("StatusAccount"));
    StatusAccount->setFrameShape(QFrame::StyledPanel);
    v->addWidget(StatusAccount);

    ListAccount = new polvane::ReportList(page);
    ListAccount->setObjectName(QStringLiteral("ListAccount"));
    ListAccount->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListAccount->setContextMenuPolicy(Qt::ActionsContextMenu);
    ListAccount->setIconSize(QSize(12, 12));
    v->addWidget(ListAccount, 1);

    // A street change goes through its own handler; the other filters and typing in the number
    // field reload the list directly.
    connect(ComboStreet, qOverload<int>(&QComboBox::activated), this, &TFormMain::ComboStreetChange);
    for (QComboBox *c : {ComboHouse, ComboTp, ComboRoute, ComboType})
        connect(c, qOverload<int>(&QComboBox::activated), this, [this] { LoadAccount(false); });
    connect(EditNumber, &QLineEdit::textEdited, this, [this] { LoadAccount(false); });
    connect(PageFilter, &QTabWidget::currentChanged, this, [this] {
        // startUp switches filter tabs before it sets f_start, so those switches do not load the
        // list; the first load comes from showEvent.
        if (f_start)
            LoadAccount(false);
    });
    connect(ListAccount, &QTreeWidget::itemSelectionChanged, this, &TFormMain::UpdateActions);
    // Enter and a double click run "Изменить".
    connect(ListAccount, &QTreeWidget::itemActivated, this, [this] {
        // Going through the action keeps its rule: with zero or several rows selected, Enter and
        // double click do nothing.
        if (ActionUpdAccount->isEnabled())
            ActionUpdAccount->trigger();
    });
    return page;
}

QWidget *TFormMain::buildPlanPane()
{
    auto *pane = new QWidget;
    pane->setObjectName(QStringLiteral("PanelPlan"));
    auto *v = new QVBoxLayout(pane);
    v->setContentsMargins(0, 0, 0, 0);
    PlanView = new polvane::plan::TPlanView(pane);
    PlanView->setObjectName(QStringLiteral("PlanView"));
    PlanView->SetHintStyle(polvane::plan::TPlanView::HintStyle::Registrar);
    PlanView->SetCoordFormatter([](double value) { return polvane::CoordToString(value); });
    // The window owns the plan source, and the view holds only its pointer.
    m_planSource = std::make_unique<polvane::plan::TStorePlanSource>();
    PlanView->SetSource(m_planSource.get());
    // Picking a plan in the combo is loaded by LoadPlanFromDb, connected below, instead of by the
    // view itself.
    PlanView->SetLoadOnSelect(false);
    v->addWidget(PlanView, 1);

    RadioClasure = new QGroupBox(QStringLiteral(" Точки учета "), pane);
    RadioClasure->setObjectName(QStringLiteral("RadioClasure"));
    auto *radios = new QVBoxLayout(RadioClasure);
    radios->setContentsMargins(4, 2, 4, 2);
    radios->setSpacing(0);
    RadioAll = new QRadioButton(QStringLiteral("показывать все"), RadioClasure);
    RadioList = new QRadioButton(QStringLiteral("только из списка"), RadioClasure);
    RadioAll->setChecked(true);
    radios->addWidget(RadioAll);
    radios->addWidget(RadioList);
    PlanView->SettingsLayout()->addWidget(RadioClasure);

    // RadioList's toggled signal fires whichever button the operator picks, so one connection
    // covers both.
    connect(RadioList, &QRadioButton::toggled, this, [this] { applyMarkFilter(); });
    connect(PlanView->ComboPlan, qOverload<int>(&QComboBox::activated), this, [this] { LoadPlanFromDb(); });
    connect(PlanView, &polvane::plan::TPlanView::PlanLoaded, this, &TFormMain::planLoaded);
    connect(PlanView, &polvane::plan::TPlanView::PlanLoadFailed, this,
            [this](const QString &error) { message(QStringLiteral("Ошибка"), error); });
    return pane;
}

// ---------------------------------------------------------------- actions

QAction *TFormMain::makeAction(const char *name, const QString &caption, const QString &hint, bool built,
                               std::function<bool()> rule, const QKeySequence &key)
{
    // Every action is registered in m_rules together with its rule and built flag, which is all
    // that UpdateActions uses.
    auto *a = new QAction(caption, this);
    a->setObjectName(QLatin1String(name));
    // An empty hint falls back to the trimmed caption, so ActionRefresh's tooltip is "Обновить".
    a->setToolTip(hint.isEmpty() ? caption.trimmed() : hint);
    a->setStatusTip(a->toolTip());
    a->setShortcut(key);
    m_rules.append({a, std::move(rule), built});
    return a;
}

void TFormMain::buildActions()
{
    // These rules are called again at each UpdateActions, so they read the selection, plan and run
    // state as they are at that moment.
    const auto always = [] { return true; };
    const auto one = [this] { return selectedCount() == 1; };
    const auto some = [this] { return selectedCount() >= 1; };
    const auto plan = [this] { return PlanView->HasPlan(); };
    const auto idle = [this] { return m_run == RunState::Idle; };
    const auto running = [this] { return m_run == RunState::Running; };
    const auto paused = [this] { return m_run == RunState::Paused; };
    QStyle *s = style();

    ActionAddAccount = makeAction("ActionAddAccount", QStringLiteral("Добавить"), QStringLiteral("Добавить точку учета"),
                                  true, always);
    ActionUpdAccount = makeAction("ActionUpdAccount", QStringLiteral("Изменить"), QStringLiteral("Изменить точку учета"),
                                  true, one);
    ActionDelAccount = makeAction("ActionDelAccount", QStringLiteral("Удалить"), QStringLiteral("Удалить точки учета"),
                                  true, some);
    ActionRefresh = makeAction("ActionRefresh", QStringLiteral("Обновить"), {}, true, always);
    ActionPoint = makeAction("ActionPoint", QStringLiteral("Привязка к GPS"), QStringLiteral("Привязка точки учета к GPS"),
                             true, one);
    ActionView = makeAction("ActionView", QStringLiteral("Показать на плане"),
                            QStringLiteral("Показать точку учета на плане"), true, one, Qt::Key_F3);
    ActionColumns = makeAction("ActionColumns", QStringLiteral("Столбцы"), QStringLiteral("Видимые столбцы"), true, always);
    ActionExit = makeAction("ActionExit", QStringLiteral("Выход"), {}, true, always);
    ActionAddAccount->setIcon(s->standardIcon(QStyle::SP_FileIcon));
    ActionUpdAccount->setIcon(s->standardIcon(QStyle::SP_FileDialogDetailedView));
    ActionDelAccount->setIcon(s->standardIcon(QStyle::SP_TrashIcon));
    ActionRefresh->setIcon(s->standardIcon(QStyle::SP_BrowserReload));
    ActionView->setIcon(s->standardIcon(QStyle::SP_FileDialogContentsView));
    ActionPoint->setIcon(s->standardIcon(QStyle::SP_DriveNetIcon));

    ActionGroupAddress = makeAction("ActionGroupAddress", QStringLiteral("Выполнить задания"), {}, true, idle, Qt::Key_F2);
    ActionPause = makeAction("ActionPause", QStringLiteral("Приостановить"), QStringLiteral("Проиостановить"), true,
                             running, Qt::Key_F4);
    ActionContinue = makeAction("ActionContinue", QStringLiteral("Продолжить "), QStringLiteral("Продолжить"), true,
                                paused, Qt::Key_F6);
    // Stop is enabled while tasks are running or paused.
    ActionStop = makeAction("ActionStop", QStringLiteral("Остановить"), {}, true,
                            [this] { return m_run != RunState::Idle; }, Qt::Key_F8);
    ActionIndex = makeAction("ActionIndex", QStringLiteral("Повысить уровень ретрансляции"), {}, true, running);
    ActionPlace = makeAction("ActionPlace", QStringLiteral("Привязка к плану"), {}, true, running);

    ActionNewPlan = makeAction("ActionNewPlan", QStringLiteral("Новый"), QStringLiteral("Новый план"), true, always);
    ActionLoadPicture = makeAction("ActionLoadPicture", QStringLiteral("Загрузить из файла"),
                                   QStringLiteral("Загрузить план из файла"), true, always);
    ActionSavePlan = makeAction("ActionSavePlan", QStringLiteral("Сохранить в БД"), {}, true, plan);
    ActionDelPicture = makeAction("ActionDelPicture", QStringLiteral("Удалить"), QStringLiteral("Удалить план из БД"),
                                  true, plan);
    ActionSaveToFile = makeAction("ActionSaveToFile", QStringLiteral("Сохранить как файл"),
                                  QStringLiteral("Сохранить план как файл"), true, plan);
    ActionSaveWithShape = makeAction("ActionSaveWithShape", QStringLiteral("Сохранить как файл с привязкой"),
                                     QStringLiteral("Сохранить план как файл с привязкой"), true, plan);
    ActionDelClasure = makeAction("ActionDelClasure", QStringLiteral("Убрать отметку точки учета"),
                                  QStringLiteral("Убрать отметку точки учета с плана"), true,
                                  [this] { return selectedCount() >= 1 && PlanView->HasPlan(); });

    ActionBalance = makeAction("ActionBalance", QStringLiteral("Балансы"), {}, true, always);

    ActionExportOskel = makeAction("ActionExportOskel", QStringLiteral("Экспорт конфигурации"), {}, true, always);
    ActionExportPrell = makeAction("ActionExportPrell", QStringLiteral("Экспорт данных"), {}, true, always);
    ActionImportPrell = makeAction("ActionImportPrell", QStringLiteral("Импорт конфигурации"), {}, true, always);
    ActionImportOskel = makeAction("ActionImportOskel", QStringLiteral("Импорт данных"), {}, true, always);
    ActionSystemInfo = makeAction("ActionSystemInfo", QStringLiteral("Описание системы"), {}, true, always);
    ActionImportTamsk = makeAction("ActionImportTamsk", QStringLiteral("Импорт из Tamsk"), {}, true, always);
    ActionCopy = makeAction("ActionCopy", QStringLiteral("Скопировать в папку"), QStringLiteral("Скопировать БД в папку"),
                            true, always);
    ActionPaste = makeAction("ActionPaste", QStringLiteral("Загрузить из папки"), QStringLiteral("Загрузить БД из папки"),
                             true, always);
    ActionJoin = makeAction("ActionJoin", QStringLiteral("Объединить две базы"), {}, true, always);
    ActionClearDb = makeAction("ActionClearDb", QStringLiteral("Удаление всех данных"),
                               QStringLiteral("Удаление всех данных из БД"), true, always);
    ActionDelOld = makeAction("ActionDelOld", QStringLiteral("Удаление устаревших данных"), {}, true, always);
    ActionRenameStreet = makeAction("ActionRenameStreet", QStringLiteral("Переименовать улицу"), {}, true, always);
    ActionArchive = makeAction("ActionArchive", QStringLiteral("Создавать копию при включении"),
                               QStringLiteral("Создавать копию БД при включении"), true, always);
    ActionArchive->setCheckable(true);
    // Checked by default; readSettings later replaces the state with the saved AutoArchive value.
    ActionArchive->setChecked(true);
    ActionFromArchive = makeAction("ActionFromArchive", QStringLiteral("Загрузить из архива"), {}, true,
                                   [] { return upkeep::HasArchive(); });
    ActionWorkDir = makeAction("ActionWorkDir", QStringLiteral("Рабочая папка"), {}, true, always);

    ActionCrypto = makeAction("ActionCrypto", QStringLiteral("Криптография"), {}, true, always);
    ActionLimited = makeAction("ActionLimited", QStringLiteral("Установить режим ограниченной функциональности"), {}, true,
                               always);
    ActionDeLimit = makeAction("ActionDeLimit", QStringLiteral("Отменить режим"),
                               QStringLiteral("Отменить режим ограниченной функциональности"), true,
                               [this] { return f_limited; });
    // Button1 mirrors ActionDeLimit: the same text and tooltip, and its click triggers the action,
    // so the rule also governs the button.
    Button1->setText(ActionDeLimit->text());
    Button1->setToolTip(ActionDeLimit->toolTip());
    connect(Button1, &QPushButton::clicked, ActionDeLimit, &QAction::trigger);
    // Reachable from the window even with the menu hidden.
    addAction(ActionDeLimit);

    ActionDevAlda = makeAction("ActionDevAlda", QStringLiteral("Alda"), {}, true,
                               [this] { return FormRadioModem != nullptr; });
    ActionDevGps = makeAction("ActionDevGps", QStringLiteral("GPS"), {}, true, [this] { return FormGps != nullptr; });
    ActionReportType = makeAction("ActionReportType", QStringLiteral("Таблица типов счетчиков"), {}, true, always);
    ActionAbout = makeAction("ActionAbout", QStringLiteral("О программе"), {}, true, always);

    connect(ActionDelAccount, &QAction::triggered, this, &TFormMain::ActionDelAccountExecute);
    connect(ActionRefresh, &QAction::triggered, this, &TFormMain::ActionRefreshExecute);
    connect(ActionPoint, &QAction::triggered, this, &TFormMain::ActionPointExecute);
    connect(ActionView, &QAction::triggered, this, &TFormMain::ActionViewExecute);
    connect(ActionColumns, &QAction::triggered, this, &TFormMain::ActionColumnsExecute);
    connect(ActionExit, &QAction::triggered, this, &QWidget::close);
    connect(ActionLimited, &QAction::triggered, this, &TFormMain::ActionLimitedExecute);
    connect(ActionDeLimit, &QAction::triggered, this, &TFormMain::ActionDeLimitExecute);
    connect(ActionAbout, &QAction::triggered, this, &TFormMain::ActionAboutExecute);
    connect(ActionDevAlda, &QAction::triggered, this, [this] {
        // The forms exist only when bindDevices ran with devices, and the rules keep these actions
        // disabled otherwise.
        if (FormRadioModem)
            execDialog(FormRadioModem);
    });
    connect(ActionDevGps, &QAction::triggered, this, [this] {
        if (FormGps)
            execDialog(FormGps);
    });

    ToolBarAccount->addActions({ActionAddAccount, ActionUpdAccount, ActionDelAccount});
    ToolBarAccount->addSeparator();
    ToolBarAccount->addAction(ActionRefresh);
    ToolBarAccount->addSeparator();
    ToolBarAccount->addActions({ActionView, ActionPoint});

    const auto separator = [this] {
        auto *a = new QAction(this);
        a->setSeparator(true);
        return a;
    };
    // With the ActionsContextMenu policy set in buildAccountPage, these actions form the list's
    // right-click menu; the null-free separator() actions divide it.
    ListAccount->addActions({ActionAddAccount, ActionUpdAccount, ActionDelAccount, separator(), ActionRefresh,
                             separator(), ActionPoint, ActionDelClasure, ActionView, separator(), ActionColumns});
}

void TFormMain::buildMenus()
{
    // The shell's "?" menu is made after these, so it stays last.
    const auto menu = [&](const QString &title, std::initializer_list<QAction *> actions) {
        // A nullptr in the list becomes a separator. Each menu is also collected in Menus.
        auto *m = new QMenu(title, menuBar());
        for (QAction *a : actions) {
            if (a)
                m->addAction(a);
            else
                m->addSeparator();
        }
        menuBar()->addMenu(m);
        Menus << m;
        return m;
    };
    menu(QStringLiteral("Точка учета"), {ActionAddAccount, ActionUpdAccount, ActionDelAccount, nullptr, ActionRefresh,
                                         nullptr, ActionPoint, ActionView, nullptr, ActionColumns, nullptr, ActionExit});
    menu(QStringLiteral("Alda"), {ActionGroupAddress, ActionPause, ActionContinue, ActionStop, nullptr, ActionIndex,
                                  ActionPlace});
    menu(QStringLiteral("План"), {ActionNewPlan, ActionLoadPicture, ActionSavePlan, ActionDelPicture, nullptr,
                                  ActionSaveToFile, ActionSaveWithShape, nullptr, ActionDelClasure});
    menu(QStringLiteral("Балансы"), {ActionBalance});
    menu(QStringLiteral("Управление БД"),
         {ActionExportOskel, ActionExportPrell, ActionImportPrell, ActionImportOskel, ActionSystemInfo, nullptr,
          ActionImportTamsk, nullptr, ActionCopy, ActionPaste, ActionJoin, nullptr, ActionClearDb, ActionDelOld,
          nullptr, ActionRenameStreet, nullptr, ActionArchive, ActionFromArchive, nullptr, ActionWorkDir});
    menu(QStringLiteral("Политики"), {ActionCrypto, ActionLimited});
    menu(QStringLiteral("Устройства"), {ActionDevAlda, ActionDevGps});
    QMenu *help = HelpMenu();
    // ActionHelp belongs to the shell and is added to the rules here so that UpdateActions, and
    // with it limited mode, covers it too.
    m_rules.append({ActionHelp, [] { return true; }, true});
    help->addSeparator();
    help->addAction(ActionReportType);
    help->addSeparator();
    help->addAction(ActionAbout);
    Menus << help;
}

void TFormMain::bindDevices()
{
    Frame_433->SetCaption(QStringLiteral("Alda"));
    Frame_Gps->SetCaption(QStringLiteral("GPS"));
    // Without the devices hook, FormGps and FormRadioModem stay null, the frames show only their
    // captions, and the GPS and Alda actions stay disabled.
    if (!m_hooks.devices)
        return;
    FormGps = new polvane::TFormGps(this);
    // The frame asks the form for its state colour and opens it through the action, so a disabled
    // action also applies to the frame.
    Frame_Gps->SetDevice({[this] { return FormGps->GetColorState(); }, [this] { ActionDevGps->trigger(); }, {}});
    FormRadioModem = new polvane::TFormRadioModem(this);
    Frame_433->SetDevice(
        {[this] { return FormRadioModem->GetColorState(); }, [this] { ActionDevAlda->trigger(); }, {}});
    connect(FormRadioModem, &polvane::TFormRadioModem::frameGood, Frame_433, &polvane::TFrame_Ctrl::SetLed);
    connect(FormRadioModem, &polvane::TFormRadioModem::frameBad, Frame_433, &polvane::TFrame_Ctrl::SetBad);
    // The point form reads GPS correctness and coordinates through these callbacks.
    FormPoint->SetGps({[this] { return FormGps->Correct(); }, [this] { return FormGps->Sx(); },
                       [this] { return FormGps->Sy(); }});
}

void TFormMain::SetUnbuiltGateLifted(bool lifted)
{
    // A lifted gate lets actions made with built false be enabled too, still subject to their
    // rules.
    m_gateLifted = lifted;
    UpdateActions();
}

QList<QAction *> TFormMain::AllActions() const
{
    QList<QAction *> actions;
    for (const ActionRule &r : m_rules)
        actions << r.action;
    return actions;
}

bool TFormMain::IsBuilt(const QAction *action) const
{
    for (const ActionRule &r : m_rules) {
        if (r.action == action)
            return r.built;
    }
    // An action that is not in the rules counts as not built.
    return false;
}

void TFormMain::UpdateActions()
{
    for (const ActionRule &r : std::as_const(m_rules)) {
        // In limited mode every action is disabled except ActionDeLimit, which needs f_limited and
        // is therefore enabled only then.
        const bool allowed = !f_limited || r.action == ActionDeLimit;
        r.action->setEnabled(allowed && (r.built || m_gateLifted) && r.rule());
    }
    updateAldaActions();
    // The frames' buttons open the same windows as the menu.
    Frame_433->ActionSetting->setEnabled(ActionDevAlda->isEnabled());
    Frame_Gps->ActionSetting->setEnabled(ActionDevGps->isEnabled());
}

void TFormMain::SetRunState(RunState state)
{
    m_run = state;
    UpdateActions();
}

// ---------------------------------------------------------------- start-up

void TFormMain::startUp()
{
    // Store::current() is dereferenced without a check, so a current store must exist when the
    // structure check has passed.
    polvane::Store &store = *polvane::Store::current();
    const pointlist::RubbishResult rubbish = pointlist::CheckRubbish(store);
    if (!rubbish.ok)
        message(QStringLiteral("Предупреждение"), rubbish.error);
    // Notices are kept in list_info and shown once in FormNote at the first show; an error is
    // shown at once as a warning.
    list_info << rubbish.notices;

    QString error;
    PlanView->SetPlanNames(m_planSource->ReadPlanNames(&error));
    // Plan names are filled before readSettings, because the saved plan index is checked against
    // the combo's count.
    PlanView->ComboPlan->setCurrentIndex(-1);
    readSettings();
    fillFilterCombos();
    PageLeft->setCurrentWidget(TabAccount);
    PageFilter->setCurrentWidget(TabFilter);
    // A plan is loaded only when readSettings restored a saved index within range.
    if (PlanView->ComboPlan->currentIndex() >= 0)
        LoadPlanFromDb();
    applyTints();
    // Set after the tab switches above, so those switches do not load the list.
    f_start = true;

    restoreAldaPause();
    // The supervisor's lock is read last.
    bool ok = false;
    // Read after everything else, so limited mode applies to the actions as they stand.
    const auto lock = polvane::restricted::ReadLock(store, &ok);
    if (lock)
        SetLimited(true);
}

void TFormMain::fillFilterCombos()
{
    LoadCombo(QStringLiteral("SELECT DISTINCT(street) FROM account\nORDER BY street"), ComboStreet, true);
    LoadCombo(QStringLiteral("SELECT DISTINCT(trans_station) FROM account\nORDER BY trans_station"), ComboTp, true);
    // With more than one station, the second entry is selected.
    if (ComboTp->count() > 1)
        ComboTp->setCurrentIndex(1);
    LoadCombo(QStringLiteral("SELECT DISTINCT(route) FROM account\nORDER BY route"), ComboRoute, true);
    LoadCombo(QStringLiteral("SELECT name \nFROM type_unit \nORDER BY name"), ComboType, true);
    // A street index below 1 leaves no house list.
    if (ComboStreet->currentIndex() < 1)
        ComboHouse->clear();
}

void TFormMain::readSettings()
{
    const auto suite = polvane::openSettings();
    if (suite->contains(QStringLiteral("AutoArchive"))) {
        const QVariant v = suite->value(QStringLiteral("AutoArchive"));
        bool isInt = false;
        const int n = v.toInt(&isInt);
        // AutoArchive may be stored as a number or as a boolean: any nonzero integer counts as on,
        // and other values are read with toBool.
        m_autoArchive = isInt ? n != 0 : v.toBool();
    }
    ActionArchive->setChecked(m_autoArchive);

    const auto settings = polvane::openSettings(programKey);
    // Gives nullopt when the key is missing or is not an integer, so a bad value falls back like a
    // missing one.
    const auto readInt = [&](const char *name) -> std::optional<int> {
        const QString key = QLatin1String(name);
        if (!settings->contains(key))
            return std::nullopt;
        bool ok = false;
        const int v = settings->value(key).toInt(&ok);
        return ok ? std::optional<int>(v) : std::nullopt;
    };
    // Room for the plan lists and the mark filter unless the operator chose otherwise.
    const auto h = readInt("NaviHeight");
    // Missing, zero or negative heights give 150.
    PlanView->SetNaviHeight(h && *h > 0 ? *h : 150);
    if (settings->contains(QStringLiteral("TransStation")))
        m_transStation = settings->value(QStringLiteral("TransStation"));
    // A saved plan index that no longer fits the plan list is ignored, and no plan is selected.
    if (const auto plan = readInt("Plan"); plan && *plan >= 0 && *plan < PlanView->ComboPlan->count())
        PlanView->ComboPlan->setCurrentIndex(*plan);
    m_columns = settings->contains(QStringLiteral("ColumnCheck"))
        ? pointlist::ColumnsFromSetting(settings->value(QStringLiteral("ColumnCheck")))
        : pointlist::DefaultColumns;
}

void TFormMain::saveSettings()
{
    const auto settings = polvane::openSettings(programKey);
    settings->setValue(QStringLiteral("NaviHeight"), PlanView->NaviHeight());
    // The station is written only when it was read earlier or has been set since.
    if (m_transStation.isValid())
        settings->setValue(QStringLiteral("TransStation"), m_transStation);
    settings->setValue(QStringLiteral("Plan"), PlanView->ComboPlan->currentIndex());
    settings->setValue(QStringLiteral("ColumnCheck"), int(m_columns));
    // Written as 0 or 1 to the common settings, which readSettings reads back as an integer.
    polvane::openSettings()->setValue(QStringLiteral("AutoArchive"), int(ActionArchive->isChecked()));
}

void TFormMain::applyTints()
{
    const auto tint = [](QWidget *w, QPalette::ColorRole role, int blue) {
        QPalette p = w->palette();
        p.setColor(role, polvane::TintColor(p.color(role), 0, 0, blue));
        w->setPalette(p);
        // Plain widgets do not paint their Window role, so auto-fill is needed for the tint to
        // show.
        w->setAutoFillBackground(true);
    };
    tint(TabFilter, QPalette::Window, -8);
    tint(TabFind, QPalette::Window, -8);
    tint(PlanView->PanelSettingPlan, QPalette::Window, -8);
    tint(ListAccount, QPalette::Base, -8);
}

void TFormMain::showEvent(QShowEvent *event)
{
    polvane::ProgramMainWindow::showEvent(event);
    // Only the first show does the start-up work; later shows after hiding return here.
    if (m_shown)
        return;
    m_shown = true;
    if (!list_info.isEmpty()) {
        FormNote->setWindowTitle(windowTitle() + QStringLiteral(" - инфо"));
        FormNote->SetLines(list_info);
        list_info.clear();
        // Start-up notices are shown before the list is loaded, and only once, since list_info is
        // cleared.
        execDialog(FormNote);
    }
    // A store that never passed the structure check leaves f_start false, so nothing is loaded or
    // archived.
    if (f_start)
        LoadAccount(true);
    if (f_start && ActionArchive->isChecked())
        StartAutoArchive();
}

void TFormMain::closeEvent(QCloseEvent *event)
{
    // An unresolved modification keeps the window open.
    if (!CheckModified()) {
        event->ignore();
        return;
    }
    if (m_run == RunState::Running)
        polvane::ConfirmCloseDuringRun(m_hooks.ask, this,
                                       QStringLiteral("Выполнение заданий будет остановлено. Продолжить?"), event);
    else
        event->accept();
    if (event->isAccepted())
        aldaClosing();
}

void TFormMain::TimerStateTimer()
{
    // Runs every 500 ms: repaints both device frames, then advances Alda.
    Frame_433->PaintState();
    Frame_Gps->PaintState();
    aldaTick();
}

// ---------------------------------------------------------------- talking to the operator

int TFormMain::execDialog(QDialog *dialog)
{
    // The exec hook replaces modal dialogs, for example where no operator is present.
    if (m_hooks.exec)
        return m_hooks.exec(dialog);
    return dialog->exec();
}

std::optional<QString> TFormMain::askPassword(const QString &caption)
{
    if (m_hooks.password)
        return m_hooks.password(caption);
    bool ok = false;
    const QString text =
        QInputDialog::getText(this, caption, QStringLiteral("Ввод:"), QLineEdit::Password, QString(), &ok);
    // Cancel gives nullopt, so a cancelled prompt and an empty password can be told apart.
    if (!ok)
        return std::nullopt;
    return text;
}

QMessageBox::StandardButton TFormMain::ask(QMessageBox::Icon icon, const QString &caption, const QString &text,
                                           QMessageBox::StandardButtons buttons)
{
    return polvane::AskOperator(m_hooks.ask, this, icon, caption, text, buttons);
}

void TFormMain::message(const QString &caption, const QString &text)
{
    // With no message hook set, the message is dropped and nothing is shown.
    if (m_hooks.message)
        m_hooks.message(this, caption, text);
}

void TFormMain::ActionAboutExecute()
{
    // The about dialog is made on the stack for each call and shown through execDialog.
    TFormAbout about(Title(), this);
    execDialog(&about);
}

} // namespace registrar
