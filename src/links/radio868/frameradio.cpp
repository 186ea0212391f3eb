/*
 * Builds the 868 MHz radio panel: a port bar, an information row, address spin boxes and
 * collapsible sections for the modem number, routes, attaching devices, local and remote search,
 * the beacon, listening, telemetry and statistics, all driven by actions. The widgets mirror the
 * engine's state. toModel copies widget values into the engine's controls, each action asks the
 * engine to execute, and Refresh copies the controls, lists, gauges and action states back.
 * Refresh works under m_refreshing, so the widgets' change signals do not echo the values back.
 * Spin box values are also saved to user settings and restored by Init. TFormF868 is a plain
 * window holding one panel, initialised at once.
 */
#include "links/radio868/frameradio.h"

#include "common/lists/exportlist.h"
#include "common/lists/reportlist.h"
#include "platform/serialports.h"

#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <QToolBar>

namespace polvane::radio868 {

namespace {

ReportList *reportList(QWidget *parent, const QString &name, const QVector<ReportColumn> &columns, bool headers = true)
{
    auto *list = new ReportList(parent);
    list->setObjectName(name);
    list->SetColumns(columns);
    // Every list is read-only; headers are hidden for name-value lists such as the statistics.
    list->setHeaderHidden(!headers);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setMinimumHeight(90);
    return list;
}

QProgressBar *gauge(QWidget *parent, const QString &name)
{
    auto *g = new QProgressBar(parent);
    g->setObjectName(name);
    g->setValue(0);
    // The bar stays hidden until Refresh shows it from the engine's gauge.
    g->setVisible(false);
    return g;
}

QPushButton *button(QWidget *parent, QAction *action)
{
    auto *b = new QPushButton(action->text(), parent);
    // The name drops the action's first six characters, so "ActionConnect" gives "BtnConnect".
    b->setObjectName(QStringLiteral("Btn") + action->objectName().mid(6));
    QObject::connect(b, &QPushButton::clicked, action, &QAction::trigger);
    // The button follows the action's enabled state, which Refresh sets from the engine.
    QObject::connect(action, &QAction::changed, b, [b, action] { b->setEnabled(action->isEnabled()); });
    b->setEnabled(action->isEnabled());
    return b;
}

} // namespace

std::unique_ptr<QSettings> openRadioSettings()
{
    // Each call opens a fresh QSettings on the same user-scope store.
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tarnwick"),
                                       QStringLiteral("Radio"));
}

