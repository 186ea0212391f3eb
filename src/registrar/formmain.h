#pragma once

#include "common/plan/aboutpoint.h"
#include "common/startup/programshell.h"
#include "common/ui/askbox.h"
#include "registrar/configrun/configrun.h"
#include "registrar/pointlist/pointlist.h"

#include <QMessageBox>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QComboBox;
class QSpinBox;
class QDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSplitter;
class QTabWidget;
class QThread;
class QTimer;
class QToolBar;
class QTreeWidgetItem;

namespace polvane {
class ReportList;
class RowList;
class TFormGps;
class TFormRadioModem;
class TFrame_Ctrl;
namespace plan {
class TPlanView;
class TStorePlanSource;
} // namespace plan
} // namespace polvane

namespace registrar {

class TFormExportOskel;
class TFormExportPrell;
class TFormImportOskel;
class TFormImportPrell;
class TFormImportTamsk;
class TFormBreakerSetting;
class TFormNote;
class TFormPoint;
class TFormSelColumn;
class TFormSelMap;
namespace plans {
class PlanEditor;
class TFormGraphicSetting;
class TFormPictureSize;
} // namespace plans
namespace accounts {
class TFormAboutCounter;
class TFormAccount;
class TFormCounter;
class TFormReportType;
} // namespace accounts

// Registrar's main window "Конфигурирование точек учета": the point list
// with its filter and search, the site plan, the device frames and every
// menu of the configuration tasks. The shell opens the store and checks its
// structure; only after a good check does the window clean up, fill its
// lists and read the supervisor's lock.
class TFormMain : public polvane::ProgramMainWindow
{
    Q_OBJECT
public:
    // How the window talks to the operator; tests replace the boxes.
    struct Hooks
    {
        polvane::MessageFn message = polvane::ShowError;
        polvane::MessageFn info = polvane::ShowInformation; // notices ("Задания выполнены")
        polvane::MessageFn warn; // warnings of the store's start; empty: the shell's box
        polvane::MigratorFn migrator = polvane::StartMigrator;
        polvane::AskFn ask; // question boxes

        // A masked one-line input ("Ввод:"); nullopt when cancelled.
        std::function<std::optional<QString>(const QString &caption)> password;
        // Shows a modal dialog; returns its result.
        std::function<int(QDialog *)> exec;
        // Device windows are created unless switched off (tests without ports).
        bool devices = true;
        int lockIterations = 600000;
        // Plan editing: a one-line prompt (nullopt when cancelled) and the
        // file dialogs (empty when cancelled).
        std::function<std::optional<QString>(const QString &caption, const QString &label, const QString &text)> prompt;
        std::function<QString(bool save, const QString &filter)> fileName;
    };

    explicit TFormMain(QWidget *parent = nullptr);
    explicit TFormMain(Hooks hooks, QWidget *parent = nullptr);
    ~TFormMain() override;

    // The program's title: the window caption and the caption of its messages.
    static QString Title();

    // --- point list ---
    void LoadAccount(bool rebuildColumns);
    void LoadAccountFilter();
    void LoadAccountFind();
    void LoadCombo(const QString &sql, QComboBox *combo, bool for_all, const polvane::StoreParams &params = {});
    int GetIdAccountItem(const QTreeWidgetItem *item) const;
    static QString GetVersion(int version) { return pointlist::GetVersion(version); }
    void CheckClasure();
    // Rows marked on the current plan (the mark image is set).
    bool RowMarked(const QTreeWidgetItem *item) const;
    quint32 columns() const { return m_columns; }
    void SetColumns(quint32 mask);

    // --- actions ---
    // Derives every action's state from selection, plan, run and lock.
    void UpdateActions();
    // Actions of later work stay disabled until it exists; tests lift the gate.
    void SetUnbuiltGateLifted(bool lifted);
    QList<QAction *> AllActions() const;
    bool IsBuilt(const QAction *action) const;

    void ActionDelAccountExecute();
    void ActionRefreshExecute();
    void ActionPointExecute();
    void ActionViewExecute();
    void ActionColumnsExecute();
    void ActionLimitedExecute();
    void ActionDeLimitExecute();
    void ActionAboutExecute();

