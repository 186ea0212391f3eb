#pragma once

#include "common/startup/programshell.h"
#include "common/ui/askbox.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QVector>

#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QSpinBox;
class QTabWidget;
class QTimer;
class QTreeWidgetItem;

namespace polvane {
class ReportList;
class StoreCursor;
class TFrame_Ctrl;
class TFormGps;
class TFormRadioModem;
namespace plan {
class TPlanView;
class TStorePlanSource;
} // namespace plan
} // namespace polvane

namespace reader {

class TFormFields;
class TFormInfo;
class TFormMetering;
class TFormMetering868;
class TFormMeteringReader;
class TFormRadioReader;
class ReaderRun;
class TFormRadio868;
class Run868;
class Run868Window;
class Run868Device;
using polvane::TFrame_Ctrl;
class Run433;

// The texts of one point list row before it is added.
struct TPointListEntry
{
    QString street, house, flat;
    QString number_;
    QString typeName, reportName;
    int l_group = 0;
    int l_address = 0;
    QString prim_1, prim_2, account, tenant;
    int account_id = 0;
    int possibility = 0;
    int unit_id = 0;
    // A hand-held reader's row: no group and address shown.
    bool reader = false;
};

// Reader's main window "Сбор данных": what to poll and how, the two point
// lists, the device frames and the site plan. Its creation is Reader's
// start-up (the shared one, with Reader's own steps); its destruction writes
// the workspace back.
class TFormMain : public polvane::ProgramMainWindow
{
    Q_OBJECT
public:
    // How the window talks to the operator; tests replace the boxes.
    struct Hooks
    {
        polvane::MessageFn message = polvane::ShowError; // error boxes
        polvane::MessageFn warn = polvane::ShowWarning;  // warnings at start
        // A question or warning box; returns the button pressed.
        polvane::AskFn ask;
        polvane::MigratorFn migrator = polvane::StartMigrator;
        // Device windows are created unless switched off (tests without ports).
        bool devices = true;
        // The collection runs are built (they come later); until then
        // the run actions stay disabled with a hint.
        bool runAvailable = true;
    };

    explicit TFormMain(QWidget *parent = nullptr);
    explicit TFormMain(Hooks hooks, QWidget *parent = nullptr);
    ~TFormMain() override;

    static QString Title();

    // --- operations the runs use ---
    void LoadColumns();
    bool LoadPlanFromDb();
    void LoadClasure();
    void StretchImage();
    void ColorShape();
    void ViewPoint(int account_id);
    void ViewShapeAuto(bool view);
    int GetIdAccountItem(const QTreeWidgetItem *item) const;
    int GetNPossibility(int mask) const;
    bool IsLime() const;
    // Type designation of a point query row: the report name, else the type name.
    static QString PrintType(const TPointListEntry &row);
    // Version text of the recorded results (0x0105 -> "1.5"; empty for 0).
    static QString GetVersion(int version);
    // Appends a row to a point list in the layout of the shown columns.
    QTreeWidgetItem *AddPointRow(polvane::ReportList *list, const TPointListEntry &entry) const;
    // The same row not yet in a list (many rows go in with one insert).
    QTreeWidgetItem *MakePointRow(const TPointListEntry &entry) const;
    // The optional columns of a point query row (prim_1, prim_2, account,
    // tenant at the cursor's `columns`, -1 where missing) into `entry`: only
    // those shown are read.
    void ReadShownTexts(const polvane::StoreCursor &c, const int (&columns)[4], TPointListEntry &entry) const;

    // Task masks of the two polling groups, and their restore.
    int TaskMask433() const;
    int TaskMask868() const;
    void SetTaskMask433(int mask);
    void SetTaskMask868(int mask);

    // Whether the collection runs exist in this build. Until they do, the
    // run actions stay disabled with a hint, and a restored pause record is
    // only shown.
    void SetRunAvailable(bool available);
    bool RunAvailable() const { return m_runAvailable; }
    static QString RunMissingHint();

    // Run state, as the run actions carry it.
    enum class RunState { Idle, Running, Paused };
    void SetRunState(RunState state);
    RunState CurrentRunState() const;

    // --- window fields the runs use ---
    QString dir;          // product folder
    int plan_id() const;
    int zoom() const;
    bool f_point = false; // the operator is asked to click the own position
    bool f_point_set_by_click = false; // the operator's click gave the own position
    bool f_start = false;
    polvane::plan::TPlanView *PlanView = nullptr;

    // --- controls ---
    TFrame_Ctrl *Frame_Alda = nullptr;
    TFrame_Ctrl *Frame_Brena = nullptr;
    TFrame_Ctrl *Frame_Reader = nullptr;
    TFrame_Ctrl *Frame_Gps = nullptr;
    QProgressBar *GaugeRadioDdm = nullptr;
    QTabWidget *PageControl = nullptr;
    QWidget *TabCollect = nullptr;
    QWidget *TabMode = nullptr;
    QWidget *TabConfig = nullptr;
    polvane::ReportList *ListComplete = nullptr;
    polvane::ReportList *ListPrimarily = nullptr;
    QLabel *LabelComplete = nullptr;
    QLabel *LabelPrimarily = nullptr;