TFrameRadio::TFrameRadio(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FrameRadio"));
    // Any change in the engine's model redraws the whole panel.
    connect(&m_driver, &PanelDriver::modelChanged, this, &TFrameRadio::Refresh);
    connect(&m_driver, &PanelDriver::errorMessage, this, [this](const QString &caption, const QString &text) {
        // the hidden panel of a session reports to its protocol only
        if (isVisible())
            QTimer::singleShot(0, this, [this, caption, text] { QMessageBox::critical(this, caption, text); });
    });

    // The actions are made before the layout because the buttons below look them up through
    // action().
    makeAction(PanelAction::Connect, QStringLiteral("ActionConnect"), QStringLiteral("Установить связь"));
    makeAction(PanelAction::Disconnect, QStringLiteral("ActionDisconnect"), QStringLiteral("Разорвать связь"));
    makeAction(PanelAction::Level, QStringLiteral("ActionLevel"), QStringLiteral("Уровень принятого сигнала"));
    makeAction(PanelAction::WriteNumber, QStringLiteral("ActionWriteNumber"), QStringLiteral("Записать"));
    makeAction(PanelAction::MakeRoute, QStringLiteral("ActionMakeRoute"), QStringLiteral("Создать"));
    makeAction(PanelAction::AddUnit, QStringLiteral("ActionAddUnit"), QStringLiteral("Присоединить"));
    makeAction(PanelAction::Find, QStringLiteral("ActionFind"), QStringLiteral("Начать"));
    makeAction(PanelAction::FindRemote, QStringLiteral("ActionFindRemote"), QStringLiteral("Начать"));
    makeAction(PanelAction::ReadRemote, QStringLiteral("ActionReadRemote"), QStringLiteral("Прочитать"));
    makeAction(PanelAction::StartTelemetry, QStringLiteral("ActionStartTelemetry"), QStringLiteral("Запустить"));
    makeAction(PanelAction::GetTelemetry, QStringLiteral("ActionGetTelemetry"), QStringLiteral("Прочитать"));
    makeAction(PanelAction::RadioCheck, QStringLiteral("ActionRadioCheck"), QStringLiteral("Начать"));
    makeAction(PanelAction::ResetStatistic, QStringLiteral("ActionResetStatistic"), QStringLiteral("Сброс"));
    makeAction(PanelAction::ListenClear, QStringLiteral("ActionListenClear"), QStringLiteral("Очистить"));
    makeAction(PanelAction::ListenFilter, QStringLiteral("ActionListenFilter"), QStringLiteral("Фильтровать"));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(2, 2, 2, 2);
    // connection bar
    auto *bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("Com-порт:"), this));
    ComboPort = new QComboBox(this);
    ComboPort->setObjectName(QStringLiteral("ComboPort"));
    ComboPort->setEditable(false);
    bar->addWidget(ComboPort, 1);
    for (PanelAction a : {PanelAction::Connect, PanelAction::Disconnect, PanelAction::Level})
        bar->addWidget(button(this, action(a)));
    outer->addLayout(bar);

    // A single row, created on the first Refresh and rewritten in place afterwards.
    ListInfo = reportList(this, QStringLiteral("ListInfo"),
                          {{QStringLiteral("Номер"), SortNone, 90}, {QStringLiteral("Тип"), SortNone, 90},
                           {QStringLiteral("Версия"), SortNone, 90}, {QStringLiteral("RSSI,%"), SortNone, 60},
                           {QStringLiteral("LQI"), SortNone, -1}, {QStringLiteral("Чип"), SortNone, 120}});
    ListInfo->setMinimumHeight(44);
    ListInfo->setMaximumHeight(50);
    outer->addWidget(ListInfo);

    auto *address = new QGridLayout;
    // Each box writes its PanelControls field and is saved under its hint; labels fill row 0 and
    // boxes row 1.
    const std::pair<QString, QSpinBox *> boxes[] = {
        {QStringLiteral("Сегмент RF-сети:"), spin("SpinSegment", "Segment", 1, 50, 1, &PanelControls::segment)},
        {QStringLiteral("RF-канал:"), spin("SpinChannel", "Channel", 1, 5, 1, &PanelControls::channel)},
        {QStringLiteral("Маршрут:"), spin("SpinRoute", "Route", 1, 255, 1, &PanelControls::route)},
        {QStringLiteral("Индекс ретр.:"), spin("SpinIndex", "Index", 0, 15, 0, &PanelControls::index)},
        {QStringLiteral("Номер цели:"), spin64("SpinDestination", "Destination", &PanelControls::destination)},
    };
    int col = 0;
    for (const auto &[label, box] : boxes) {
        address->addWidget(new QLabel(label, this), 0, col);
        address->addWidget(box, 1, col++);
    }
    outer->addLayout(address);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto *inner = new QWidget(scroll);
    auto *panels = new QVBoxLayout(inner);
    scroll->setWidget(inner);
    outer->addWidget(scroll, 1);

    // write the modem number
    {
        auto *w = new QWidget(inner);
        auto *l = new QHBoxLayout(w);
        l->addWidget(new QLabel(QStringLiteral("Номер:"), w));
        EditNumber = new QLineEdit(w);
        EditNumber->setObjectName(QStringLiteral("EditNumber"));
        EditNumber->setMaxLength(6);
        // Up to six digits and nothing else; empty text also passes.
        EditNumber->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), EditNumber));
        // Every edit goes straight to the engine's controls, unless Refresh is running.
        connect(EditNumber, &QLineEdit::textChanged, this, [this] { toModel(); });
        l->addWidget(EditNumber);
        l->addWidget(button(w, action(PanelAction::WriteNumber)));
        PanelWriteNumber = panel(panels, QStringLiteral("Записать номер модема"), w);
        // Starts hidden; Refresh shows it only when the engine's writeNumberShown is set.
        PanelWriteNumber->setVisible(false);
    }
    // route
    {
        auto *w = new QWidget(inner);
        auto *l = new QVBoxLayout(w);
        l->addWidget(new QLabel(QStringLiteral("Номера устройств (цель в последней строке, номер модема в первой):"), w));
        MemoRoute = new QPlainTextEdit(w);
        MemoRoute->setObjectName(QStringLiteral("MemoRoute"));
        MemoRoute->setMaximumHeight(90);
        connect(MemoRoute, &QPlainTextEdit::textChanged, this, [this] { toModel(); });
        l->addWidget(MemoRoute);
        auto *row = new QHBoxLayout;
        row->addWidget(button(w, action(PanelAction::MakeRoute)));
        LabelRoute = new QLabel(QStringLiteral("Маршрут создан"), w);
        LabelRoute->setObjectName(QStringLiteral("LabelRoute"));
        LabelRoute->setStyleSheet(QStringLiteral("color: navy; font-weight: bold"));
        // Refresh shows this label when the engine's labelRoute is set, and LabelAddUnit below
        // follows labelAddUnit.
        LabelRoute->setVisible(false);
        row->addWidget(LabelRoute);
        row->addStretch();
        l->addLayout(row);
        panel(panels, QStringLiteral("Создать маршрут"), w);
    }
    // attach a device
    {
        auto *w = new QWidget(inner);
        auto *l = new QGridLayout(w);
        ComboAddUnit = new QComboBox(w);
        ComboAddUnit->setObjectName(QStringLiteral("ComboAddUnit"));
        ComboAddUnit->addItems({QStringLiteral("по каналу АСКУЭ"), QStringLiteral("по служебному каналу")});
        // The index, 0 or 1, goes to controls.addUnit.
        connect(ComboAddUnit, &QComboBox::currentIndexChanged, this, [this] { toModel(); });
        l->addWidget(ComboAddUnit, 0, 0, 1, 2);
        l->addWidget(new QLabel(QStringLiteral("Подключаемое устройство:"), w), 1, 0);
        l->addWidget(spin64("SpinToSegment", "ToSegment", &PanelControls::toSegment), 1, 1);
        l->addWidget(button(w, action(PanelAction::AddUnit)), 2, 0);
        LabelAddUnit = new QLabel(QStringLiteral("Устройство присоединено"), w);
        LabelAddUnit->setObjectName(QStringLiteral("LabelAddUnit"));
        LabelAddUnit->setStyleSheet(QStringLiteral("color: navy; font-weight: bold"));
        LabelAddUnit->setVisible(false);
        l->addWidget(LabelAddUnit, 2, 1);
        panel(panels, QStringLiteral("Присоединить устройство к сегменту RF-сети"), w);
    }
    auto *exportFind = new QAction(QStringLiteral("В Excel"), this);
    exportFind->setObjectName(QStringLiteral("ActionFindExcel"));
    auto *exportRemote = new QAction(QStringLiteral("В Excel"), this);
    exportRemote->setObjectName(QStringLiteral("ActionFindRemoteExcel"));
    auto *exportListen = new QAction(QStringLiteral("В Excel"), this);
    exportListen->setObjectName(QStringLiteral("ActionListenExcel"));
    auto *exportTelemetry = new QAction(QStringLiteral("В Excel"), this);
    exportTelemetry->setObjectName(QStringLiteral("ActionTelemetryExcel"));
    // Export is offered only when CanExport() allows it, and this is checked once, here.
    for (QAction *a : {exportFind, exportRemote, exportListen, exportTelemetry})
        a->setEnabled(CanExport());
    // search
    {
        auto *w = new QWidget(inner);
        auto *l = new QGridLayout(w);
        ListFind = reportList(w, QStringLiteral("ListFind"),
                              {{QStringLiteral("Счетчик"), 2}, {QStringLiteral("Сегмент"), 2},
                               {QStringLiteral("Канал"), 2}, {QStringLiteral("Версия"), 2}});
        l->addWidget(ListFind, 0, 0, 1, 4);
        l->addWidget(new QLabel(QStringLiteral("Время поиска, сек.:"), w), 1, 0);
        l->addWidget(spin("SpinFind", "TimeFind", 1, 1309, 20, &PanelControls::find), 1, 1);
        l->addWidget(button(w, action(PanelAction::Find)), 1, 2);
        l->addWidget(button(w, exportFind), 1, 3);
        // Each key of m_gauges is the value Refresh passes to the engine's gauge(); the bar
        // follows that entry.
        m_gauges[12] = gauge(w, QStringLiteral("GaugeFind"));
        l->addWidget(m_gauges[12], 2, 0, 1, 4);
        connect(exportFind, &QAction::triggered, this, [this] { exportList(ListFind); });
        connect(ListFind, &QTreeWidget::itemDoubleClicked, this, [this] {
            // Only a single selected row counts; its index goes to the engine, with false marking
            // the local search list.
            if (ListFind->selectedItems().size() == 1)
                engine().FindRowChosen(false, ListFind->indexOfTopLevelItem(ListFind->selectedItems().first()));
        });
        panel(panels, QStringLiteral("Радиопоиск"), w);
    }
    // remote search
    {
        auto *w = new QWidget(inner);
        auto *l = new QGridLayout(w);
        ListFindRemote = reportList(w, QStringLiteral("ListFindRemote"),
                                    {{QStringLiteral("Счетчик"), 2}, {QStringLiteral("Сегмент"), 2},
                                     {QStringLiteral("Канал"), 2}, {QStringLiteral("RSSI,%"), 1},
                                     {QStringLiteral("Версия"), SortNone}});
        l->addWidget(ListFindRemote, 0, 0, 1, 5);
        l->addWidget(new QLabel(QStringLiteral("Время поиска, сек.:"), w), 1, 0);
        // "TimeFinfRemote" is also the settings key and must match the spelling Init reads.
        l->addWidget(spin("SpinFindRemote", "TimeFinfRemote", 1, 1309, 20, &PanelControls::findRemote), 1, 1);
        l->addWidget(button(w, action(PanelAction::FindRemote)), 1, 2);
        l->addWidget(button(w, action(PanelAction::ReadRemote)), 1, 3);
        l->addWidget(button(w, exportRemote), 1, 4);
        m_gauges[15] = gauge(w, QStringLiteral("GaugeFindRemote"));
        l->addWidget(m_gauges[15], 2, 0, 1, 5);
        connect(exportRemote, &QAction::triggered, this, [this] { exportList(ListFindRemote); });
        connect(ListFindRemote, &QTreeWidget::itemDoubleClicked, this, [this] {
            if (ListFindRemote->selectedItems().size() == 1)
                engine().FindRowChosen(true, ListFindRemote->indexOfTopLevelItem(ListFindRemote->selectedItems().first()));
        });
        panel(panels, QStringLiteral("Удаленный радиопоиск"), w);
    }
    // beacon
    {
        auto *w = new QWidget(inner);
        auto *l = new QGridLayout(w);
        l->addWidget(new QLabel(QStringLiteral("Выдать импульсов с периодом 10 сек.:"), w), 0, 0);
        l->addWidget(spin("SpinRadioCheck", "RadioCheck", 1, 256, 10, &PanelControls::radioCheck), 0, 1);
        l->addWidget(button(w, action(PanelAction::RadioCheck)), 0, 2);
        l->addWidget(new QLabel(QStringLiteral("Зафиксировано:"), w), 1, 0);
        EditRadioCheck = new QLineEdit(w);
        EditRadioCheck->setObjectName(QStringLiteral("EditRadioCheck"));
        EditRadioCheck->setReadOnly(true);
        l->addWidget(EditRadioCheck, 1, 1);
        m_gauges[21] = gauge(w, QStringLiteral("GaugeRadioCheck"));
        l->addWidget(m_gauges[21], 2, 0, 1, 3);
        panel(panels, QStringLiteral("Радиомаяк"), w);
    }
    // listening
    {
        auto *w = new QWidget(inner);
        auto *l = new QVBoxLayout(w);
        auto *tools = new QToolBar(w);
        tools->setObjectName(QStringLiteral("ToolBarListen"));
        tools->addAction(action(PanelAction::ListenClear));
        tools->addAction(exportListen);
        // Only the engine decides on filtering; the filter window itself is opened by the host
        // through listenFilterRequested.
        tools->addAction(action(PanelAction::ListenFilter));
        l->addWidget(tools);
        ListListen = reportList(w, QStringLiteral("ListListen"),
                                {{QStringLiteral("Время"), 3}, {QStringLiteral("Цель"), 2},
                                 {QStringLiteral("Отправил"), 2}, {QStringLiteral("Ретранс."), 4},
                                 {QStringLiteral("Команда"), 4}, {QStringLiteral("Id"), 2},
                                 {QStringLiteral("Маршрут"), 2}, {QStringLiteral("Сегмент"), 2},
                                 {QStringLiteral("Канал"), 2}, {QStringLiteral("Данные"), 4}});
        l->addWidget(ListListen);
        StatusListen = new QLabel(w);
        StatusListen->setObjectName(QStringLiteral("StatusListen"));
        l->addWidget(StatusListen);
        connect(exportListen, &QAction::triggered, this, [this] { exportList(ListListen); });
        panel(panels, QStringLiteral("Прослушка"), w);
    }
    // telemetry
    {
        auto *w = new QWidget(inner);
        auto *l = new QGridLayout(w);
        l->addWidget(new QLabel(QStringLiteral("Время измерения, сек:"), w), 0, 0);
        l->addWidget(spin("SpinTelemetry", "TimeTelemetry", 1, 255, 60, &PanelControls::telemetry), 0, 1);
        l->addWidget(button(w, action(PanelAction::StartTelemetry)), 0, 2);
        l->addWidget(button(w, action(PanelAction::GetTelemetry)), 0, 3);
        l->addWidget(button(w, exportTelemetry), 0, 4);
        // The constant column comes first, then the named columns; Refresh fills each row as
        // constant, divider, every energy value, then the period.
        QVector<ReportColumn> columns{{QStringLiteral("Постоянная"), 2}};
        for (const char *c : {"Делитель", "К1 (акт.)", "К1 (реакт.)", "К2 (акт.)", "К2 (реакт.)", "К3 (акт.)",
                              "К3(реакт.)", "Период, сек."})
            columns.push_back({QString::fromUtf8(c), SortNone});
        ListTelemetry = reportList(w, QStringLiteral("ListTelemetry"), columns);
        l->addWidget(ListTelemetry, 1, 0, 1, 5);
        m_gauges[18] = gauge(w, QStringLiteral("GaugeTelemetry"));
        l->addWidget(m_gauges[18], 2, 0, 1, 5);
        connect(exportTelemetry, &QAction::triggered, this, [this] { exportList(ListTelemetry); });
        panel(panels, QStringLiteral("Телеметрия"), w);
    }
    // statistics
    {
        auto *w = new QWidget(inner);
        auto *l = new QVBoxLayout(w);
        // Two unnamed columns, name and value; the first Refresh adds the three rows.
        ListStatistic = reportList(w, QStringLiteral("ListStatistic"), {{QString(), SortNone}, {QString(), SortNone}}, false);
        l->addWidget(ListStatistic);
        l->addWidget(button(w, action(PanelAction::ResetStatistic)));
        panel(panels, QStringLiteral("Статистика"), w);
    }
    panels->addStretch();
}

