/*
 * Declares Reporter's main window. The Page enum indexes every per-page array: actions, date
 * pickers, about lines, page widgets. It is also the index in the page selector and in the page
 * stack. Hooks let tests replace the message box, the delete question and the save dialog. Page
 * reports run on m_job. m_jobList, m_jobPage and m_jobAfter hold the target list, page and
 * follow-up of the running report. The repair runs on a separate job, m_repair.
 */
#pragma once

#include "common/lists/reportlist.h"
#include "common/lists/rowlist.h"
#include "common/reports/reportjob.h"
#include "common/startup/programshell.h"
#include "common/startup/startup.h"
#include "reporter/reports/metering.h"
#include "reporter/reports/reports.h"

#include <QPointer>
#include <QStringList>

#include <array>
#include <functional>

class QAction;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace polvane {
class ReportList;
}

namespace reporter {

class TFormMeteringSetting;
class TFormParamSetting;

// Page indexes: also the tags of each page's actions and description lines.
enum Page : int {
    // The order matches PageCaptions() and the order in which buildPages adds pages to the stack.
    PageMetering = 0,
    PageYear,
    PageService,
    PageBalance,
    PageData,
    PageReceive,
    PageTask,
    PageParam,
    PageTamper,
    PageStateDlms,
    PageInfo,
    // The number of pages (11). It sizes every per-page array.
    PageCount
};

// Reporter's main window: the point list with its filters, eleven report
// pages, printing and export. Each report runs off the window's thread.
class TFormMain : public polvane::ProgramMainWindow
{
    Q_OBJECT
public:
    // What tests replace: message boxes, the delete question, the save dialog.
    struct Hooks
    {
        polvane::MessageFn message = polvane::ShowError;
        // When empty, the constructor installs an OK/Cancel question that returns true only on OK.
        std::function<bool(QWidget *, const QString &caption, const QString &text)> confirm;
        std::function<QString(QWidget *)> xmlFileName;
        // When true, the first show queues StartRepair.
        bool repairAtStart = true;
    };

    explicit TFormMain(QWidget *parent = nullptr);
    explicit TFormMain(Hooks hooks, QWidget *parent = nullptr);
    ~TFormMain() override;

    static QString Title();
    static QStringList PageCaptions();

    // The report list of a page (GetListView).
    polvane::RowList *GetListView(int index) const;
    // No bounds check is made: index must be in 0..PageCount-1.
    QAction *QueryAction(int index) const { return ActionQuery[size_t(index)]; }
    QAction *PrintAction(int index) const { return ActionPrint[size_t(index)]; }
    QAction *ExcelAction(int index) const { return ActionExcel[size_t(index)]; }
    QAction *XmlAction() const { return ActionXml; }
    QAction *DeleteAction() const { return ActionDelete; }
    const QStringList &About(int index) const { return m_about[size_t(index)]; }
    polvane::ReportJob &Job() { return m_job; }
    polvane::ReportJob &RepairJob() { return m_repair; }
    bool RepairFinished() const { return m_repairFinished; }

    // Runs the report of a page (its "Запрос").
    void RunReport(int index);
    // Print to a PDF file instead of the printer (tests).
    bool PrintPageToPdf(int index, const QString &path, QString *error = nullptr);
    // The grid that printing and export hand on (with "не все" on "Показания").
    polvane::ListGrid PageGrid(int index) const;
    // What printing and export read of a page's list.
    polvane::ListCells PageCells(int index) const;
    void ExportXml();
    void DeleteSelected();
    void ListSelClick(int index);
    void IndicateActivePage(int index);

    QComboBox *ComboStreet = nullptr;
    QComboBox *ComboHouse = nullptr;
    QComboBox *ComboTp = nullptr;
    QComboBox *ComboRoute = nullptr;
    polvane::ReportList *ListAccount = nullptr;
    QLabel *StatusAccount = nullptr;
    QListWidget *ListSel = nullptr;
    QStackedWidget *PageReport = nullptr;
    // Only pages built with a period get pickers. The year and counters pages keep null entries.
    std::array<QDateTimeEdit *, PageCount> DateFrom{};
    std::array<QDateTimeEdit *, PageCount> DateTo{};

