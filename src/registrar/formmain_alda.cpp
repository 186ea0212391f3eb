// The page "Alda" and the menu "Alda": the task boxes, the two run lists,
// the configuration run's actions, its pause files and the plan click.

#include "registrar/formmain.h"

#include "common/lists/rowlist.h"
#include "common/plan/ownposition.h"
#include "common/plan/planview.h"
#include "common/startup/startup.h"
#include "links/modem433/formradiomodem.h"
#include "links/gps/coord.h"
#include "links/gps/formgps.h"
#include "registrar/configrun/configdump.h"
#include "registrar/configrun/configrun.h"
#include "registrar/configrun/runlists.h"
#include "registrar/forms/formbreakersetting.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

namespace registrar {

namespace {

// Key under which FixRegPause records the paused plan or TP name and GetRegPause reads it back.
const QString ProgramKey = QStringLiteral("Registrar");

// Sunken panel label, used as the status line under each run list.
QLabel *statusLabel(const QString &name, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setObjectName(name);
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Sunken);
    return l;
}

} // namespace

// Builds the Alda tab from top to bottom. The task box holds check boxes with their value
// controls, the run panel holds the repeater and TP choice, and a vertical splitter holds the two
// run lists. It also places the index and attention labels in the top bar, creates the ConfigRun
// and binds its view callbacks to this window.
void TFormMain::buildAldaPage()
{
    auto *v = new QVBoxLayout(TabModem);
    v->setContentsMargins(2, 2, 2, 2);
    v->setSpacing(2);

    PanelTask = new QGroupBox(TabModem);
    PanelTask->setObjectName(QStringLiteral("PanelTask"));
    auto *grid = new QGridLayout(PanelTask);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setVerticalSpacing(1);
    // Check boxes go in column 0 of the given grid row; combos go in column 1 of the same row with
    // item 0 selected.
    const auto check = [&](const char *name, const QString &caption, int row) {
        auto *c = new QCheckBox(caption, PanelTask);
        c->setObjectName(QLatin1String(name));
        grid->addWidget(c, row, 0);
        return c;
    };
    const auto combo = [&](const char *name, const QStringList &items, int row) {
        auto *c = new QComboBox(PanelTask);
        c->setObjectName(QLatin1String(name));
        c->addItems(items);
        c->setCurrentIndex(0);
        grid->addWidget(c, row, 1);
        return c;
    };
    CheckGroup = check("CheckGroup", QStringLiteral("Запись группы-адреса"), 0);
    CheckGroup->setChecked(true);
    CheckTime = check("CheckTime", QStringLiteral("Синхронизация времени"), 1);
    ComboSummer = combo("ComboSummer", {QStringLiteral("без автоп."), QStringLiteral("с автоп.")}, 1);
    CheckPult = check("CheckPult", QStringLiteral("Запись номеров пультов"), 2);
    CheckLimit = check("CheckLimit", QStringLiteral("Запись лимитов мощности"), 3);
    CheckChannel = check("CheckChannel", QStringLiteral("Изменение радиоканала"), 4);
    SpinTask = new QSpinBox(PanelTask);
    SpinTask->setObjectName(QStringLiteral("SpinTask"));
    SpinTask->setRange(1, 8);
    grid->addWidget(SpinTask, 4, 1);
    CheckBreakerSetting = check("CheckBreakerSetting", QStringLiteral("Опции отключения нагр."), 5);
    ButtonBreakerSetting = new QPushButton(QStringLiteral("настройка"), PanelTask);
    ButtonBreakerSetting->setObjectName(QStringLiteral("ButtonBreakerSetting"));
    grid->addWidget(ButtonBreakerSetting, 5, 1);
    CheckPeriodProfile = check("CheckPeriodProfile", QStringLiteral("Период интегр. проф. нагр."), 6);
    // Thirteen periods, index 0 meaning off. TaskOptions stores the index, not minutes.
    ComboPeriodProfile = combo("ComboPeriodProfile",
                               {QStringLiteral("откл."), QStringLiteral("1 мин"), QStringLiteral("2 мин"),
                                QStringLiteral("3 мин"), QStringLiteral("4 мин"), QStringLiteral("5 мин"),
                                QStringLiteral("6 мин"), QStringLiteral("10 мин"), QStringLiteral("12 мин"),
                                QStringLiteral("15 мин"), QStringLiteral("20 мин"), QStringLiteral("30 мин"),
                                QStringLiteral("60 мин")},
                               6);
    // Index 11 selects "30 мин" (0 off, 1–6 one to six minutes, 7 ten, 8 twelve, 9 fifteen, 10
    // twenty, 11 thirty).
    ComboPeriodProfile->setCurrentIndex(11);
    CheckModeBack = check("CheckModeBack", QStringLiteral("Реж. изм. обр. акт. энергии"), 7);
    ComboModeBack = combo("ComboModeBack", {QStringLiteral("разд."), QStringLiteral("модуль")}, 7);
    v->addWidget(PanelTask);

    PanelRun = new QWidget(TabModem);
    PanelRun->setObjectName(QStringLiteral("PanelRun"));
    auto *lower = new QGridLayout(PanelRun);
    lower->setContentsMargins(4, 0, 4, 0);
    CheckRepeator = new QCheckBox(QStringLiteral("Номер фиксированного репитора"), PanelRun);
    CheckRepeator->setObjectName(QStringLiteral("CheckRepeator"));
    SpinRepeator = new QSpinBox(PanelRun);
    SpinRepeator->setObjectName(QStringLiteral("SpinRepeator"));
    SpinRepeator->setRange(1, 16777215);
    CheckTransStation = new QCheckBox(QStringLiteral("По ТП:"), PanelRun);
    CheckTransStation->setObjectName(QStringLiteral("CheckTransStation"));
    ComboTransStation = new QComboBox(PanelRun);
    ComboTransStation->setObjectName(QStringLiteral("ComboTransStation"));
    lower->addWidget(CheckRepeator, 0, 0);
    lower->addWidget(SpinRepeator, 0, 1);
    lower->addWidget(CheckTransStation, 1, 0);
    lower->addWidget(ComboTransStation, 1, 1);
    v->addWidget(PanelRun);

    auto *split = new QSplitter(Qt::Vertical, TabModem);
    // Each run list sits in its own box with the list stretched and its status label below it. The
    // label pointer is written back through status so StatusModem_0 and StatusModem are set when
    // the lambda returns.
    const auto runList = [&](const char *name, QLabel **status, const char *statusName) {
        auto *box = new QWidget(split);
        auto *bv = new QVBoxLayout(box);
        bv->setContentsMargins(0, 0, 0, 0);
        bv->setSpacing(1);
        auto *list = new polvane::RowList(box);
        list->setObjectName(QLatin1String(name));
        RunLists::SetColumns(list);
        *status = statusLabel(QLatin1String(statusName), box);
        bv->addWidget(list, 1);
        bv->addWidget(*status);
        split->addWidget(box);
        return list;
    };
    ListModem_0 = runList("ListModem_0", &StatusModem_0, "StatusModem_0");
    ListModem = runList("ListModem", &StatusModem, "StatusModem");
    v->addWidget(split, 1);

    // If PanelCtrl's layout is not a QHBoxLayout, the two labels stay children of PanelCtrl but
    // are not placed in any layout.
    auto *top = qobject_cast<QHBoxLayout *>(PanelCtrl->layout());
    PanelIndex = new QLabel(PanelCtrl);
    PanelIndex->setObjectName(QStringLiteral("PanelIndex"));
    PanelIndex->setToolTip(QStringLiteral("Индекс ретрансляции"));
    PanelIndex->setFrameShape(QFrame::Panel);
    PanelIndex->setFrameShadow(QFrame::Sunken);
    PanelIndex->setMinimumWidth(30);
    PanelIndex->setAlignment(Qt::AlignCenter);
    PanelAttention = new QLabel(PanelCtrl);
    PanelAttention->setObjectName(QStringLiteral("PanelAttention"));
    PanelAttention->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold;"));
    PanelAttention->hide();
    if (top) {
        // The labels follow the gauge. If the gauge is not in the layout, indexOf gives -1, so at
        // is 0 and they go first.
        const int at = top->indexOf(GaugeRadioDdm) + 1;
        top->insertWidget(at, PanelIndex);
        top->insertWidget(at + 1, PanelAttention);
    }
    showRunLists();

    FormBreakerSetting = new TFormBreakerSetting(this);
    TimerListen = new QTimer(this);
    // The one-second tick is started and stopped by view.gauge and only reaches the run while it
    // is listening.
    TimerListen->setInterval(1000);
    connect(TimerListen, &QTimer::timeout, this, [this] {
        if (Run->Listening())
            Run->OnListenTick();
    });
    connect(ButtonBreakerSetting, &QPushButton::clicked, this, [this] { execDialog(FormBreakerSetting); });
    connect(CheckTransStation, &QCheckBox::toggled, this, [this] { UpdateActions(); });
    // The TP list is rebuilt from ComboTp when the Alda tab is opened, and only while idle, so a
    // running or paused run keeps its station list.
    connect(PageLeft, &QTabWidget::currentChanged, this, [this] {
        if (PageLeft->currentWidget() == TabModem && m_run == RunState::Idle)
            fillTransStations();
    });
    connect(PlanView, &polvane::plan::TPlanView::PlanClicked, this, &TFormMain::PlanClick);
    PageLeft->setTabEnabled(PageLeft->indexOf(TabModem), true);

    // Run is created after the widgets because the view callbacks below touch them.
    Run = std::make_unique<ConfigRun>();
    ConfigRun::View view;
    view.listsChanged = [this] { showRunLists(); };
    view.rowsMoved = [this](const ConfigRun::MovedRows &moved) {
        // A temporary RunLists over the same two lists and labels moves the rows the run reports.
        RunLists(ListModem_0, StatusModem_0, ListModem, StatusModem).Move(*Run, moved);
    };
    view.marksChanged = [this] { PlanView->ColorShape(); };
    // Indexes outside the plan's point list are ignored.
    view.viewPoint = [this](int index) {
        if (index >= 0 && index < PlanView->abouts().size())
            PlanView->ViewPoint(PlanView->abouts()[index].account_id);
    };
    view.showIndex = [this](const QString &text) { PanelIndex->setText(text); };
    view.gauge = [this](int value, bool visible) {
        // The gauge maximum is set on every call. Showing the gauge starts the listen timer and
        // hiding it stops it.
        GaugeRadioDdm->setMaximum(ConfigRun::ListenTicks);
        GaugeRadioDdm->setValue(value);
        GaugeRadioDdm->setVisible(visible);
        if (visible)
            TimerListen->start();
        else
            TimerListen->stop();
    };
    view.message = [this](QMessageBox::Icon icon, const QString &caption, const QString &text) {
        // Information messages go to the info hook when one is set; every other message, and
        // information with no hook, goes through message().
        if (icon == QMessageBox::Information && m_hooks.info)
            m_hooks.info(this, caption, text);
        else
            message(caption, text);
    };
    view.stateChanged = [this](ConfigRun::State s) {
        const bool idle = s == ConfigRun::State::Idle;
        // The task and run panels can be edited only while idle. The plan combo is locked only
        // while running, so it is enabled when paused.
        PanelTask->setEnabled(idle);
        PanelRun->setEnabled(idle);
        PlanView->ComboPlan->setEnabled(s != ConfigRun::State::Running);
        SetRunState(s == ConfigRun::State::Running ? RunState::Running
                    : s == ConfigRun::State::Paused ? RunState::Paused
                                                    : RunState::Idle);
    };
    view.pauseAsked = [this] { ActionPauseExecute(); };
    Run->SetView(view);
    // The run gets the address of the plan's own point list, so it works on the same points the
    // plan shows, and marksChanged repaints them.
    Run->SetMarks(&PlanView->abouts());

    connect(ActionGroupAddress, &QAction::triggered, this, &TFormMain::ActionGroupAddressExecute);
    connect(ActionPause, &QAction::triggered, this, &TFormMain::ActionPauseExecute);
    connect(ActionContinue, &QAction::triggered, this, &TFormMain::ActionContinueExecute);
    connect(ActionStop, &QAction::triggered, this, &TFormMain::ActionStopExecute);
    connect(ActionIndex, &QAction::triggered, this, &TFormMain::ActionIndexExecute);
    connect(ActionPlace, &QAction::triggered, this, &TFormMain::ActionPlaceExecute);
}