QSpinBox *TFrameRadio::spin(const QString &name, const QString &hint, int min, int max, int value,
                            int PanelControls::*field)
{
    // The member pointer picks the PanelControls field this box writes.
    return bindSpin(name, hint, min, max, value, [this, field](int v) { engine().controls.*field = v; });
}

QSpinBox *TFrameRadio::spin64(const QString &name, const QString &hint, qint64 PanelControls::*field)
{
    // Range 1 to the largest int, since the box holds an int; the value widens into the qint64
    // field.
    return bindSpin(name, hint, 1, 2147483647, 1, [this, field](int v) { engine().controls.*field = v; });
}

QSpinBox *TFrameRadio::bindSpin(const QString &name, const QString &hint, int min, int max, int value,
                                const std::function<void(int)> &toEngine)
{
    auto *box = new QSpinBox(this);
    box->setObjectName(name);
    box->setToolTip(hint);
    box->setRange(min, max);
    box->setValue(value);
    // m_spins is keyed by hint, which Init and Refresh use to find the box.
    m_spins[hint] = box;
    connect(box, &QSpinBox::valueChanged, this, [this, hint, toEngine](int v) {
        // every change is kept, also one the engine made
        openRadioSettings()->setValue(hint, v);
        // Settings take every value, but only user changes reach the engine; a value that Refresh
        // set already came from the engine.
        if (!m_refreshing)
            toEngine(v);
    });
    return box;
}