    // --- balance groups, keys and store upkeep (formmain_upkeep.cpp) ---
    void ActionBalanceExecute();
    void ActionCryptoExecute();
    void ActionClearDbExecute();
    void ActionDelOldExecute();
    void ActionCopyExecute();
    void ActionPasteExecute();
    void ActionFromArchiveExecute();
    void ActionWorkDirExecute();
    void ActionRenameStreetExecute();
    void ActionSystemInfoExecute();
    void ActionJoinExecute();
    void ShowPointInfo(int markIndex);
    // The start-up copy into the archive folder, in the background.
    void StartAutoArchive();
    bool AutoArchiveRunning() const;
    // --- end of balance groups, keys and store upkeep ---

    // --- points and meters (formmain_accounts.cpp) ---
    void ActionAddAccountExecute();
    void ActionUpdAccountExecute();
    void ActionReportTypeExecute();
    // "Таблица типов" beside the dialog that asks for it (none: the window).
    void ShowReportTypes(QDialog *opener);
    accounts::TFormAccount *FormAccount = nullptr;
    accounts::TFormCounter *FormCounter = nullptr;
    accounts::TFormAboutCounter *FormAboutCounter = nullptr;
    accounts::TFormReportType *FormReportType = nullptr;
    // --- end of points and meters ---

    // --- plan editing (formmain_plans.cpp) ---
    // Whether the caller may go on after asking to save a changed plan.
    bool CheckModified();
    void ActionNewPlanExecute();
    void ActionLoadPictureExecute();
    bool ActionSavePlanExecute(); // false: cancelled, refused or failed
    void ActionDelPictureExecute();
    void ActionSaveToFileExecute();
    void ActionSaveWithShapeExecute();
    void ActionDelClasureExecute();
    void ActionUndoExecute();
    void ToolResizeClick();
    void ToolSettingClick();
    void OpenGraphicEditor(bool open);
    void PlanMouseDown(Qt::MouseButton button, const QPoint &planPixel);
    void PlanMouseMove(const QPoint &planPixel);
    void PlanMouseUp(Qt::MouseButton button, const QPoint &planPixel);
    bool f_modified() const;
    plans::PlanEditor &Editor() { return *m_editor; }
    QAction *ToolClasure = nullptr;
    QAction *ActionGraphic = nullptr;
    QAction *ActionUndo = nullptr;
    QToolBar *ToolBarPlan = nullptr;
    QToolBar *ToolGraphic = nullptr;
    QAction *ToolDelete = nullptr;
    QAction *ToolPencil = nullptr;
    QAction *ToolLine = nullptr;
    QAction *ToolRectangle = nullptr;
    QAction *ToolEllipse = nullptr;
    QAction *ToolText = nullptr;
    QAction *ToolSetting = nullptr;
    QAction *ToolResize = nullptr;
    plans::TFormPictureSize *FormPictureSize = nullptr;
    plans::TFormGraphicSetting *FormGraphicSetting = nullptr;
    // --- end of plan editing ---

    // --- exchange documents (formmain_exchange.cpp) ---
    void ActionExportOskelExecute();
    void ActionExportPrellExecute();
    void ActionImportPrellExecute();
    void ActionImportOskelExecute();
    void ActionImportTamskExecute();
    TFormExportOskel *FormExportOskel = nullptr;
    TFormExportPrell *FormExportPrell = nullptr;
    TFormImportPrell *FormImportPrell = nullptr;
    TFormImportOskel *FormImportOskel = nullptr;
    TFormImportTamsk *FormImportTamsk = nullptr;

    // Run state of the configuration run (its work comes later).
    enum class RunState { Idle, Running, Paused };
    void SetRunState(RunState state);
    RunState CurrentRunState() const { return m_run; }

    bool f_start = false;
    bool f_limited = false;
    QString dir;            // application folder: help file, blank plan
    QStringList list_info;  // notices shown once at the first show
    QVector<polvane::plan::TBearing> bearings;

