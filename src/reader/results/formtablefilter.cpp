/*
 * Copies the rows of another tree list (ListView) that pass a filter on one column into its own
 * ReportList, so that only those rows are printed or exported. On every show, Prepare copies the
 * source's header, sort kinds and widths, and fills the column combo. Choosing a column stores
 * that column's sort kind in m_tag and shows one tab page, pre-filled with the column's lowest and
 * highest value or with its distinct texts, all ticked. BtnFilterClick then turns m_tag and the
 * page's inputs into a predicate and copies each passing row as plain texts. The result is
 * re-sorted by `sort` and counted in StatusCount.
 */
#include "reader/results/formtablefilter.h"

#include "common/lists/exportlist.h"
#include "common/lists/printlist.h"
#include "common/lists/reportlist.h"
#include "common/lists/sorting.h"
#include "common/vocab/textfilters.h"
#include "platform/print/printers.h"
#include "reader/recording/recorder.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace reader {

namespace {

const QDateTime kNoDate(QDate(2000, 1, 1), QTime(0, 0));

// Builds a tab page with "С" and "По" rows holding the two given editors. When fromTime is given,
// toTime must be given too, and both go in a third column. The stretch on row 2 keeps the fields
// at the top; the returned page is what showPage compares tabs with.
QWidget *rangePage(QTabWidget *tabs, const QString &name, QWidget *from, QWidget *to, QWidget *fromTime = nullptr,
                   QWidget *toTime = nullptr)
{
    auto *page = new QWidget(tabs);
    auto *grid = new QGridLayout(page);
    grid->addWidget(new QLabel(QStringLiteral("С"), page), 0, 0);
    grid->addWidget(from, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("По"), page), 1, 0);
    grid->addWidget(to, 1, 1);
    if (fromTime) {
        grid->addWidget(fromTime, 0, 2);
        grid->addWidget(toTime, 1, 2);
    }
    grid->setRowStretch(2, 1);
    tabs->addTab(page, name);
    return page;
}

