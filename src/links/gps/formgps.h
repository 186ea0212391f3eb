#pragma once

#include "links/gps/gpsdriver.h"
#include "links/gps/gpslink.h"
#include "links/gps/systemclock.h"

#include <QColor>
#include <QDialog>
#include <QElapsedTimer>

#include <cstdlib>

#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace polvane {

class TFormProtocol;
class TLamp;

// "GPS": the receiver window Reader and Registrar share. It finds the
// receiver's port by itself, shows what the receiver tells, keeps the current
// position as two coordinate strings for the rest of the program and gives the
// main window's indicator frame its colour. It lives as long as the program;
// the main windows show it modally from their device menu.
class TFormGps : public QDialog
{
    Q_OBJECT
public:
    // The ports tried are PortRegistry::CandidatesFor("GpsPort") unless a
    // lister is given.
    explicit TFormGps(QWidget *parent = nullptr, std::function<QStringList()> portLister = {});
    ~TFormGps() override;

    // The indicator colour: the button face while "Отключить" is checked,
    // grey while the port is searched, green with a valid fix, red without.
    QColor GetColorState() const;

    // The current coordinate strings: sign and NMEA field ("+5546.1234",
    // "-03737.5678"); see StringToCoord.
    QString Sx() const { return m_link.Readout().Sx(); }
    QString Sy() const { return m_link.Readout().Sy(); }
    // True while the receiver reports a valid fix.
    bool Correct() const { return m_link.Readout().Correct(); }
    // The receiver's date and time in local time; invalid when not received.
    QDateTime ReceiverTime() const { return m_link.Readout().ReceiverTimeLocal(); }
    gps::GpsLink::State LinkState() const { return m_link.CurrentState(); }
    QString PortName() const { return m_link.PortName(); }

    bool IsOff() const;
    void SetOff(bool off);

    TFormProtocol *FormProtocolGps() const { return m_protocol; }

    // For tests and platforms with their own way to set the clock.
    void SetClock(std::unique_ptr<gps::SystemClock> clock);
    // Replaces the message boxes (caption, text, is it an error).
    using MessageHandler = std::function<void(const QString &, const QString &, bool)>;
    void SetMessageHandler(MessageHandler handler) { m_message = std::move(handler); }
    // Replaces the yes/no questions (caption, text); true for yes.
    using QuestionHandler = std::function<bool(const QString &, const QString &)>;
    void SetQuestionHandler(QuestionHandler handler) { m_question = std::move(handler); }

signals:
    // The state, the fix, the cells or the position changed.
    void StateChanged();
    // The coordinate strings or the fix flag changed.
    void PositionChanged(const QString &sx, const QString &sy, bool correct);

public slots:
    void CheckOffClick();
    void BtnTimeClick();
    void ActionProtocolExecute();

private:
    void linkChanged();
    void refreshView();
    void checkClockRight();
    void message(const QString &caption, const QString &text, bool error);
    bool question(const QString &caption, const QString &text);

    gps::GpsSerialDriver m_driver;
    gps::GpsLink m_link;
    TFormProtocol *m_protocol = nullptr;
    std::unique_ptr<gps::SystemClock> m_clock;
    bool m_clockAllowed = false;
    QString m_clockReason;
    MessageHandler m_message;
    QuestionHandler m_question;
    // Age of the receiver time, so that the clock is set to now, not to the
    // moment of the last sentence.
    QElapsedTimer m_sinceTime;
    QDateTime m_lastTime;
    QString m_lastSx, m_lastSy;
    bool m_lastCorrect = false;

    TLamp *m_shapeCom = nullptr;
    QLabel *m_labelCom = nullptr;
    TLamp *m_shapeGps = nullptr;
    QCheckBox *m_checkOff = nullptr;
    QTreeWidget *m_listMain = nullptr;
    QTreeWidget *m_listAdditional = nullptr;
    QTreeWidgetItem *m_rowMain = nullptr;
    QTreeWidgetItem *m_rowAdditional = nullptr;
    QPushButton *m_btnTime = nullptr;
    QAction *m_actionProtocol = nullptr;
};

} // namespace polvane