    QCheckBox *CheckTp = nullptr;
    QComboBox *ComboTp = nullptr;
    QCheckBox *CheckMovement = nullptr;
    QGroupBox *GroupAlda = nullptr;
    QCheckBox *CheckPult = nullptr;
    QCheckBox *CheckRepeater = nullptr;
    QSpinBox *SpinRepeater = nullptr;
    QSpinBox *SpinCDay = nullptr;
    QSpinBox *SpinCHour = nullptr;
    QCheckBox *CheckFixAll = nullptr;
    QVector<QCheckBox *> TasksAlda;  // polling boxes of the 433 MHz group
    QVector<QCheckBox *> Tasks868;   // polling boxes of the 868 MHz group
    QVector<QCheckBox *> ConfigAlda; // configuration boxes
    QVector<QCheckBox *> Config868;
    QCheckBox *CheckSetPult_433 = nullptr;
    QComboBox *ComboSummer_433 = nullptr;
    QComboBox *ComboSummer_868 = nullptr;
    QSpinBox *SpinChannel = nullptr;
    QSpinBox *SpinUtc = nullptr;

    QLabel *PanelCount = nullptr;
    QLabel *PanelIndex = nullptr;
    QLabel *PanelCount868 = nullptr;
    QLabel *PanelIndex868 = nullptr;
    QLabel *LabelAttention = nullptr;
    QLabel *StatusPause = nullptr; // the restored pause record, when it cannot be continued

    QAction *ActionStart = nullptr;
    QAction *ActionPause = nullptr;
    QAction *ActionContinue = nullptr;
    QAction *ActionStop = nullptr;
    QAction *ActionIndex = nullptr;
    QAction *ActionPlace = nullptr;
    QAction *ActionBreak = nullptr;
    QAction *ActionExit = nullptr;
    QAction *ActionFields = nullptr;
    QAction *ActionAbout = nullptr;
    QAction *ActionAldaSetting = nullptr;
    QAction *ActionBrenaSetting = nullptr;
    QAction *ActionReaderSetting = nullptr;
    QAction *ActionGpsSetting = nullptr;
    QAction *ActionAldaList = nullptr;
    QAction *ActionBrenaList = nullptr;
    QAction *ActionReaderList = nullptr;

    QTimer *TimerProcess = nullptr;
    QTimer *TimerListen = nullptr;
    Run433 *Run = nullptr; // the 433 MHz run
    TFormFields *FormFields = nullptr;
    TFormInfo *FormInfo = nullptr;
    // Result windows of the 433 MHz, 868 MHz and hand-held reader runs.
    TFormMetering *FormMetering = nullptr;
    TFormMetering868 *FormMetering868 = nullptr;
    TFormMeteringReader *FormMeteringReader = nullptr;
    polvane::TFormGps *FormGps = nullptr;
    polvane::TFormRadioModem *FormRadioModem = nullptr;
    // The hand-held reader unit's window and the reader's part of a run.
    TFormRadioReader *FormRadioReader = nullptr;
    ReaderRun *readerRun() const { return m_readerRun.get(); }
    TFormRadio868 *FormRadio868 = nullptr;
    // The 868 MHz part of a run (with the Brena window and a store).
    Run868 *run868() const { return m_run868.get(); }

    // --- handlers ---
    void TimerProcessTimer();
    void CheckTpClick();
    void CheckModeClick();
    void CheckSetPultClick();
    void ActionFieldsExecute();
    void ActionPlaceExecute();
    void ActionPauseExecute();
    void ListDblClick(polvane::ReportList *list);
    void MarkClick(int index);
    void PlanClick(Qt::MouseButton button, const QPoint &planPixel);
    // The own position can be found without the operator (Part of the run).
    std::function<bool()> CanDeterminePosition;

signals:
    // Run actions, for the collection runs.
    void StartRequested();
    void ContinueRequested();
    void StopRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void startListenTimer();
    void buildWindow();
    void buildMenus();
    QWidget *buildModePage();
    QWidget *buildConfigPage();
    QWidget *buildPlanPane();
    void bindDevices();
    void startUp();
    void fillLists();
    void restoreSettings();
    void restorePause();
    void checkRestricted();
    void saveSettings();
    void applyTints();
    void updateCounts();
    QMessageBox::StandardButton ask(QMessageBox::Icon icon, const QString &caption, const QString &text,
                                    QMessageBox::StandardButtons buttons);

    Hooks m_hooks;
    std::unique_ptr<Run868Window> m_run868Window;
    std::unique_ptr<Run868> m_run868;
    std::unique_ptr<Run868Device> m_run868Device; // goes before the run it forwards to
    std::unique_ptr<polvane::plan::TStorePlanSource> m_planSource;
    std::unique_ptr<ReaderRun> m_readerRun;
    bool m_columnsBuilt = false;
    bool m_runAvailable = false;
    bool m_optionalShown[4] = {false, false, false, false};
    int m_attentionTicks = 0;
    QString m_attentionText;
};

// Task mask of a group: the sum of 2 to the power of (tag mod 32) over its
// ticked boxes.
int TaskMask(const QVector<QCheckBox *> &boxes);
void ApplyTaskMask(const QVector<QCheckBox *> &boxes, int mask);

} // namespace reader
