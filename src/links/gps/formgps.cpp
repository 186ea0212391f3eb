#include "links/gps/formgps.h"

#include "common/ui/protocolwindow.h"
#include "common/vocab/colors.h"
#include "platform/serialports.h"
#include "platform/settings.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSerialPort>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace polvane {

namespace {

const QColor Lime(0, 255, 0);
const QColor Red(255, 0, 0);
const QColor Grey(128, 128, 128);
const QString GpsOffKey = QStringLiteral("GpsOff");

QTreeWidget *makeList(QWidget *parent, const char *name, const QStringList &columns)
{
    auto *list = new QTreeWidget(parent);
    list->setObjectName(QLatin1String(name));
    list->setHeaderLabels(columns);
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);
    list->header()->setSectionResizeMode(QHeaderView::Stretch);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The window colour with blue -8 %.
    QPalette pal = list->palette();
    pal.setColor(QPalette::Base, TintColor(pal.color(QPalette::Base), 0, 0, -8));
    list->setPalette(pal);
    return list;
}

} // namespace

TShape::TShape(QWidget *parent)
    : QWidget(parent)
    , m_color(palette().color(QPalette::Button))
{
    setFixedSize(sizeHint());
}

void TShape::SetColor(const QColor &c)
{
    if (c == m_color)
        return;
    m_color = c;
    update();
}

void TShape::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::Dark), 1));
    p.setBrush(m_color);
    p.drawEllipse(rect().adjusted(1, 1, -1, -1));
}

TFormGps::TFormGps(QWidget *parent, std::function<QStringList()> portLister)
    : QDialog(parent)
    , m_link(portLister ? std::move(portLister) : [] { return candidateSerialPorts(); })
    , m_port(new QSerialPort(this))
    , m_timerPoisk(new QTimer(this))
    , m_timerState(new QTimer(this))
    , m_protocol(new TFormProtocol(this))
    , m_clock(std::make_unique<gps::SystemClock>())
{
    setObjectName(QStringLiteral("FormGps"));
    setWindowTitle(QStringLiteral("GPS"));

    auto *top = new QFrame(this);
    top->setFrameShape(QFrame::StyledPanel);
    m_shapeCom = new TShape(top);
    m_shapeCom->setObjectName(QStringLiteral("ShapeCom"));
    m_labelCom = new QLabel(top);
    m_labelCom->setObjectName(QStringLiteral("LabelCom"));
    m_labelCom->setMinimumWidth(70);
    m_shapeGps = new TShape(top);
    m_shapeGps->setObjectName(QStringLiteral("ShapeGps"));
    m_checkOff = new QCheckBox(QStringLiteral("Отключить"), top);
    m_checkOff->setObjectName(QStringLiteral("CheckOff"));
    auto *topLayout = new QHBoxLayout(top);
    topLayout->addWidget(m_shapeCom);
    topLayout->addWidget(m_labelCom);
    topLayout->addSpacing(12);
    topLayout->addWidget(new QLabel(QStringLiteral("Навигация"), top));
    topLayout->addWidget(m_shapeGps);
    topLayout->addStretch();
    topLayout->addWidget(m_checkOff);

    m_listMain = makeList(this, "ListMain",
                          {QStringLiteral("Дата"), QStringLiteral("Время"), QStringLiteral("Широта"), QStringLiteral("Долгота")});
    m_rowMain = new QTreeWidgetItem(m_listMain);
    m_listAdditional = makeList(this, "ListAdditional",
                                {QStringLiteral("Скорость"), QStringLiteral("Курс"), QStringLiteral("Высота"), QStringLiteral("Спутников")});
    m_rowAdditional = new QTreeWidgetItem(m_listAdditional);
    for (QTreeWidget *list : {m_listMain, m_listAdditional}) {
        const int rowHeight = list->sizeHintForRow(0) > 0 ? list->sizeHintForRow(0) : fontMetrics().height() + 6;
        list->setFixedHeight(list->header()->sizeHint().height() + rowHeight + 2 * list->frameWidth() + 2);
    }

    auto *bottom = new QFrame(this);
    bottom->setObjectName(QStringLiteral("PanelBottom"));
    bottom->setAutoFillBackground(true);
    QPalette bottomPal = bottom->palette();
    bottomPal.setColor(QPalette::Window, QColor(229, 239, 247));
    bottom->setPalette(bottomPal);
    m_btnTime = new QPushButton(QStringLiteral("Синхронизовать время"), bottom);
    m_btnTime->setObjectName(QStringLiteral("BtnTime"));
    m_btnTime->setEnabled(false);
    auto *bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->addWidget(new QLabel(QStringLiteral("Глобальная система позиционирования   "), bottom));
    bottomLayout->addStretch();
    bottomLayout->addWidget(m_btnTime);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(top);
    layout->addWidget(m_listMain);
    layout->addWidget(m_listAdditional);
    layout->addWidget(bottom);
    layout->addStretch();
    resize(460, sizeHint().height());

    m_actionProtocol = new QAction(QStringLiteral("Протокол"), this);
    m_actionProtocol->setObjectName(QStringLiteral("ActionProtocol"));
    m_actionProtocol->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    m_actionProtocol->setShortcutContext(Qt::WindowShortcut);
    addAction(m_actionProtocol);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    m_timerPoisk->setInterval(gps::GpsLink::SearchIntervalMs);
    m_timerState->setInterval(gps::GpsLink::StateIntervalMs);

    connect(m_checkOff, &QCheckBox::clicked, this, &TFormGps::CheckOffClick);
    connect(m_btnTime, &QPushButton::clicked, this, &TFormGps::BtnTimeClick);
    connect(m_actionProtocol, &QAction::triggered, this, &TFormGps::ActionProtocolExecute);
    connect(m_timerPoisk, &QTimer::timeout, this, &TFormGps::TimerPoiskTimer);
    connect(m_timerState, &QTimer::timeout, this, &TFormGps::TimerStateTimer);
    connect(m_port, &QSerialPort::readyRead, this, [this] { execute(m_link.Received(m_port->readAll())); });
    connect(m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        if (e == QSerialPort::ResourceError && m_port->isOpen())
            execute(m_link.PortLost(m_port->errorString()));
    });

    m_message = [this](const QString &caption, const QString &text, bool error) {
        if (error)
            QMessageBox::warning(this, caption, text);
        else
            QMessageBox::information(this, caption, text);
    };

    bool off = true;
    const auto settings = openSettings();
    if (settings->contains(GpsOffKey))
        off = settings->value(GpsOffKey, true).toBool();
    m_checkOff->setChecked(off);
    CheckOffClick();
}