    // --- controls ---
    QTabWidget *PageLeft = nullptr;
    QWidget *TabAccount = nullptr;
    QWidget *TabModem = nullptr;
    QTabWidget *PageFilter = nullptr;
    QWidget *TabFilter = nullptr;
    QWidget *TabFind = nullptr;
    QComboBox *ComboStreet = nullptr;
    QComboBox *ComboHouse = nullptr;
    QComboBox *ComboTp = nullptr;
    QComboBox *ComboRoute = nullptr;
    QLineEdit *EditNumber = nullptr;
    QComboBox *ComboType = nullptr;
    QLabel *StatusAccount = nullptr;
    polvane::ReportList *ListAccount = nullptr;
    QToolBar *ToolBarAccount = nullptr;
    QLabel *LabelLimited = nullptr;
    QPushButton *Button1 = nullptr;
    QWidget *PanelLeft = nullptr;
    QWidget *PanelPlan = nullptr;
    QWidget *PanelCtrl = nullptr;
    polvane::plan::TPlanView *PlanView = nullptr;
    QGroupBox *RadioClasure = nullptr;
    QRadioButton *RadioAll = nullptr;
    QRadioButton *RadioList = nullptr;
    polvane::TFrame_Ctrl *Frame_433 = nullptr;
    polvane::TFrame_Ctrl *Frame_Gps = nullptr;
    QProgressBar *GaugeRadioDdm = nullptr;
    QTimer *TimerState = nullptr;

    polvane::TFormGps *FormGps = nullptr;
    polvane::TFormRadioModem *FormRadioModem = nullptr;
    TFormNote *FormNote = nullptr;
    TFormSelColumn *FormSelColumn = nullptr;
    TFormSelMap *FormSelMap = nullptr;
    TFormPoint *FormPoint = nullptr;

    QList<QMenu *> Menus; // the main menu, in order ("?" last)

    // "Точка учета"
    QAction *ActionAddAccount = nullptr;
    QAction *ActionUpdAccount = nullptr;
    QAction *ActionDelAccount = nullptr;
    QAction *ActionRefresh = nullptr;
    QAction *ActionPoint = nullptr;
    QAction *ActionView = nullptr;
    QAction *ActionColumns = nullptr;
    QAction *ActionExit = nullptr;
    // "Alda"
    QAction *ActionGroupAddress = nullptr;
    QAction *ActionPause = nullptr;
    QAction *ActionContinue = nullptr;
    QAction *ActionStop = nullptr;
    QAction *ActionIndex = nullptr;
    QAction *ActionPlace = nullptr;
    // "План"
    QAction *ActionNewPlan = nullptr;
    QAction *ActionLoadPicture = nullptr;
    QAction *ActionSavePlan = nullptr;
    QAction *ActionDelPicture = nullptr;
    QAction *ActionSaveToFile = nullptr;
    QAction *ActionSaveWithShape = nullptr;
    QAction *ActionDelClasure = nullptr;
    // "Балансы"
    QAction *ActionBalance = nullptr;
    // "Управление БД"
    QAction *ActionExportOskel = nullptr;
    QAction *ActionExportPrell = nullptr;
    QAction *ActionImportPrell = nullptr;
    QAction *ActionImportOskel = nullptr;
    QAction *ActionSystemInfo = nullptr;
    QAction *ActionImportTamsk = nullptr;
    QAction *ActionCopy = nullptr;
    QAction *ActionPaste = nullptr;
    QAction *ActionJoin = nullptr;
    QAction *ActionClearDb = nullptr;
    QAction *ActionDelOld = nullptr;
    QAction *ActionRenameStreet = nullptr;
    QAction *ActionArchive = nullptr;
    QAction *ActionFromArchive = nullptr;
    QAction *ActionWorkDir = nullptr;
    // "Политики"
    QAction *ActionCrypto = nullptr;
    QAction *ActionLimited = nullptr;
    QAction *ActionDeLimit = nullptr;
    // "Устройства"
    QAction *ActionDevAlda = nullptr;
    QAction *ActionDevGps = nullptr;
    // "?" (its "Справка" is the shell's ActionHelp)
    QAction *ActionReportType = nullptr;
    QAction *ActionAbout = nullptr;