QAction *TFrameRadio::makeAction(PanelAction a, const QString &name, const QString &text)
{
    auto *action = new QAction(text, this);
    action->setObjectName(name);
    m_actions[a] = action;
    connect(action, &QAction::triggered, this, [this, a] {
        // The widget texts reach the engine, and TimerStateTimer runs, before Execute. A false
        // result returns without redrawing.
        toModel();
        engine().TimerStateTimer();
        if (!engine().Execute(a))
            return;
        if (a == PanelAction::ListenFilter)
            emit listenFilterRequested(); // the filter window belongs to the host program
        Refresh();
    });
    return action;
}

QGroupBox *TFrameRadio::panel(QVBoxLayout *into, const QString &title, QWidget *content)
{
    // The section starts unchecked with its content hidden, and checking the box shows it. The box
    // is returned so a caller can hide the whole section.
    auto *box = new QGroupBox(title, content->parentWidget());
    box->setCheckable(true);
    box->setChecked(false);
    auto *l = new QVBoxLayout(box);
    l->addWidget(content);
    content->setVisible(false);
    connect(box, &QGroupBox::toggled, content, &QWidget::setVisible);
    into->addWidget(box);
    return box;
}

void TFrameRadio::exportList(QTreeWidget *list)
{
    ExportList(*list, QString(), {}, 1);
}

