// The eleven pages of Reporter's main window, their actions and menus.
#include "reporter/formmain.h"

#include "common/lists/exportlist.h"
#include "common/lists/reportlist.h"
#include "common/startup/startup.h"
#include "common/vocab/texts.h"
#include "platform/print/printers.h"
#include "reporter/formsettings.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

namespace reporter {

using polvane::RowList;
using C = polvane::ReportColumn;

namespace {

// Sets the object name, columns and selection mode, and gives a context menu built from the list's
// own actions. The mark icon is set on every list built here.
RowList *newList(QWidget *parent, const QVector<C> &columns, const QString &name, bool multi = false)
{
    auto *list = new RowList(parent);
    list->setObjectName(name);
    list->SetColumns(columns);
    list->setSelectionMode(multi ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
    // The decrease mark of "Данные".
    list->rows().setMarkIcon(list->style()->standardIcon(QStyle::SP_ArrowDown));
    return list;
}

// Date-only or date-and-time display, always with a calendar popup.
QDateTimeEdit *picker(QWidget *parent, bool withTime)
{
    auto *edit = new QDateTimeEdit(parent);
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(withTime ? QStringLiteral("dd.MM.yyyy HH:mm:ss") : QStringLiteral("dd.MM.yyyy"));
    return edit;
}

} // namespace

// Lays a page out as a tool bar named ToolBar<index>, then a row with the optional period pickers
// and controls, then the list stretched below. Pages go into PageReport in call order, so calls
// must follow the Page enum order for the stack index to equal the page index.
QWidget *TFormMain::newPage(int index, RowList *list, bool period, QWidget *controls)
{
    auto *page = new QWidget(PageReport);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(2, 2, 2, 2);
    auto *tools = new QToolBar(page);
    tools->setObjectName(QStringLiteral("ToolBar%1").arg(index));
    tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
    layout->addWidget(tools);
    auto *row = new QHBoxLayout;
    if (period) {
        // The balance and receive periods are whole days, so their pickers show only the date.
        const bool withTime = index != PageBalance && index != PageReceive;
        DateFrom[size_t(index)] = picker(page, withTime);
        DateTo[size_t(index)] = picker(page, withTime);
        const QDate today = QDate::currentDate();
        const QDate first(today.year(), today.month(), 1);
        // Receive defaults to today alone and balance to the first of the month through today.
        // Other pages default to whole days: on day 17, from day 1 at 00:00:00 to day 17 at
        // 23:59:59.
        if (index == PageReceive) {
            DateFrom[size_t(index)]->setDate(today);
            DateTo[size_t(index)]->setDate(today);
        } else if (index == PageBalance) {
            DateFrom[size_t(index)]->setDate(first);
            DateTo[size_t(index)]->setDate(today);
        } else {
            DateFrom[size_t(index)]->setDateTime(QDateTime(first, QTime(0, 0)));
            DateTo[size_t(index)]->setDateTime(QDateTime(today, QTime(23, 59, 59)));
        }
        row->addWidget(new QLabel(QStringLiteral("с "), page));
        row->addWidget(DateFrom[size_t(index)]);
        row->addWidget(new QLabel(QStringLiteral("по"), page));
        row->addWidget(DateTo[size_t(index)]);
    }
    if (controls)
        row->addWidget(controls);
    row->addStretch(1);
    layout->addLayout(row);
    if (list)
        layout->addWidget(list, 1);
    // Kept so that buildActions can find each page's tool bar.
    m_pages[size_t(index)] = page;
    PageReport->addWidget(page);
    return page;
}

void TFormMain::buildPages()
{
    const int kText = polvane::SortText, kAddr = polvane::SortAddress, kDate = polvane::SortDateTime,
              kInt = polvane::SortInteger, kFloat = polvane::SortFloat;

    ListMetering = newList(this, {{QStringLiteral("Адрес"), kAddr, 180}, {QStringLiteral("Счетчик"), kText, 140},
                                  {QStringLiteral("Дата"), kDate, 130}, {QStringLiteral("Тариф"), kText, 50},
                                  {QStringLiteral("Показания"), kFloat, 90}},
                           QStringLiteral("ListMetering"));
    newPage(PageMetering, ListMetering, true);

    // The year list has 16 columns: address, meter, tariff, twelve months and a total.
    ListYear = newList(this, {}, QStringLiteral("ListYear"));
    {
        QVector<C> cols{{QStringLiteral("Адрес"), kAddr, 180}, {QStringLiteral("Счетчик"), kText, 140},
                        {QStringLiteral("Тариф"), kDate, 50}};
        for (const char *m : {"Январь", "Февраль", "Март", "Апрель", "Май", "Июнь", "Июль", "Август", "Сентябрь",
                              "Октябрь", "Ноябрь", "Декабрь"})
            cols.push_back({QString::fromUtf8(m), kFloat, 70});
        cols.push_back({QStringLiteral("Всего"), kFloat, 80});
        ListYear->SetColumns(cols);
    }
    auto *yearControls = new QWidget(this);
    auto *yl = new QHBoxLayout(yearControls);
    yl->setContentsMargins(0, 0, 0, 0);
    SpinYear = new QSpinBox(yearControls);
    SpinYear->setRange(2009, 2134);
    // The current year is clamped into the spin box range.
    SpinYear->setValue(std::clamp(QDate::currentDate().year(), 2009, 2134));
    SpinDayYear = new QSpinBox(yearControls);
    // A settlement day of at most 28 exists in every month.
    SpinDayYear->setRange(1, 28);
    yl->addWidget(new QLabel(QStringLiteral("за"), yearControls));
    yl->addWidget(SpinYear);
    yl->addWidget(new QLabel(QStringLiteral("расчетный день"), yearControls));
    yl->addWidget(SpinDayYear);
    newPage(PageYear, ListYear, false, yearControls);

    ListService = newList(this, {{QStringLiteral("Адрес"), kAddr, 180}, {QStringLiteral("Счетчик"), kText, 140},
                                 {QStringLiteral("Дата"), kDate, 130}, {QStringLiteral("Статус"), kText, 120},
                                 {QStringLiteral("Мощность ДДМ, Вт"), kInt}, {QStringLiteral("Посл. сеанс ДДМ"), kDate},
                                 {QStringLiteral("ДДМ"), kInt}, {QStringLiteral("Время работы"), kText},
                                 {QStringLiteral("КСТР"), kInt}, {QStringLiteral("Откл. врем."), kInt},
                                 {QStringLiteral("Коррекции"), kInt}},
                          QStringLiteral("ListService"));
    auto *serviceControls = new QWidget(this);
    auto *sl = new QHBoxLayout(serviceControls);
    sl->setContentsMargins(0, 0, 0, 0);
    CheckStatus = new QCheckBox(QStringLiteral("Расшифр. статус"), serviceControls);
    // This default is replaced by restoreSettings.
    CheckStatus->setChecked(true);
    ComboService = new QComboBox(serviceControls);
    // The two entries match the 0..1 range that restoreSettings allows for "LastService".
    ComboService->addItems({QStringLiteral("все"), QStringLiteral("последние")});
    sl->addWidget(CheckStatus);
    sl->addWidget(ComboService);
    newPage(PageService, ListService, true, serviceControls);

    ListBalance = newList(this, {{QStringLiteral("Название баланса"), kText, 160},
                                 {QStringLiteral("Счетчики баланса"), kFloat, 110},
                                 {QStringLiteral("Счетчики потребителей"), kFloat, 130},
                                 {QStringLiteral("Небаланс,%"), kFloat, 80},
                                 {QStringLiteral("Примечания"), kText, 120}},
                          QStringLiteral("ListBalance"));
    {
        // Balance names on the left. On the right, a vertical split with the balance table over a
        // read-only note field.
        auto *split = new QSplitter(Qt::Horizontal, this);
        ListNameBalance = new QListWidget(split);
        ListNameBalance->setObjectName(QStringLiteral("ListNameBalance"));
        ListNameBalance->setSelectionMode(QAbstractItemView::ExtendedSelection);
        {
            ListNameBalance->setAutoFillBackground(true);
            QPalette p = ListNameBalance->palette();
            const QColor base = QApplication::palette().color(QPalette::Base);
            // Lowers the blue part of the base color by 8 percent with integer division: blue 255
            // becomes 255 - 2040/100 = 235.
            p.setColor(QPalette::Base, QColor(base.red(), base.green(), base.blue() - base.blue() * 8 / 100));
            ListNameBalance->setPalette(p);
        }
        auto *rightSide = new QSplitter(Qt::Vertical, split);
        // ListBalance was created with the window as parent and is moved into the splitter.
        ListBalance->setParent(rightSide);
        rightSide->addWidget(ListBalance);
        MemoBalance = new QPlainTextEdit(rightSide);
        MemoBalance->setObjectName(QStringLiteral("MemoBalance"));
        MemoBalance->setReadOnly(true);
        split->setSizes({160, 500});
        // Built with no list, so the splitter follows the tool bar and period row.
        QWidget *page = newPage(PageBalance, nullptr, true);
        page->layout()->addWidget(split);
        // Changing which balance names are selected re-evaluates whether "Запрос" is enabled.
        connect(ListNameBalance, &QListWidget::itemSelectionChanged, this, &TFormMain::updateQueryActions);
    }

    ListData = newList(this, {{QStringLiteral("Адрес"), kAddr, 180}, {QStringLiteral("Счетчик"), kText, 140},
                              {QStringLiteral("Дата"), kDate, 130}, {QStringLiteral("Тариф"), kInt, 50},
                              {QStringLiteral("Показания"), kFloat, 90}},
                       QStringLiteral("ListData"), true);
    newPage(PageData, ListData, true);

    // The receive summary columns pass 0 as their sort kind.
    ListReceive = newList(this, {{QStringLiteral("ТП"), 0, 120}, {QStringLiteral("Принято"), 0, 70},
                                 {QStringLiteral("Не принято"), 0, 80}, {QStringLiteral("Частично"), 0, 70}},
                          QStringLiteral("ListReceive"));
    ListGoodReceive = newList(this, {{QStringLiteral("Адрес"), kAddr, 180}, {QStringLiteral("Дата приема"), kDate, 90}},
                              QStringLiteral("ListGoodReceive"));
    ListBadReceive = newList(this, {{QStringLiteral("Адрес"), kAddr, 180}, {QStringLiteral("Счетчик"), kText, 120},
                                    {QStringLiteral("Дата приема"), kDate, 90}},
                             QStringLiteral("ListBadReceive"));
    {
        auto *receiveControls = new QWidget(this);
        auto *rl = new QHBoxLayout(receiveControls);
        rl->setContentsMargins(0, 0, 0, 0);
        ComboReceive = new QComboBox(receiveControls);
        // The entry order gives the indexes 0 and 1 that restoreSettings accepts for
        // "TypeReceive".
        ComboReceive->addItems({QStringLiteral("по ТП"), QStringLiteral("по планам")});
        rl->addWidget(ComboReceive);
        // Built with no list; the summary list and side lists are added below the controls.
        QWidget *page = newPage(PageReceive, nullptr, true, receiveControls);
        auto *split = new QSplitter(Qt::Horizontal, page);
        ListReceive->setParent(split);
        split->addWidget(ListReceive);
        auto *side = new QWidget(split);
        auto *sideLayout = new QVBoxLayout(side);
        sideLayout->setContentsMargins(0, 0, 0, 0);
        sideLayout->addWidget(new QLabel(QStringLiteral(" Принятые"), side));
        sideLayout->addWidget(ListGoodReceive, 1);
        sideLayout->addWidget(new QLabel(QStringLiteral(" Непринятые"), side));
        sideLayout->addWidget(ListBadReceive, 1);
        ButtonBadExcel = new QPushButton(QStringLiteral("Непринятые в Excel"), side);
        sideLayout->addWidget(ButtonBadExcel);
        page->layout()->addWidget(split);
        // Selecting a summary row calls ListReceiveSelectItem.
        connect(ListReceive, &RowList::rowsSelected, this, &TFormMain::ListReceiveSelectItem);
        connect(ComboReceive, &QComboBox::currentIndexChanged, this, &TFormMain::ReceiveComboChanged);
        connect(ButtonBadExcel, &QPushButton::clicked, this, &TFormMain::ExportBadReceive);
    }

    // The fourth column's caption and sort kind come from TaskColumnCaption(0) and
    // TaskColumnKind(0).
    ListTask = newList(this, {{QStringLiteral("Адрес"), kAddr, 180}, {QStringLiteral("Счетчик"), kText, 140},
                              {QStringLiteral("Дата"), kDate, 130}, {TaskColumnCaption(0), TaskColumnKind(0), 120}},
                       QStringLiteral("ListTask"), true);
    ComboTask = new QComboBox(this);
    // The entries follow the order of polvane::ListedOperationCodes(), one per code, shown by
    // OperationName.
    for (const int code : polvane::ListedOperationCodes())
        ComboTask->addItem(polvane::OperationName(code));
    connect(ComboTask, &QComboBox::currentIndexChanged, this, &TFormMain::TaskComboChanged);
    newPage(PageTask, ListTask, true, ComboTask);

    ListParam = newList(this, {{QStringLiteral("Адрес"), kAddr, 180}, {QStringLiteral("Счетчик"), kText, 140},
                               {QStringLiteral("Фаза"), kText, 40}, {QStringLiteral("Тип показаний"), kText, 120},
                               {QStringLiteral("Дата"), kDate, 130}, {QStringLiteral("Показания"), kFloat, 90}},
                        QStringLiteral("ListParam"));
    newPage(PageParam, ListParam, true);

    ListTamper = newList(this, {{QStringLiteral("Адрес"), kAddr, 180}, {QStringLiteral("Счетчик"), kText, 140},
                                {QStringLiteral("Воздействие"), kText, 120}, {QStringLiteral("Дата"), kDate, 130},
                                {QStringLiteral("Сработки"), kInt}, {QStringLiteral("Последняя"), kDate, 130},
                                {QStringLiteral("Длительн."), kText}, {QStringLiteral("Длит. посл."), kText}},
                         QStringLiteral("ListTamper"));
    newPage(PageTamper, ListTamper, true);

    ListStateDlms = newList(this, {{QStringLiteral("Адрес"), kAddr, 180}, {QStringLiteral("Счетчик"), kText, 140},
                                   {QStringLiteral("Дата"), kDate, 130}, {QStringLiteral("Статус"), kText, 120},
                                   {QStringLiteral("Откл. врем., сек."), kInt}, {QStringLiteral("Изм. тар. расп."), kDate},
                                   {QStringLiteral("Пер. проф. мин."), kInt}, {QStringLiteral("Размыкатель"), kText},
                                   {QStringLiteral("Часовой пояс"), kText}, {QStringLiteral("Время активации"), kDate}},
                            QStringLiteral("ListStateDlms"));
    CheckStatusDlms = new QCheckBox(QStringLiteral("Расшифр. статус"), this);
    CheckStatusDlms->setChecked(true);
    newPage(PageStateDlms, ListStateDlms, true, CheckStatusDlms);

    ListInfo = newList(this, {{QStringLiteral("Адрес"), kAddr, 180}, {QStringLiteral("Счетчик"), kText, 140},
                              {QStringLiteral("Группа RFPLC"), kInt}, {QStringLiteral("Адрес FRPLC"), kInt},
                              {QStringLiteral("Лимит мощности"), kInt}, {QStringLiteral("№ пульта"), kInt},
                              {QStringLiteral("Версия ПО"), kText}},
                       QStringLiteral("ListInfo"));
    // The counters page has no period, so its pickers stay null.
    newPage(PageInfo, ListInfo, false);
    // The year column "Тариф" sorts as a number.
    ListYear->SetSortKind(2, kInt);
}

// Creates "Запрос", "Печать" and "Экспорт в Excel" for each page, plus the xml export, delete and
// setting actions. It then builds one menu bar menu per page, whose entries are also added to that
// page's list and tool bar.
void TFormMain::buildActions()
{
    const QStringList menus{QStringLiteral("Показания"),    QStringLiteral("Годовой отчет"),
                            QStringLiteral("Служебная информация"), QStringLiteral("Баланс"),
                            QStringLiteral("Данные"),       QStringLiteral("Прием"),
                            QStringLiteral("Задания"),      QStringLiteral("Параметры"),
                            QStringLiteral("Внешние возд."), QStringLiteral("Текущее состояние"),
                            QStringLiteral("Счетчики")};
    // Printing is enabled for every page only when polvane::CanPrint() is true.
    const bool printer = polvane::CanPrint();
    for (int i = 0; i < PageCount; ++i) {
        ActionQuery[size_t(i)] = new QAction(QStringLiteral("Запрос"), this);
        ActionPrint[size_t(i)] = new QAction(QStringLiteral("Печать"), this);
        ActionExcel[size_t(i)] = new QAction(QStringLiteral("Экспорт в Excel"), this);
        ActionPrint[size_t(i)]->setEnabled(printer);
        // i is captured by value, so each action runs its own page.
        connect(ActionQuery[size_t(i)], &QAction::triggered, this, [this, i] { RunReport(i); });
        connect(ActionPrint[size_t(i)], &QAction::triggered, this, [this, i] { PrintPage(i); });
        connect(ActionExcel[size_t(i)], &QAction::triggered, this, [this, i] { ExportPage(i); });
    }
    ActionXml = new QAction(QStringLiteral("Экспорт в xml"), this);
    ActionXml->setToolTip(ActionXml->text());
    connect(ActionXml, &QAction::triggered, this, &TFormMain::ExportXml);
    ActionDelete = new QAction(QStringLiteral("Удалить"), this);
    // Starts disabled; it is enabled only by the ListData selection handler below.
    ActionDelete->setEnabled(false);
    connect(ActionDelete, &QAction::triggered, this, &TFormMain::DeleteSelected);
    connect(ListData, &RowList::rowsSelected, this,
            [this] { ActionDelete->setEnabled(!ListData->SelectedRows().empty() && !m_job.isRunning()); });
    ActionSetting = new QAction(QStringLiteral("Настройка"), this);
    connect(ActionSetting, &QAction::triggered, this, [this] {
        FormMeteringSetting->exec();
        // The readings columns are rebuilt after the dialog, and the query is rerun only when the
        // list already has rows.
        MeteringColumns(ListMetering->rowCount() > 0);
    });
    ActionParamSetting = new QAction(QStringLiteral("Настройка"), this);
    connect(ActionParamSetting, &QAction::triggered, this, [this] {
        FormParamSetting->exec();
        // The parameters report is rerun after the dialog only when its list already has rows.
        if (ListParam->rowCount() > 0)
            RunReport(PageParam);
    });

    QMenu *account = menuBar()->addMenu(QStringLiteral("Точка учета"));
    QAction *exit = account->addAction(QStringLiteral("Выход"));
    connect(exit, &QAction::triggered, this, &QWidget::close);
    // Page menus in the order of the menu bar: "Баланс" last.
    const int order[PageCount] = {PageMetering, PageYear, PageService, PageData, PageReceive, PageTask,
                                  PageParam,    PageTamper, PageStateDlms, PageInfo, PageBalance};
    for (const int i : order) {
        // menus is indexed by page, and its captions differ from PageCaptions for some pages.
        auto *menu = new QMenu(menus.at(i), this);
        pageMenu(i, menu);
        menuBar()->addMenu(menu);
        // The same entries in the list's context menu and the page's tool bar.
        polvane::RowList *list = GetListView(i);
        // The first QToolBar under the page, which is the one newPage created.
        auto *tools = m_pages[size_t(i)]->findChild<QToolBar *>();
        for (QAction *a : menu->actions()) {
            // The list receives every entry, separators included. The tool bar gets its own
            // separator in place of a separator action.
            if (list)
                list->addAction(a);
            if (!a->isSeparator())
                tools->addAction(a);
            else
                tools->addSeparator();
        }
    }
    // "?" after the page menus, with "О программе" after "Справка".
    QAction *about = HelpMenu()->addAction(QStringLiteral("О программе"));
    connect(about, &QAction::triggered, this, [this] {
        TFormAbout dialog(this);
        dialog.exec();
    });
}

// Every page menu gets "Запрос", a separator, "Печать" and "Экспорт в Excel". Readings adds the
// xml export and its setting action, parameters add their setting action, and data adds delete.
QMenu *TFormMain::pageMenu(int i, QMenu *menu)
{
    menu->addAction(ActionQuery[size_t(i)]);
    menu->addSeparator();
    menu->addAction(ActionPrint[size_t(i)]);
    menu->addAction(ActionExcel[size_t(i)]);
    if (i == PageMetering) {
        menu->addAction(ActionXml);
        menu->addAction(ActionSetting);
    } else if (i == PageParam) {
        menu->addAction(ActionParamSetting);
    } else if (i == PageData) {
        menu->addAction(ActionDelete);
    }
    return menu;
}

} // namespace reporter
