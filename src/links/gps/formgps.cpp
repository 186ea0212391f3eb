/*
 * Builds the GPS dialog: a status row with port and fix lamps and an off switch, two one-row
 * tables of receiver cells, and a clock-sync button. The GpsLink receives through the
 * GpsSerialDriver, which turns link changes into linkChanged. linkChanged refreshes the view,
 * emits StateChanged and, when the position or fix changed, PositionChanged. The off state is read
 * from settings and written back under GpsOff. The computer clock is set only through the
 * SystemClock, after the operator confirms.
 */
#include "links/gps/formgps.h"

#include "common/ui/lamp.h"
#include "common/ui/protocolwindow.h"
#include "common/vocab/colors.h"
#include "platform/settings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace polvane {

namespace {

const QString GpsOffKey = QStringLiteral("GpsOff");

// Makes a single-row, non-selectable, non-scrolling table whose columns share the width. The
// constructor then fixes its height to the header plus one row.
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

// m_link is built on m_driver, which is declared before it and so already exists. setLink then
// points the driver back at the link, so port bytes and timer ticks reach it.
TFormGps::TFormGps(QWidget *parent, std::function<QStringList()> portLister)
    : QDialog(parent)
    , m_link(m_driver)
    , m_protocol(new TFormProtocol(this))
    , m_clock(std::make_unique<gps::SystemClock>())
{
    setObjectName(QStringLiteral("FormGps"));
    setWindowTitle(QStringLiteral("GPS"));
    // A small dialog: no minimise or maximise buttons.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    m_driver.setLister(std::move(portLister));
    m_driver.setLink(&m_link);

    auto *top = new QFrame(this);
    top->setFrameShape(QFrame::StyledPanel);
    m_shapeCom = new TLamp(top);
    m_shapeCom->setObjectName(QStringLiteral("ShapeCom"));
    m_labelCom = new QLabel(top);
    m_labelCom->setObjectName(QStringLiteral("LabelCom"));
    m_labelCom->setMinimumWidth(70);
    m_shapeGps = new TLamp(top);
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
        // sizeHintForRow can be 0 or less before the dialog is shown; in that case the font height
        // plus 6 is used as the row height.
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

    m_actionProtocol = AddProtocolAction(this, [this] { ActionProtocolExecute(); });
    setContextMenuPolicy(Qt::ActionsContextMenu);

    connect(m_checkOff, &QCheckBox::clicked, this, &TFormGps::CheckOffClick);
    connect(m_btnTime, &QPushButton::clicked, this, &TFormGps::BtnTimeClick);
    connect(&m_driver, &gps::GpsSerialDriver::logLine, m_protocol, &TFormProtocol::AddStamped);
    connect(&m_driver, &gps::GpsSerialDriver::linkChanged, this, &TFormGps::linkChanged);

    // The default handlers show message boxes on the dialog, and SetMessageHandler and
    // SetQuestionHandler replace them. The question box's default button is No.
    m_message = [this](const QString &caption, const QString &text, bool error) {
        if (error)
            QMessageBox::warning(this, caption, text);
        else
            QMessageBox::information(this, caption, text);
    };
    m_question = [this](const QString &caption, const QString &text) {
        return QMessageBox::question(this, caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    };
    // The clock right is read once here. refreshView uses the cached result for the button and its
    // tooltip.
    checkClockRight();

    // Without a stored GpsOff value, the receiver starts switched off. CheckOffClick then applies
    // the loaded state and starts the link only when the box is unchecked.
    bool off = true;
    const auto settings = openSettings();
    if (settings->contains(GpsOffKey))
        off = settings->value(GpsOffKey, true).toBool(); // 0/1, or true/false of older files
    m_checkOff->setChecked(off);
    CheckOffClick();
}

TFormGps::~TFormGps()
{
    // The value is stored as 0 or 1. The link is detached from the driver because m_link is
    // destroyed before m_driver, and the driver's timers and port must not reach it in between.
    openSettings()->setValue(GpsOffKey, int(m_checkOff->isChecked()));
    m_driver.setLink(nullptr);
}

QColor TFormGps::GetColorState() const
{
    // The checks run in order: the off switch wins over the link state, and the fix only matters
    // while the link is receiving.
    if (m_checkOff->isChecked())
        return StateColor(DeviceState::Off, palette());
    if (m_link.CurrentState() != gps::GpsLink::State::Receiving)
        return StateColor(DeviceState::Searching, palette());
    return StateColor(Correct() ? DeviceState::Ready : DeviceState::Fault, palette());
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

// A null clock keeps the current one, but the dialog still re-reads its right to set the time and
// refreshes the button.
void TFormGps::SetClock(std::unique_ptr<gps::SystemClock> clock)
{
    if (clock)
        m_clock = std::move(clock);
    checkClockRight();
    refreshView();
}

void TFormGps::checkClockRight()
{
    m_clockReason.clear();
    m_clockAllowed = m_clock->CanSet(&m_clockReason);
}

void TFormGps::CheckOffClick()
{
    // Start is called only from the Off state, so a click while searching or receiving does not
    // restart the link.
    if (m_checkOff->isChecked()) {
        m_link.Stop();
        refreshView();
        emit StateChanged();
    } else if (m_link.CurrentState() == gps::GpsLink::State::Off) {
        m_link.Start();
    }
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
    // Requires a valid fix and a valid receiver time. The right to set the clock is asked again,
    // because it may have changed since the dialog was built.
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
    // The receiver is not authenticated: the operator sees both times and
    // decides; a jump of more than a day is asked twice.
    const QDateTime now = utc.addMSecs(m_sinceTime.isValid() ? m_sinceTime.elapsed() : 0);
    // now is the receiver time advanced by the time since it last changed, so a time received 1500
    // ms ago is set as utc + 1500 ms. Both times are shown to the operator in local time.
    const QDateTime old = m_clock->Now();
    const QString format = QStringLiteral("dd.MM.yyyy hh:mm:ss");
    const QString oldText = old.toLocalTime().toString(format);
    const QString newText = now.toLocalTime().toString(format);
    if (!question(caption, QStringLiteral("Установить время компьютера по GPS-приёмнику?\n\n"
                                          "Сейчас: %1\nБудет: %2").arg(oldText, newText))) {
        return;
    }
    // Example: a difference of 26 hours is 93600 s, which is above 86400, so a second confirmation
    // is needed. Declining it is logged.
    const qint64 jump = std::abs(old.secsTo(now));
    if (jump > 24 * 3600
        && !question(caption, QStringLiteral("Время компьютера изменится больше чем на сутки "
                                             "(с %1 на %2). Время приёмника может быть неверным. "
                                             "Всё равно установить?").arg(oldText, newText))) {
        m_protocol->AddStamped(QStringLiteral("Время не установлено: скачок больше суток отклонён"));
        return;
    }
    // A failure of Set is logged with the clock's error text and shown to the operator. A success
    // is logged with both times.
    QString error;
    if (!m_clock->Set(now, &error)) {
        m_protocol->AddStamped(QStringLiteral("Время не установлено: ") + error);
        message(caption, error, true);
        return;
    }
    m_protocol->AddStamped(QStringLiteral("Время установлено: %1 (было %2)").arg(newText, oldText));
    message(caption, QStringLiteral("Время компьютера установлено: ") + newText, false);
}

bool TFormGps::question(const QString &caption, const QString &text)
{
    // With no handler, the answer counts as No, so nothing is changed.
    return m_question && m_question(caption, text);
}

void TFormGps::message(const QString &caption, const QString &text, bool error)
{
    // Without a handler, the message is dropped.
    if (m_message)
        m_message(caption, text, error);
}

void TFormGps::linkChanged()
{
    const QDateTime t = m_link.Readout().ReceiverTimeUtc();
    // The elapsed timer restarts only when the receiver time value changes, so BtnTimeClick can
    // add the age of the last received time.
    if (t != m_lastTime) {
        m_lastTime = t;
        m_sinceTime.start();
    }
    refreshView();
    emit StateChanged();
    // PositionChanged fires only when Sx, Sy or the fix flag differs from what was last emitted.
    // StateChanged fires on every link change.
    if (Sx() != m_lastSx || Sy() != m_lastSy || Correct() != m_lastCorrect) {
        m_lastSx = Sx();
        m_lastSy = Sy();
        m_lastCorrect = Correct();
        emit PositionChanged(m_lastSx, m_lastSy, m_lastCorrect);
    }
}

void TFormGps::refreshView()
{
    // Copies the eight receiver cells into the two rows, four columns each, then sets the lamps
    // and the port label from the link state.
    const gps::GpsCells &c = m_link.Readout().Cells();
    const QStringList main{c.date, c.time, c.latitude, c.longitude};
    const QStringList additional{c.speed, c.course, c.altitude, c.satellites};
    for (int i = 0; i < 4; ++i) {
        m_rowMain->setText(i, main.at(i));
        m_rowAdditional->setText(i, additional.at(i));
    }
    const QColor panel = palette().color(QPalette::Button);
    // Off leaves both lamps in the button colour, and Searching makes the port lamp red. Receiving
    // shows the port label, a green port lamp and a fix lamp that is green with a fix and red
    // without.
    switch (m_link.CurrentState()) {
    case gps::GpsLink::State::Off:
        m_labelCom->clear();
        m_shapeCom->SetColor(panel);
        m_shapeGps->SetColor(panel);
        break;
    case gps::GpsLink::State::Searching:
        m_labelCom->clear();
        m_shapeCom->SetColor(LampRed());
        m_shapeGps->SetColor(panel);
        break;
    case gps::GpsLink::State::Receiving:
        m_labelCom->setText(m_link.PortLabel());
        m_shapeCom->SetColor(LampGreen());
        m_shapeGps->SetColor(Correct() ? LampGreen() : LampRed());
        break;
    }
    // The full port name is offered as a tooltip only while the link is receiving.
    m_labelCom->setToolTip(m_link.CurrentState() == gps::GpsLink::State::Receiving ? m_link.PortName() : QString());
    // Without the right to set the clock the button says why instead of failing.
    m_btnTime->setEnabled(Correct() && m_clockAllowed);
    m_btnTime->setToolTip(m_clockAllowed ? QString() : m_clockReason);
}

} // namespace polvane