TFormGps::~TFormGps()
{
    openSettings()->setValue(GpsOffKey, m_checkOff->isChecked());
    m_timerPoisk->stop();
    m_timerState->stop();
    if (m_port->isOpen())
        m_port->close();
}

QColor TFormGps::GetColorState() const
{
    if (m_checkOff->isChecked())
        return palette().color(QPalette::Button);
    if (m_link.CurrentState() != gps::GpsLink::State::Receiving)
        return Grey;
    return Correct() ? Lime : Red;
}

bool TFormGps::IsOff() const
{
    return m_checkOff->isChecked();
}

void TFormGps::SetOff(bool off)
{
    m_checkOff->setChecked(off);
    CheckOffClick();
}

void TFormGps::SetClock(std::unique_ptr<gps::SystemClock> clock)
{
    if (clock)
        m_clock = std::move(clock);
}

void TFormGps::CheckOffClick()
{
    if (m_checkOff->isChecked()) {
        m_timerPoisk->stop();
        m_timerState->stop();
        execute(m_link.Stop());
        refreshView();
        emit StateChanged();
    } else if (m_link.CurrentState() == gps::GpsLink::State::Off) {
        execute(m_link.Start());
        m_timerPoisk->start();
        m_timerState->start();
        // The first port at once rather than after a whole interval.
        TimerPoiskTimer();
    }
}

void TFormGps::TimerPoiskTimer()
{
    execute(m_link.SearchTick());
}

void TFormGps::TimerStateTimer()
{
    execute(m_link.StateTick());
    refreshView();
}