// Attaches the radio modem's link engine when that form exists. A default own-position source is
// installed only if none is set, so an existing source is kept.
void TFormMain::bindAldaLink()
{
    if (FormRadioModem)
        SetAldaLink(&FormRadioModem->engine());
    if (!OwnPositionSource) {
        OwnPositionSource = [this]() -> std::optional<QPoint> {
            // No position without a GPS form, a correct GPS fix or a loaded plan.
            if (!FormGps || !FormGps->Correct() || !PlanView->HasPlan())
                return std::nullopt;
            // Every plan point and every bearing supplies its pixel place and its coordinates as a
            // reference for EstimateOwnPosition, together with the current GPS reading.
            QVector<polvane::plan::PlanReference> refs;
            for (const auto &a : PlanView->abouts())
                refs.append({QPoint(a.x, a.y), a.x_coord, a.y_coord});
            for (const auto &b : std::as_const(bearings))
                refs.append({QPoint(b.x, b.y), b.x_coord, b.y_coord});
            return polvane::plan::EstimateOwnPosition(refs, polvane::StringToCoord(FormGps->Sx(), true),
                                                      polvane::StringToCoord(FormGps->Sy(), false));
        };
    }
}

// The run gets the link, and the run is registered as the link's client. A null link is passed on
// to the run, but no client is set.
void TFormMain::SetAldaLink(polvane::modem433::LinkEngine *link)
{
    m_aldaLink = link;
    Run->SetLink(link);
    if (link)
        link->setClient(Run.get());
}