void TFrameRadio::toModel()
{
    // Refresh's own widget updates fire change signals; this guard keeps them from writing
    // half-updated values back to the engine.
    if (m_refreshing)
        return;
    PanelControls &c = engine().controls;
    c.port = ComboPort->currentText();
    c.editNumber = EditNumber->text();
    // Empty lines are dropped, so "1\n\n2" gives two entries.
    c.memoRoute = MemoRoute->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    c.addUnit = ComboAddUnit->currentIndex();
}

void TFrameRadio::Init()
{
    PanelEngine &e = engine();
    // values kept in the panel's own settings
    const auto settings = openRadioSettings();
    for (const char *hint : {"Segment", "Channel", "Route", "Index", "Destination", "TimeFind", "TimeFinfRemote",
                             "TimeTelemetry", "RadioCheck", "ToSegment"}) {
        bool ok = false;
        // Only keys that are present and hold an integer are restored. Setting a box runs the
        // bindSpin handler, which saves the value and passes it to the engine's controls before
        // e.Init().
        const int v = settings->value(QString::fromLatin1(hint)).toInt(&ok);
        if (ok && settings->contains(QString::fromLatin1(hint)))
            m_spins[QString::fromLatin1(hint)]->setValue(v);
    }
    e.Init();
    // The route memo starts empty every time; toModel then passes the restored values and the
    // empty route to the engine.
    MemoRoute->clear();
    toModel();
    e.TimerStateTimer();
    Refresh();
}