// The spin boxes hold int while column integers are qint64, so a cell of 5000000000 shows as
// 2147483647 at the upper end.
qint64 clampToInt(qint64 v)
{
    return std::clamp<qint64>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

// Integers of the filter: unreadable cells count as 0, as numbers do.
qint64 integerOf(const QString &cell)
{
    bool ok = false;
    const qint64 v = cell.trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

// An unreadable cell gets the key of kNoDate, the same fallback ComboColumnChange uses when it
// computes the default range, so such rows pass only when the range reaches kNoDate.
qint64 momentOf(const QString &cell)
{
    qint64 key = 0;
    return polvane::CellReadsAsDateTime(cell, &key) ? key : polvane::KeyOfDateTime(kNoDate);
}

} // namespace

TFormTableFilter::TFormTableFilter(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormTableFilter"));
    setWindowTitle(QStringLiteral("Фильтрация таблицы"));
    setModal(true);
    resize(760, 520);
    auto *layout = new QVBoxLayout(this);

    auto *top = new QHBoxLayout;
    ComboColumn = new QComboBox(this);
    ComboColumn->setObjectName(QStringLiteral("ComboColumn"));
    top->addWidget(ComboColumn, 1);
    layout->addLayout(top);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    EditFrom = new QLineEdit;
    EditTo = new QLineEdit;
    for (QLineEdit *edit : {EditFrom, EditTo})
        connect(edit, &QLineEdit::textEdited, edit, [edit](const QString &text) {
            const QString kept = polvane::NumericText(text);
            if (kept != text)
                edit->setText(kept);
        });
    TabFloat = rangePage(PageControl, QStringLiteral("Диапазон"), EditFrom, EditTo);
    SpinFrom = new QSpinBox;
    SpinTo = new QSpinBox;
    // The full int range keeps clampToInt's results from being clipped a second time by the spin
    // box.
    for (QSpinBox *spin : {SpinFrom, SpinTo})
        spin->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    // Both range pages carry the caption "Диапазон"; showPage keeps at most one of them visible,
    // so they never appear side by side.
    TabInt = rangePage(PageControl, QStringLiteral("Диапазон"), SpinFrom, SpinTo);
    DateFrom = new QDateEdit;
    DateTo = new QDateEdit;
    TimeFrom = new QTimeEdit;
    TimeTo = new QTimeEdit;
    // A time alone stands on 30.12.1899; the pickers reach that day.
    for (QDateEdit *d : {DateFrom, DateTo}) {
        d->setMinimumDate(QDate(1899, 12, 30));
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    }
    for (QTimeEdit *t : {TimeFrom, TimeTo})
        t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    TabDate = rangePage(PageControl, QStringLiteral("Промежуток времени"), DateFrom, DateTo, TimeFrom, TimeTo);
    TabValues = new QWidget(PageControl);
    auto *values = new QVBoxLayout(TabValues);
    CheckList = new QListWidget(TabValues);
    // With ActionsContextMenu, a right click on the list offers the two actions added below.
    CheckList->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto *all = new QAction(QStringLiteral("Отметить все"), CheckList);
    auto *none = new QAction(QStringLiteral("Убрать все"), CheckList);
    connect(all, &QAction::triggered, this, [this] { CheckAll(true); });
    connect(none, &QAction::triggered, this, [this] { CheckAll(false); });
    CheckList->addActions({all, none});
    values->addWidget(CheckList);
    PageControl->addTab(TabValues, QStringLiteral("Значения"));
    layout->addWidget(PageControl);

    auto *buttons = new QHBoxLayout;
    BtnFilter = new QPushButton(QStringLiteral("Фильтровать"), this);
    BtnPrint = new QPushButton(QStringLiteral("Печать"), this);
    BtnExcel = new QPushButton(QStringLiteral("В Excel"), this);
    BtnPrint->setEnabled(polvane::CanPrint());
    BtnExcel->setEnabled(polvane::CanExport());
    buttons->addWidget(BtnFilter);
    buttons->addWidget(BtnPrint);
    buttons->addWidget(BtnExcel);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(BtnFilter, &QPushButton::clicked, this, &TFormTableFilter::BtnFilterClick);
    connect(BtnPrint, &QPushButton::clicked, this, &TFormTableFilter::BtnPrintClick);
    connect(BtnExcel, &QPushButton::clicked, this, &TFormTableFilter::BtnExcelClick);

    ListFilter = new polvane::ReportList(this);
    ListFilter->setObjectName(QStringLiteral("ListFilter"));
    ListFilter->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListFilter->setSelectionMode(QAbstractItemView::SingleSelection);
    ListFilter->setStyleSheet(QStringLiteral("QTreeView::item { border-right: 1px solid #c0c0c0; "
                                             "border-bottom: 1px solid #c0c0c0; }"));
    // A header click on the result list changes the sort state; writing it back to `sort` lets the
    // next filter run or Prepare reapply it, and lets the caller read it afterwards.
    connect(ListFilter, &polvane::ReportList::sortStateChanged, this, [this](int state) { sort = state; });
    layout->addWidget(ListFilter, 1);
    StatusCount = new QLabel(this);
    StatusCount->setObjectName(QStringLiteral("StatusCount"));
    layout->addWidget(StatusCount);

    // Connected last, so building the widgets fires nothing; Prepare blocks this signal while
    // refilling and then calls the slot once itself.
    connect(ComboColumn, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &TFormTableFilter::ComboColumnChange);
}

// Prepare runs on every show, so the dialog reflects the source list as it is when opened and
// m_now is fresh.
void TFormTableFilter::showEvent(QShowEvent *event)
{
    Prepare();
    QDialog::showEvent(event);
}

void TFormTableFilter::Prepare()
{
    // m_now is the upper end of the default date range and the starting low bound when the
    // column's extremes are searched.
    m_now = QDateTime::currentDateTime();
    ListFilter->clear();
    StatusCount->clear();
    // Without the blocker, clear() and each addItem could run ComboColumnChange against a
    // half-filled combo.
    const QSignalBlocker block(ComboColumn);
    ComboColumn->clear();
    // With no source list there are no columns, no tab page is shown and the tag is 0, so
    // BtnFilterClick finds nothing.
    if (!ListView) {
        ListFilter->setColumnCount(0);
        showPage(nullptr);
        m_tag = 0;
        return;
    }
    // A source that is not a ReportList gives every column SortNone, so no page is shown and
    // filtering yields no rows.
    const auto *source = qobject_cast<const polvane::ReportList *>(ListView);
    const QTreeWidgetItem *header = ListView->headerItem();
    QVector<polvane::ReportColumn> columns;
    for (int c = 0; c < ListView->columnCount(); ++c) {
        columns.append({header->text(c), source ? source->SortKindOf(c) : int(polvane::SortNone),
                        ListView->columnWidth(c)});
        ComboColumn->addItem(header->text(c));
    }
    ListFilter->SetColumns(columns);
    for (int c = 0; c < ListView->columnCount(); ++c)
        ListFilter->headerItem()->setIcon(c, header->icon(c));
    ListFilter->SetSortState(sort);
    // The first column is chosen; a source without columns gives -1, which hides every page.
    ComboColumn->setCurrentIndex(ListView->columnCount() > 0 ? 0 : -1);
    ComboColumnChange(ComboColumn->currentIndex());
}

// Returns one text per top-level row, in row order, so index r here is topLevelItem(r) in
// BtnFilterClick; child items are never read.
QStringList TFormTableFilter::columnCells(int column) const
{
    QStringList cells;
    if (!ListView)
        return cells;
    const int rows = ListView->topLevelItemCount();
    cells.reserve(rows);
    for (int r = 0; r < rows; ++r)
        cells << polvane::CellText(*ListView->topLevelItem(r), column);
    return cells;
}

// Only the tab holding the given page stays visible; nullptr hides every tab.
void TFormTableFilter::showPage(QWidget *page)
{
    for (int i = 0; i < PageControl->count(); ++i)
        PageControl->setTabVisible(i, PageControl->widget(i) == page);
    if (page)
        PageControl->setCurrentWidget(page);
}

void TFormTableFilter::ComboColumnChange(int index)
{
    const auto *source = qobject_cast<const polvane::ReportList *>(ListView);
    // The tag is set before the early return, so index -1 leaves it at 0.
    m_tag = source && index >= 0 ? source->SortKindOf(index) : 0;
    if (index < 0) {
        showPage(nullptr);
        return;
    }
    const QStringList cells = columnCells(index);
    switch (m_tag) {
    // The minimum and maximum over the column as CellAsFloat reads it; for example, cells 2.5, 7
    // and 1 give 1 and 7, and an empty column gives 0 to 0.
    case polvane::SortFloat: {
        double lo = 0, hi = 0;
        bool first = true;
        for (const QString &cell : cells) {
            const double v = polvane::CellAsFloat(cell);
            lo = first ? v : std::min(lo, v);
            hi = first ? v : std::max(hi, v);
            first = false;
        }
        EditFrom->setText(ShortestText(lo));
        EditTo->setText(ShortestText(hi));
        showPage(TabFloat);
        break;
    }
    // Unreadable cells count as 0 here, as integerOf does, so a column of "abc" and "5" gives the
    // range 0 to 5.
    case polvane::SortInteger: {
        qint64 lo = 0, hi = 0;
        bool first = true;
        for (const QString &cell : cells) {
            const qint64 v = integerOf(cell);
            lo = first ? v : std::min(lo, v);
            hi = first ? v : std::max(hi, v);
            first = false;
        }
        SpinFrom->setValue(int(clampToInt(lo)));
        SpinTo->setValue(int(clampToInt(hi)));
        showPage(TabInt);
        break;
    }
    case polvane::SortDateTime: {
        // Starting at m_now and kNoDate means the low bound never exceeds m_now and the high bound
        // never falls below kNoDate, whatever the cells hold.
        qint64 lo = polvane::KeyOfDateTime(m_now);
        qint64 hi = polvane::KeyOfDateTime(kNoDate);
        bool readable = false;
        for (const QString &cell : cells) {
            qint64 key = 0;
            if (polvane::CellReadsAsDateTime(cell, &key))
                readable = true;
            else
                key = polvane::KeyOfDateTime(kNoDate);
            lo = std::min(lo, key);
            hi = std::max(hi, key);
        }
        if (!readable) {
            // Nothing to go by: everything from 2000 up to now.
            lo = polvane::KeyOfDateTime(kNoDate);
            hi = polvane::KeyOfDateTime(m_now);
        }
        // Each bound is split into its date and time parts, because dates and times have separate
        // editors.
        const QDateTime from = polvane::DateTimeOfKey(lo), to = polvane::DateTimeOfKey(hi);
        DateFrom->setDate(from.date());
        TimeFrom->setTime(from.time());
        DateTo->setDate(to.date());
        TimeTo->setTime(to.time());
        showPage(TabDate);
        break;
    }
    case polvane::SortText: {
        // Distinct non-empty texts in first-seen order, then ordered by SortOrder as text. Empty
        // cells are never listed, so they never pass the filter.
        QStringList distinct;
        QSet<QString> seen;
        for (const QString &cell : cells)
            if (!cell.isEmpty() && !seen.contains(cell)) {
                seen.insert(cell);
                distinct << cell;
            }
        const std::vector<int> order = polvane::SortOrder(distinct, polvane::SortText, false);
        CheckList->clear();
        for (const int i : order) {
            auto *item = new QListWidgetItem(distinct.at(i), CheckList);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Checked);
        }
        showPage(TabValues);
        break;
    }
    default:
        showPage(nullptr);
        break;
    }
}