// ---------------------------------------------------------------- boxes

ConfigOptions TFormMain::TaskOptions() const
{
    // Takes a snapshot of every task and run box. Combos are stored as indexes and the station as
    // text; SetTaskOptions writes the same fields back.
    ConfigOptions o;
    o.group = CheckGroup->isChecked();
    o.time = CheckTime->isChecked();
    o.summer = ComboSummer->currentIndex();
    o.pult = CheckPult->isChecked();
    o.limit = CheckLimit->isChecked();
    o.channel = CheckChannel->isChecked();
    o.channelSpin = SpinTask->value();
    o.breaker = CheckBreakerSetting->isChecked();
    o.breakerMask = FormBreakerSetting->Mask();
    o.period = CheckPeriodProfile->isChecked();
    o.periodIndex = ComboPeriodProfile->currentIndex();
    o.modeBack = CheckModeBack->isChecked();
    o.modeBackIndex = ComboModeBack->currentIndex();
    o.repeater = CheckRepeator->isChecked();
    o.repeaterNumber = SpinRepeator->value();
    o.byStation = CheckTransStation->isChecked();
    o.station = ComboTransStation->currentText();
    return o;
}

void TFormMain::SetTaskOptions(const ConfigOptions &o)
{
    CheckGroup->setChecked(o.group);
    CheckTime->setChecked(o.time);
    ComboSummer->setCurrentIndex(o.summer);
    CheckPult->setChecked(o.pult);
    CheckLimit->setChecked(o.limit);
    CheckChannel->setChecked(o.channel);
    SpinTask->setValue(o.channelSpin);
    CheckBreakerSetting->setChecked(o.breaker);
    FormBreakerSetting->SetMask(o.breakerMask);
    CheckPeriodProfile->setChecked(o.period);
    ComboPeriodProfile->setCurrentIndex(o.periodIndex);
    CheckModeBack->setChecked(o.modeBack);
    ComboModeBack->setCurrentIndex(o.modeBackIndex);
    CheckRepeator->setChecked(o.repeater);
    SpinRepeator->setValue(o.repeaterNumber);
    CheckTransStation->setChecked(o.byStation);
    // The station list is rebuilt first. If the saved station is no longer among the TPs, it is
    // appended so it can still be selected; for example, with three stations listed and the saved
    // one missing, it becomes item 3.
    if (o.byStation) {
        fillTransStations();
        int i = ComboTransStation->findText(o.station);
        if (i < 0) {
            ComboTransStation->addItem(o.station);
            i = ComboTransStation->count() - 1;
        }
        ComboTransStation->setCurrentIndex(i);
    }
}

