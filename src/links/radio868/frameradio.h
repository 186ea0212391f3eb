#pragma once

// The radio panel window: the 868 MHz modem's identity, the radio network
// commands, the listening list and the statistics. Reader never shows it; the
// session engine works it through engine().

#include "links/radio868/paneldriver.h"

#include <QAction>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

class QSettings;

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QSpinBox;
class QTreeWidget;
class QVBoxLayout;

namespace polvane::radio868 {

class TFrameRadio : public QWidget
{
    Q_OBJECT
public:
    explicit TFrameRadio(QWidget *parent = nullptr);

    void Init();
    PanelEngine &engine() { return m_driver.engine(); }
    PanelDriver &driver() { return m_driver; }
    QAction *action(PanelAction a) const { return m_actions.at(a); }
    // Shows the engine's model (called on every change).
    void Refresh();

signals:
    // "Фильтровать" over ListListen: the host program opens its table filter.
    void listenFilterRequested();

public:

    QComboBox *ComboPort = nullptr;
    QTreeWidget *ListInfo = nullptr;
    QTreeWidget *ListFind = nullptr;
    QTreeWidget *ListFindRemote = nullptr;
    QTreeWidget *ListTelemetry = nullptr;
    QTreeWidget *ListListen = nullptr;
    QTreeWidget *ListStatistic = nullptr;
    QPlainTextEdit *MemoRoute = nullptr;
    QLineEdit *EditNumber = nullptr;
    QLineEdit *EditRadioCheck = nullptr;
    QLabel *LabelRoute = nullptr;
    QLabel *LabelAddUnit = nullptr;
    QLabel *StatusListen = nullptr;
    QComboBox *ComboAddUnit = nullptr;
    QGroupBox *PanelWriteNumber = nullptr;

private:
    QSpinBox *spin(const QString &name, const QString &hint, int min, int max, int value, int PanelControls::*field);
    QSpinBox *spin64(const QString &name, const QString &hint, qint64 PanelControls::*field);
    QSpinBox *bindSpin(const QString &name, const QString &hint, int min, int max, int value,
                       const std::function<void(int)> &toEngine);
    QAction *makeAction(PanelAction a, const QString &name, const QString &text);
    QGroupBox *panel(QVBoxLayout *into, const QString &title, QWidget *content);
    void exportList(QTreeWidget *list);
    void toModel();

    PanelDriver m_driver;
    std::map<PanelAction, QAction *> m_actions;
    std::map<QString, QSpinBox *> m_spins; // by hint
    std::map<int, QProgressBar *> m_gauges; // by step of the timed phase
    bool m_refreshing = false;
};

// The host form: "FormF868", created at start-up and never shown by Reader.
class TFormF868 : public QWidget
{
    Q_OBJECT
public:
    explicit TFormF868(QWidget *parent = nullptr);
    TFrameRadio *FrameRadio = nullptr;
};

// The panel's own settings: "SOFTWARE\Tarnwick\Radio".
std::unique_ptr<QSettings> openRadioSettings();

} // namespace polvane::radio868