void TFormGps::ActionProtocolExecute()
{
    m_protocol->show();
    m_protocol->raise();
    m_protocol->activateWindow();
}

void TFormGps::BtnTimeClick()
{
    const QString caption = QStringLiteral("Синхронизовать время");
    const QDateTime utc = m_link.Readout().ReceiverTimeUtc();
    if (!Correct() || !utc.isValid()) {
        message(caption, QStringLiteral("Нет достоверного времени от GPS-приёмника."), true);
        return;
    }
    QString reason;
    if (!m_clock->CanSet(&reason)) {
        m_protocol->AddStamped(QStringLiteral("Время не установлено: ") + reason);
        message(caption, reason, true);
        return;
    }
    const QDateTime now = utc.addMSecs(m_sinceTime.isValid() ? m_sinceTime.elapsed() : 0);
    QString error;
    if (!m_clock->Set(now, &error)) {
        m_protocol->AddStamped(QStringLiteral("Время не установлено: ") + error);
        message(caption, error, true);
        return;
    }
    const QString shown = now.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    m_protocol->AddStamped(QStringLiteral("Время установлено: ") + shown);
    message(caption, QStringLiteral("Время компьютера установлено: ") + shown, false);
}

void TFormGps::message(const QString &caption, const QString &text, bool error)
{
    if (m_message)
        m_message(caption, text, error);
}

void TFormGps::openPort(const QString &name)
{
    if (m_port->isOpen())
        m_port->close();
    m_port->setPortName(name);
    if (!m_port->open(QIODevice::ReadOnly)) {
        execute(m_link.PortFailed(m_port->errorString()));
        return;
    }
    m_port->setBaudRate(QSerialPort::Baud4800);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    // Whatever waited in the port belongs to no sentence we can date.
    m_port->clear(QSerialPort::Input);
    execute(m_link.PortOpened());
}

void TFormGps::execute(const gps::GpsLink::Actions &actions)
{
    using Kind = gps::GpsLink::Action::Kind;
    bool changed = false;
    for (const auto &a : actions) {
        switch (a.kind) {
        case Kind::OpenPort:
            openPort(a.text);
            break;
        case Kind::ClosePort:
            if (m_port->isOpen())
                m_port->close();
            break;
        case Kind::Log:
            m_protocol->AddStamped(a.text);
            break;
        case Kind::Changed:
            changed = true;
            break;
        }
    }
    if (!changed)
        return;
    const QDateTime t = m_link.Readout().ReceiverTimeUtc();
    if (t != m_lastTime) {
        m_lastTime = t;
        m_sinceTime.start();
    }
    refreshView();
    emit StateChanged();
    if (Sx() != m_lastSx || Sy() != m_lastSy || Correct() != m_lastCorrect) {
        m_lastSx = Sx();
        m_lastSy = Sy();
        m_lastCorrect = Correct();
        emit PositionChanged(m_lastSx, m_lastSy, m_lastCorrect);
    }
}

void TFormGps::refreshView()
{
    const gps::GpsCells &c = m_link.Readout().Cells();
    const QStringList main{c.date, c.time, c.latitude, c.longitude};
    const QStringList additional{c.speed, c.course, c.altitude, c.satellites};
    for (int i = 0; i < 4; ++i) {
        m_rowMain->setText(i, main.at(i));
        m_rowAdditional->setText(i, additional.at(i));
    }
    const QColor panel = palette().color(QPalette::Button);
    switch (m_link.CurrentState()) {
    case gps::GpsLink::State::Off:
        m_labelCom->clear();
        m_shapeCom->SetColor(panel);
        m_shapeGps->SetColor(panel);
        break;
    case gps::GpsLink::State::Searching:
        m_labelCom->clear();
        m_shapeCom->SetColor(Red);
        m_shapeGps->SetColor(panel);
        break;
    case gps::GpsLink::State::Receiving:
        m_labelCom->setText(m_link.PortLabel());
        m_shapeCom->SetColor(Lime);
        m_shapeGps->SetColor(Correct() ? Lime : Red);
        break;
    }
    m_btnTime->setEnabled(Correct());
}

} // namespace polvane