// Rebuilds the TP choice from ComboTp, skipping "для всех" and empty entries. The previous
// selection is kept if its text is still present; otherwise the combo keeps the first item it was
// given.
void TFormMain::fillTransStations()
{
    const QString current = ComboTransStation->currentText();
    ComboTransStation->clear();
    for (int i = 0; i < ComboTp->count(); ++i) {
        const QString t = ComboTp->itemText(i);
        if (t != QStringLiteral("для всех") && !t.isEmpty())
            ComboTransStation->addItem(t);
    }
    const int i = ComboTransStation->findText(current);
    if (i >= 0)
        ComboTransStation->setCurrentIndex(i);
}

void TFormMain::showRunLists()
{
    // A temporary RunLists fills both lists and their status labels from the run.
    RunLists(ListModem_0, StatusModem_0, ListModem, StatusModem).Fill(Run.get());
}

// ---------------------------------------------------------------- enabling and the own position

void TFormMain::updateAldaActions()
{
    if (!Run)
        return;
    // refine can only narrow: an action that is already disabled stays disabled whatever the extra
    // condition is.
    const auto refine = [](QAction *a, bool extra) { a->setEnabled(a->isEnabled() && extra); };
    refine(ActionGroupAddress, m_aldaLink && m_aldaLink->Correct()
                                   && (PlanView->HasPlan() || CheckTransStation->isChecked()));
    refine(ActionIndex, !Run->options().byStation);
    // Setting the position by hand is offered only in plan mode, only when no estimated position
    // is available, and only when no plan click is already awaited.
    refine(ActionPlace, !Run->options().byStation && !m_gpsPosition && !Run->f_point);
}