    // --- Alda: the configuration run (formmain_alda.cpp) ---
    std::unique_ptr<ConfigRun> Run;
    QWidget *PanelTask = nullptr;
    QCheckBox *CheckGroup = nullptr;
    QCheckBox *CheckTime = nullptr;
    QComboBox *ComboSummer = nullptr;
    QCheckBox *CheckPult = nullptr;
    QCheckBox *CheckLimit = nullptr;
    QCheckBox *CheckChannel = nullptr;
    QSpinBox *SpinTask = nullptr;
    QCheckBox *CheckBreakerSetting = nullptr;
    QPushButton *ButtonBreakerSetting = nullptr;
    QCheckBox *CheckPeriodProfile = nullptr;
    QComboBox *ComboPeriodProfile = nullptr;
    QCheckBox *CheckModeBack = nullptr;
    QComboBox *ComboModeBack = nullptr;
    QWidget *PanelRun = nullptr;
    QCheckBox *CheckRepeator = nullptr;
    QSpinBox *SpinRepeator = nullptr;
    QCheckBox *CheckTransStation = nullptr;
    QComboBox *ComboTransStation = nullptr;
    polvane::RowList *ListModem_0 = nullptr;
    polvane::RowList *ListModem = nullptr;
    QLabel *StatusModem_0 = nullptr;
    QLabel *StatusModem = nullptr;
    QLabel *PanelIndex = nullptr;
    QLabel *PanelAttention = nullptr;
    QTimer *TimerListen = nullptr;
    TFormBreakerSetting *FormBreakerSetting = nullptr;
    // The own position from the GPS receiver on the plan; tests replace it.
    std::function<std::optional<QPoint>()> OwnPositionSource;
    void SetAldaLink(polvane::modem433::LinkEngine *link);
    ConfigOptions TaskOptions() const;
    void SetTaskOptions(const ConfigOptions &options);
    void ActionGroupAddressExecute();
    void ActionPauseExecute();
    void ActionContinueExecute();
    void ActionStopExecute();
    void ActionIndexExecute();
    void ActionPlaceExecute();
    void PlanClick(Qt::MouseButton button, const QPoint &pixel);
    // --- end of Alda ---

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildWindow();
    QWidget *buildAccountPage();
    QWidget *buildPlanPane();
    void buildActions();
    void bindAccountActions(); // formmain_accounts.cpp
    void bindPlanActions();    // formmain_plans.cpp
    void planToolsState();
    void planCursor();
    void showPicture(const QImage &picture, int planId, const QImage &thumb = QImage());
    void afterPlanLoaded();
    void savePlanBmp(bool withMarks);
    std::shared_ptr<plans::PlanEditor> m_editor;
    QString m_shownPlan; // name of the plan shown, empty for a new one
    void buildMenus();
    void bindDevices();
    void bindUpkeep(); // formmain_upkeep.cpp
    void stopUpkeep();
    bool replaceStore(const QString &sourceFolder, const QString &caption);
    void bindExchange();
    void startUp();
    void readSettings();
    void saveSettings();
    void applyTints();
    void fillFilterCombos();
    void ComboStreetChange();
    void TimerStateTimer();
    void LoadPlanFromDb();
    void planLoaded();
    void applyMarkFilter();
    void fillList(const pointlist::PointList &list);
    void listFailed(const QString &error);
    void rebuildColumns();
    void SetLimited(bool limited);
    int selectedCount() const;
    QVector<int> selectedAccounts() const;
    int execDialog(QDialog *dialog);
    std::optional<QString> askPassword(const QString &caption);
    QMessageBox::StandardButton ask(QMessageBox::Icon icon, const QString &caption, const QString &text,
                                    QMessageBox::StandardButtons buttons);
    void message(const QString &caption, const QString &text);

    // Alda (formmain_alda.cpp).
    void buildAldaPage();
    void bindAldaLink();
    void updateAldaActions();
    void aldaTick();
    void askOwnPosition();
    void startRun();
    void doContinue();
    void fillTransStations();
    void showRunLists();
    void restoreAldaPause();
    void aldaClosing();
    polvane::modem433::LinkEngine *m_aldaLink = nullptr;
    bool m_gpsPosition = false;
    int m_attentionTicks = 0;

    struct ActionRule
    {
        QAction *action;
        std::function<bool()> rule;
        bool built;
    };
    QAction *makeAction(const char *name, const QString &caption, const QString &hint, bool built,
                        std::function<bool()> rule, const QKeySequence &key = {});

    Hooks m_hooks;
    std::unique_ptr<polvane::plan::TStorePlanSource> m_planSource;
    QVector<ActionRule> m_rules;
    bool m_gateLifted = false;
    bool m_shown = false;
    bool m_storeReady = false;
    quint32 m_columns = pointlist::DefaultColumns;
    QVariant m_transStation; // kept as read until the run owns it
    bool m_autoArchive = true;
    RunState m_run = RunState::Idle;
    // store upkeep (formmain_upkeep.cpp)
    std::shared_ptr<std::atomic<bool>> m_archiveStop;
    QThread *m_archiveThread = nullptr;
};

} // namespace registrar