void TFrameRadio::Refresh()
{
    // Held for the whole method; every widget change below would otherwise call toModel or the
    // spin handlers.
    m_refreshing = true;
    PanelEngine &e = engine();
    const PanelControls &c = e.controls;
    const auto setSpin = [this](const char *hint, qint64 v) {
        QSpinBox *box = m_spins[QString::fromLatin1(hint)];
        if (box->value() != v)
            box->setValue(int(v));
    };
    // Only these seven boxes follow the engine; the remote search time, telemetry time and beacon
    // count go from box to engine only.
    setSpin("Segment", c.segment);
    setSpin("Channel", c.channel);
    setSpin("Route", c.route);
    setSpin("Index", c.index);
    setSpin("Destination", c.destination);
    setSpin("ToSegment", c.toSegment);
    setSpin("TimeFind", c.find);
    // An empty engine port leaves the combo as it is; a different port replaces the whole list
    // with that one entry.
    if (ComboPort->currentText() != c.port && !c.port.isEmpty()) {
        ComboPort->clear();
        ComboPort->addItem(c.port);
    }
    // Compared as line lists, so the text and its cursor stay as they are when only blank lines
    // differ.
    if (c.memoRoute != MemoRoute->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        MemoRoute->setPlainText(c.memoRoute.join(QLatin1Char('\n')));
    ComboAddUnit->setCurrentIndex(c.addUnit);
    LabelRoute->setVisible(c.labelRoute);
    LabelAddUnit->setVisible(c.labelAddUnit);
    PanelWriteNumber->setVisible(c.writeNumberShown);

    const PanelEngine::Info &info = e.info();
    const QStringList infoRow{info.number, info.type, info.version, info.rssi, info.lqi, info.chip};
    if (ListInfo->topLevelItemCount() == 0)
        ListInfo->addTopLevelItem(new QTreeWidgetItem(QStringList(6, QString())));
    for (int i = 0; i < infoRow.size(); ++i)
        ListInfo->topLevelItem(0)->setText(i, infoRow[i]);

    auto fill = [](QTreeWidget *list, const QList<QStringList> &rows) {
        // A list is rebuilt only when its row count differs from the engine's.
        if (list->topLevelItemCount() == rows.size())
            return;
        list->clear();
        QList<QTreeWidgetItem *> items;
        for (const QStringList &r : rows)
            items << new QTreeWidgetItem(r);
        list->addTopLevelItems(items);
    };
    QList<QStringList> rows;
    for (const FindRow &r : e.findRows())
        rows << QStringList{QString::number(r.number), QString::number(r.segment), QString::number(r.channel),
                            QString::number(r.version)};
    fill(ListFind, rows);
    rows.clear();
    for (const FindRow &r : e.remoteRows())
        rows << QStringList{QString::number(r.number), QString::number(r.segment), QString::number(r.channel),
                            QString::number(r.rssi), QString::number(r.version)};
    fill(ListFindRemote, rows);
    rows.clear();
    for (const TelemetryRow &r : e.telemetryRows()) {
        QStringList row{QString::number(r.constant), QString::number(r.divider)};
        for (quint32 v : r.energy)
            row << QString::number(v);
        rows << (row << QString::number(r.period));
    }
    fill(ListTelemetry, rows);
    // the listening list keeps the newest rows: rebuilt when it was trimmed
    const QList<QStringList> &listen = e.listenRows();
    // The listen list is only appended to. It is cleared when the engine holds fewer rows, or when
    // the engine is at kListenKeep rows, the list has as many, and the first columns of their last
    // rows differ, meaning the engine dropped its oldest row. The loop below then adds every row
    // from the list's count on, which after a clear is all of them.
    if (listen.size() < ListListen->topLevelItemCount()
        || (listen.size() == PanelEngine::kListenKeep && !listen.isEmpty()
            && ListListen->topLevelItemCount() == listen.size()
            && ListListen->topLevelItem(listen.size() - 1)->text(0) != listen.last()[0]))
        ListListen->clear();
    QList<QTreeWidgetItem *> added;
    for (int i = ListListen->topLevelItemCount(); i < listen.size(); ++i)
        added << new QTreeWidgetItem(listen[i]);
    ListListen->addTopLevelItems(added);
    StatusListen->setText(e.listenStatus());

    const QStringList stat = e.statistic();
    const QStringList names{QStringLiteral("Передано"), QStringLiteral("Принято"), QStringLiteral("Процент")};
    if (ListStatistic->topLevelItemCount() == 0) {
        for (const QString &n : names)
            ListStatistic->addTopLevelItem(new QTreeWidgetItem(QStringList{n, QString()}));
    }
    // The engine's statistic must hold at least three values, one for each named row.
    for (int i = 0; i < 3; ++i)
        ListStatistic->topLevelItem(i)->setText(1, stat[i]);
    EditRadioCheck->setText(QString::number(e.radioCheckCount()));

    for (auto &[step, bar] : m_gauges) {
        const Gauge &g = e.gauge(step);
        // A maximum of 0 would turn the bar into a busy indicator, so it is at least 1.
        bar->setMaximum(qMax(1, g.maximum));
        bar->setValue(g.progress);
        bar->setVisible(g.visible);
    }
    for (auto &[a, act] : m_actions)
        act->setEnabled(e.Enabled(a));
    m_refreshing = false;
}

TFormF868::TFormF868(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FormF868"));
    setWindowTitle(QStringLiteral("FormF868"));
    resize(552, 294);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    FrameRadio = new TFrameRadio(this);
    l->addWidget(FrameRadio);
    // The frame is initialised as soon as the window is built.
    FrameRadio->Init();
}

} // namespace polvane::radio868