void TFormMain::aldaTick()
{
    if (!Run)
        return;
    // m_gpsPosition records each tick whether a position could be estimated. The run's coordinates
    // and the plan marker change only when a plan is loaded.
    const auto p = OwnPositionSource ? OwnPositionSource() : std::nullopt;
    m_gpsPosition = p.has_value();
    if (p && PlanView->HasPlan()) {
        Run->cx = p->x();
        Run->cy = p->y();
        PlanView->SetOwnPosition(*p);
    }
    if (Run->f_point) {
        // When the run itself raised f_point, the panel starts with empty text and the message in
        // the tooltip, so the first swap below shows it.
        if (PanelAttention->isHidden()) {
            PanelAttention->setText(QString());
            PanelAttention->setToolTip(QStringLiteral("Не удалось определить координаты. Укажите Ваше положение на карте."));
            PanelAttention->show();
            m_attentionTicks = 0;
        }
        // Three blinks, then lit.
        if (m_attentionTicks < 6 || PanelAttention->text().isEmpty()) {
            const QString text = PanelAttention->text();
            PanelAttention->setText(PanelAttention->toolTip());
            PanelAttention->setToolTip(text);
        }
        ++m_attentionTicks;
    } else {
        PanelAttention->hide();
    }
    // Refreshes the actions, since the place action depends on m_gpsPosition just updated.
    UpdateActions();
}