    polvane::RowList *ListMetering = nullptr;
    polvane::RowList *ListYear = nullptr;
    polvane::RowList *ListService = nullptr;
    polvane::RowList *ListBalance = nullptr;
    polvane::RowList *ListData = nullptr;
    polvane::RowList *ListReceive = nullptr;
    // The accepted and not-accepted lists at the side of the receive page.
    polvane::RowList *ListGoodReceive = nullptr;
    polvane::RowList *ListBadReceive = nullptr;
    polvane::RowList *ListTask = nullptr;
    polvane::RowList *ListParam = nullptr;
    polvane::RowList *ListTamper = nullptr;
    polvane::RowList *ListStateDlms = nullptr;
    polvane::RowList *ListInfo = nullptr;
    // At least one selected name is needed to enable the balance query.
    QListWidget *ListNameBalance = nullptr;
    QPlainTextEdit *MemoBalance = nullptr;
    QSpinBox *SpinYear = nullptr;
    QSpinBox *SpinDayYear = nullptr;
    QComboBox *ComboReceive = nullptr;
    QComboBox *ComboTask = nullptr;
    QComboBox *ComboService = nullptr;
    QCheckBox *CheckStatus = nullptr;
    QCheckBox *CheckStatusDlms = nullptr;
    QPushButton *ButtonBadExcel = nullptr;
    QProgressBar *ProgressReport = nullptr;
    QPushButton *ButtonStop = nullptr;
    QLabel *StatusRepair = nullptr;
    // Created with the window as parent and deleted explicitly in the destructor.
    TFormMeteringSetting *FormMeteringSetting = nullptr;
    TFormParamSetting *FormParamSetting = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void build();
    QWidget *buildFilters();
    void buildPages();
    QWidget *newPage(int index, polvane::RowList *list, bool period, QWidget *controls = nullptr);
    void buildActions();
    QMenu *pageMenu(int index, QMenu *menu);
    void restoreSettings();
    void saveSettings();

    void LoadCombo(const QString &sql, QComboBox *combo, bool forAll);
    void LoadAccount();
    void LoadBalanceList();
    void StreetChanged();
    void updateQueryActions();
    ReportFilter filter() const;
    ReportPeriod period(int index) const;
    void MeteringColumns(bool runQuery);
    void ListReceiveSelectItem();
    void ExportBadReceive();
    void TaskComboChanged();
    void ReceiveComboChanged();
    void PrintPage(int index);
    void ExportPage(int index);
    void StartRepair();

    // Runs work on the report job; rows go into list, after() runs on success.
    using PageWork = std::function<bool(polvane::ReportControl &, ReportRows *rows, QString *error)>;
    // Rows from work go into list. after runs only when the job succeeds.
    void startJob(int index, polvane::RowList *list, const PageWork &work, std::function<void()> after = {});
    void takeRows(polvane::ListRows &part);
    void jobFinished(bool ok, bool stopped, const QString &error);

    Hooks m_hooks;
    std::array<QAction *, PageCount> ActionQuery{};
    std::array<QAction *, PageCount> ActionPrint{};
    std::array<QAction *, PageCount> ActionExcel{};
    std::array<QStringList, PageCount> m_about;
    std::array<QWidget *, PageCount> m_pages{};
    QAction *ActionXml = nullptr;
    QAction *ActionDelete = nullptr;
    QAction *ActionSetting = nullptr;
    QAction *ActionParamSetting = nullptr;

    polvane::ReportJob m_job;
    polvane::ReportJob m_repair;
    // Becomes null if the target list is destroyed while the job is still running.
    QPointer<polvane::RowList> m_jobList;
    // -1 until a report has been started.
    int m_jobPage = -1;
    std::function<void()> m_jobAfter;
    bool m_repairFinished = false;
    // Set once StartUp has returned in the constructor.
    bool m_started = false;
    // Makes showEvent's first-show work run only once.
    bool m_columnsBuilt = false;
};

} // namespace reporter