void TFormTableFilter::CheckAll(bool checked)
{
    for (int i = 0; i < CheckList->count(); ++i)
        CheckList->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// Builds a predicate for the current tag and copies each passing row as plain texts, without icons
// or children. With an unknown tag the predicate stays empty, and the result is 0 rows.
void TFormTableFilter::BtnFilterClick()
{
    ListFilter->clear();
    const int column = ComboColumn->currentIndex();
    if (!ListView || column < 0) {
        StatusCount->setText(QStringLiteral("0"));
        return;
    }
    const QStringList cells = columnCells(column);
    std::function<bool(const QString &)> take;
    switch (m_tag) {
    case polvane::SortFloat: {
        // The bounds are read with the same CellAsFloat as the cells. When the low bound is above
        // the high bound, no row passes.
        const double lo = polvane::CellAsFloat(EditFrom->text()), hi = polvane::CellAsFloat(EditTo->text());
        take = [lo, hi](const QString &c) {
            const double v = polvane::CellAsFloat(c);
            return lo <= v && v <= hi;
        };
        break;
    }
    case polvane::SortInteger: {
        const qint64 lo = SpinFrom->value(), hi = SpinTo->value();
        take = [lo, hi](const QString &c) {
            const qint64 v = integerOf(c);
            return lo <= v && v <= hi;
        };
        break;
    }
    case polvane::SortDateTime: {
        // The bounds combine each date editor with its time editor; the cells are compared through
        // momentOf.
        const qint64 lo = polvane::KeyOfDateTime(QDateTime(DateFrom->date(), TimeFrom->time()));
        const qint64 hi = polvane::KeyOfDateTime(QDateTime(DateTo->date(), TimeTo->time()));
        take = [lo, hi](const QString &c) {
            const qint64 v = momentOf(c);
            return lo <= v && v <= hi;
        };
        break;
    }
    case polvane::SortText: {
        QSet<QString> ticked;
        for (int i = 0; i < CheckList->count(); ++i)
            if (CheckList->item(i)->checkState() == Qt::Checked)
                ticked.insert(CheckList->item(i)->text());
        // The ticked set is captured by value, so later changes to the ticks do not affect this
        // run.
        take = [ticked](const QString &c) { return ticked.contains(c); };
        break;
    }
    default:
        break;
    }
    QList<QTreeWidgetItem *> rows;
    if (take) {
        const int columns = ListView->columnCount();
        for (int r = 0; r < cells.size(); ++r) {
            if (!take(cells.at(r)))
                continue;
            const QTreeWidgetItem *source = ListView->topLevelItem(r);
            QStringList texts;
            texts.reserve(columns);
            for (int c = 0; c < columns; ++c)
                texts << polvane::CellText(*source, c);
            rows << new QTreeWidgetItem(texts);
        }
    }
    // All rows are added at once, and the list takes ownership of the new items.
    ListFilter->addTopLevelItems(rows);
    // The sort is reapplied because the result list was cleared and refilled in source order.
    ListFilter->SetSortState(sort);
    ListFilter->SortListView();
    StatusCount->setText(QString::number(rows.size()));
}

int TFormTableFilter::RowCount() const
{
    return ListFilter->topLevelItemCount();
}

// Printing and export work on the filtered result list, not on the source, with the caller's title
// and extra header lines.
void TFormTableFilter::BtnPrintClick()
{
    polvane::PrintList(*ListFilter, title, list, this);
}

bool TFormTableFilter::PrintToPdf(const QString &path, QString *error)
{
    return polvane::PrintListToPdf(*ListFilter, path, title, list, error);
}

void TFormTableFilter::BtnExcelClick()
{
    polvane::ExportList(*ListFilter, title, list);
}

} // namespace reader