void TFormMain::askOwnPosition()
{
    // While f_point is set, the next plan click is taken as the own position; see PlanClick.
    Run->f_point = true;
    m_attentionTicks = 0;
    PanelAttention->setText(QStringLiteral("Не удалось определить координаты. Укажите Ваше положение на карте."));
    PanelAttention->setToolTip(QString());
    PanelAttention->show();
    UpdateActions();
}

void TFormMain::PlanClick(Qt::MouseButton button, const QPoint &pixel)
{
    // Clicks matter only while a position is awaited.
    if (!Run || !Run->f_point)
        return;
    Run->f_point = false;
    PanelAttention->hide();
    // Any button ends the waiting, but only the left button sets a position; any other button
    // cancels it.
    if (button != Qt::LeftButton) {
        UpdateActions();
        return;
    }
    Run->cx = pixel.x();
    Run->cy = pixel.y();
    PlanView->SetOwnPosition(pixel);
    PlanView->ViewShapeAuto(true);
    // A paused run continues and an idle run starts. While running, only the position changes.
    if (m_run == RunState::Paused)
        doContinue();
    else if (m_run == RunState::Idle)
        startRun();
    UpdateActions();
}

// ---------------------------------------------------------------- actions

void TFormMain::ActionGroupAddressExecute()
{
    // With remote number writing on, the run goes ahead only after the user confirms with Ok.
    if (CheckPult->isChecked()
        && ask(QMessageBox::Warning, QStringLiteral("Запись номеров пультов"),
               QStringLiteral("При выполнении задания размыкатели перейдут в состояние включено. Продолжить?"),
               QMessageBox::Ok | QMessageBox::Cancel)
               != QMessageBox::Ok)
        return;
    // TP mode needs no own position.
    if (CheckTransStation->isChecked()) {
        startRun();
        return;
    }
    if (const auto p = OwnPositionSource ? OwnPositionSource() : std::nullopt) {
        Run->cx = p->x();
        Run->cy = p->y();
        PlanView->SetOwnPosition(*p);
        PlanView->ViewShapeAuto(true);
        startRun();
        return;
    }
    // With no position, the user is asked to click the plan, and PlanClick starts the run after
    // that click.
    askOwnPosition();
}

void TFormMain::startRun()
{
    const ConfigOptions o = TaskOptions();
    // TP mode with no station selected is refused before the run is asked to start.
    if (o.byStation && o.station.isEmpty()) {
        message(QStringLiteral("Ошибка"), QStringLiteral("Не выбрана ТП."));
        return;
    }
    const bool ok = o.byStation ? Run->StartCheckTp(o) : Run->StartCheck(o, PlanView->plan_id());
    // The run's notices are appended only when the start succeeded.
    if (ok && !Run->notices.isEmpty())
        list_info << Run->notices;
}

void TFormMain::ActionPauseExecute()
{
    if (!Run || Run->state() != ConfigRun::State::Running)
        return;
    Run->Pause();
    configdump::PauseState s;
    for (const auto &a : PlanView->abouts())
        s.marks.append({a.point_id, a.state});
    s.done = Run->done;
    s.todo = Run->todo;
    s.options = Run->options();
    const QString folder = configdump::Folder();
    QString error;
    if (folder.isEmpty() || !configdump::Write(folder, s, &error)) {
        message(QStringLiteral("Ошибка"),
                QStringLiteral("Не удалось сохранить состояние выполнения заданий: %1")
                    .arg(folder.isEmpty() ? QStringLiteral("нет папки для файлов") : error));
        return;
    }
    polvane::FixRegPause(s.options.byStation ? s.options.station : PlanView->ComboPlan->currentText(), ProgramKey);
}

void TFormMain::ActionContinueExecute()
{
    // In plan mode a position is required first. Without one, the user is asked to click the plan,
    // and PlanClick calls doContinue because the run is paused.
    if (!CheckTransStation->isChecked()) {
        if (const auto p = OwnPositionSource ? OwnPositionSource() : std::nullopt) {
            Run->cx = p->x();
            Run->cy = p->y();
        } else {
            askOwnPosition();
            return;
        }
    }
    doContinue();
}

void TFormMain::doContinue()
{
    configdump::PauseState s;
    QString error;
    const QString folder = configdump::Folder();
    // If the dump cannot be read, nothing is restored and the pause record stays.
    if (folder.isEmpty() || !configdump::Read(folder, &s, &error)) {
        message(QStringLiteral("Ошибка"), QStringLiteral("Ошибка загрузки данных.") +
                                              (error.isEmpty() ? QString() : QStringLiteral("\n") + error));
        return;
    }
    SetTaskOptions(s.options);
    QHash<int, int> states;
    for (const auto &m : std::as_const(s.marks))
        states.insert(m.point_id, m.state);
    // States are matched by point_id; points missing from the dump keep their current state.
    for (auto &a : PlanView->abouts())
        a.state = states.value(a.point_id, a.state);
    PlanView->ColorShape();
    polvane::FixRegPause(QString(), ProgramKey);
    Run->DoContinue(s.options, s.todo, s.done);
}

void TFormMain::ActionStopExecute()
{
    // Stopping also drops any pending plan click. The idle state and the plan combo are set here
    // directly.
    Run->f_point = false;
    PanelAttention->hide();
    Run->Stop();
    polvane::FixRegPause(QString(), ProgramKey);
    PlanView->ComboPlan->setEnabled(true);
    SetRunState(RunState::Idle);
}

void TFormMain::ActionIndexExecute()
{
    Run->RaiseIndex();
}

void TFormMain::ActionPlaceExecute()
{
    askOwnPosition();
}

// Restores a pause recorded under ProgramKey; an empty name means there is none. A readable dump
// restores the boxes. Otherwise TP mode is chosen when the name is among the TPs but not among the
// plans.
void TFormMain::restoreAldaPause()
{
    const QString name = polvane::GetRegPause(ProgramKey);
    if (name.isEmpty())
        return;
    configdump::PauseState s;
    const QString folder = configdump::Folder();
    // Damaged files are reported at "Продолжить "; the boxes come back now.
    if (!folder.isEmpty() && configdump::Read(folder, &s, nullptr))
        SetTaskOptions(s.options);
    else
        CheckTransStation->setChecked(ComboTp->findText(name) >= 0 && PlanView->ComboPlan->findText(name) < 0);
    if (CheckTransStation->isChecked()) {
        fillTransStations();
        const int i = ComboTransStation->findText(name);
        // If the recorded station is not found, nothing is locked and the state is left unchanged.
        if (i < 0)
            return;
        ComboTransStation->setCurrentIndex(i);
    } else {
        const int i = PlanView->ComboPlan->findText(name);
        if (i < 0)
            return;
        PlanView->ComboPlan->setCurrentIndex(i);
        // Loads the chosen plan, so its points are present for doContinue to re-mark.
        LoadPlanFromDb();
    }
    // The boxes are locked and the state set to paused, as they were when the run was paused.
    PanelTask->setEnabled(false);
    PanelRun->setEnabled(false);
    SetRunState(RunState::Paused);
}

// Only a running run is stopped; a paused run is left alone, so its pause record remains.
void TFormMain::aldaClosing()
{
    // What the link acknowledged is recorded; the run ends.
    if (Run && Run->state() == ConfigRun::State::Running)
        Run->Stop();
}

} // namespace registrar
