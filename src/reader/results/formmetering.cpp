/*
 * Shows a run's results in a window: a sortable list with one row per account and meter and one
 * column per value caption, plus a text pane of task lines and recording failures. Cells arrive by
 * code, and each window subclass maps a code to a caption (CaptionOf) and a sort kind (KindOf); a
 * caption's column is created the first time a value needs it. Rows are found through a hash keyed
 * by account and meter, and columns through a hash keyed by caption plus a per-code cache, all
 * three rebuilt by rebuildIndexes whenever the list is cleared or its fixed columns are reset. The
 * list's contents can be taken as a snapshot, restored, and written to or read from '|'-terminated
 * text lines.
 */
#include "reader/results/formmetering.h"

#include "common/lists/reportlist.h"
#include "common/vocab/colors.h"
#include "common/vocab/texts.h"
#include "reader/results/captions.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSplitter>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace reader {

namespace {

// Joins account and meter with the unit separator character 0x1F, so pairs such as "ab" + "c" and
// "a" + "bc" get different keys.
QString rowKey(const QString &account, const QString &meter)
{
    return account + QChar(0x1F) + meter;
}

// Width of the first two columns; every other column, fixed or added, gets kValueWidth.
constexpr int kFixedWidth = 120;
constexpr int kValueWidth = 80;

} // namespace

// ---------------------------------------------------------------- base

TFormMeteringBase::TFormMeteringBase(const QString &objectName, QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(objectName);
    setWindowTitle(QStringLiteral("Результаты сбора"));
    resize(800, 500);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PanelTool = new QWidget(this);
    PanelTool->setObjectName(QStringLiteral("PanelTool"));
    PanelTool->setAutoFillBackground(true);
    auto *tools = new QHBoxLayout(PanelTool);
    tools->setContentsMargins(4, 2, 4, 2);
    BtnExcel = new QToolButton(PanelTool);
    BtnExcel->setObjectName(QStringLiteral("BtnExcel"));
    BtnExcel->setText(QStringLiteral("Экспорт в Excel"));
    BtnExcel->setEnabled(polvane::CanExport());
    connect(BtnExcel, &QToolButton::clicked, this, &TFormMeteringBase::BtnExcelClick);
    tools->addWidget(BtnExcel);
    tools->addStretch();
    layout->addWidget(PanelTool);

    Splitter = new QSplitter(Qt::Vertical, this);
    ListMetering = new polvane::ReportList(Splitter);
    ListMetering->setObjectName(QStringLiteral("ListMetering"));
    ListMetering->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListMetering->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListMetering->setUniformRowHeights(true);
    MemoTask = new QPlainTextEdit(Splitter);
    MemoTask->setObjectName(QStringLiteral("MemoTask"));
    MemoTask->setReadOnly(true);
    // The list takes four parts of the splitter's height for each part the task pane takes.
    Splitter->setStretchFactor(0, 4);
    Splitter->setStretchFactor(1, 1);
    layout->addWidget(Splitter, 1);

    // Panel and list a little darker in green than the system's colours.
    QPalette panel = PanelTool->palette();
    panel.setColor(QPalette::Window, polvane::TintColor(panel.color(QPalette::Window), 0, -8, 0));
    PanelTool->setPalette(panel);
    QPalette list = ListMetering->palette();
    list.setColor(QPalette::Base, polvane::TintColor(list.color(QPalette::Base), 0, -8, 0));
    ListMetering->setPalette(list);

    // Places the window at the top-left corner of the primary screen's free area; without a
    // primary screen it stays where Qt puts it.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().topLeft());

    // Errors show in a non-modal box that deletes itself when closed, so showing one does not
    // block the caller.
    showError = [this](const QString &caption, const QString &text) {
        auto *box = new QMessageBox(QMessageBox::Critical, caption, text, QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
    };
    // The base window starts with account and meter as its two fixed columns; the reader window
    // sets its own list of fixed columns.
    SetFixedColumns({QStringLiteral("Точка учета"), QStringLiteral("Счетчик")},
                    {polvane::SortAddress, polvane::SortText});
}

// Resets the list to the given fixed columns; a kind missing from kinds defaults to text sort. All
// rows and added columns are dropped, and m_fixed is the count PrepareList later cuts the list
// back to.
void TFormMeteringBase::SetFixedColumns(const QStringList &captions, const QVector<int> &kinds)
{
    QVector<polvane::ReportColumn> columns;
    for (int i = 0; i < captions.size(); ++i)
        columns.append({captions.at(i), kinds.value(i, polvane::SortText), i < 2 ? kFixedWidth : kValueWidth});
    ListMetering->clear();
    ListMetering->SetColumns(columns);
    m_fixed = int(captions.size());
    rebuildIndexes();
}

// Sort kind of a code's column: the listed codes sort as text or as date-time, any other code as a
// number.
int TFormMeteringBase::KindOf(int code) const
{
    switch (code) {
    case 17: // day.hour
    case 18: // state text
    case 19: // operating time
    case 39: // version
    case 53: // time zone
        return polvane::SortText;
    case 21:
    case 23:
    case 25:
    case 50:
    case 54:
        return polvane::SortDateTime;
    default:
        return polvane::SortFloat;
    }
}

// Clears rows, added columns and the task pane for a new run while keeping the fixed columns, and
// lets the next recording failure show its error box again.
void TFormMeteringBase::PrepareList()
{
    ListMetering->clear();
    ListMetering->setColumnCount(m_fixed);
    rebuildIndexes();
    MemoTask->clear();
    m_errorShown = false;
}

// Rebuilds the caption and row hashes from what the list holds and empties the per-code cache,
// since column numbers may have changed after a clear.
void TFormMeteringBase::rebuildIndexes()
{
    m_columns.clear();
    m_codeColumns.clear();
    const QTreeWidgetItem *header = ListMetering->headerItem();
    for (int c = 0; c < ListMetering->columnCount(); ++c)
        m_columns.insert(header->text(c), c);
    m_rows.clear();
    for (int i = 0; i < ListMetering->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = ListMetering->topLevelItem(i);
        m_rows.insert(rowKey(item->text(0), item->text(1)), item);
    }
}

QTreeWidgetItem *TFormMeteringBase::findRow(const QString &account, const QString &meter) const
{
    return m_rows.value(rowKey(account, meter), nullptr);
}

QTreeWidgetItem *TFormMeteringBase::rowFor(const QString &account, const QString &meter)
{
    if (QTreeWidgetItem *item = findRow(account, meter))
        return item;
    // Cells beyond the second read as empty until they are set.
    return addRow(QStringList{account, meter});
}

// A null key means the row's own account and meter; AddMeterings passes the key it has already
// computed.
QTreeWidgetItem *TFormMeteringBase::addRow(const QStringList &texts, const QString &key)
{
    auto *item = new QTreeWidgetItem(texts);
    ListMetering->addTopLevelItem(item);
    m_rows.insert(key.isNull() ? rowKey(texts.at(0), texts.at(1)) : key, item);
    return item;
}

// Returns the column of a caption, appending one with the given sort kind and the value width when
// the caption has none yet.
int TFormMeteringBase::columnFor(const QString &caption, int kind)
{
    const auto it = m_columns.constFind(caption);
    if (it != m_columns.constEnd())
        return it.value();
    const int column = ListMetering->columnCount();
    ListMetering->setColumnCount(column + 1);
    ListMetering->headerItem()->setText(column, caption);
    ListMetering->SetSortKind(column, kind);
    ListMetering->setColumnWidth(column, kValueWidth);
    m_columns.insert(caption, column);
    return column;
}

// Adds every column a batch of cells needs with one resize of the list: codes already cached,
// codes without a caption, and captions already present or already gathered are skipped. The
// per-code cache is not filled here; codeColumn later finds the new columns by caption.
void TFormMeteringBase::addColumnsFor(const QVector<QPair<int, QString>> &cells)
{
    QVector<QPair<QString, int>> missing; // caption, sort kind
    for (const auto &cell : cells) {
        const int code = cell.first;
        if (code >= 0 && size_t(code) < m_codeColumns.size() && m_codeColumns[size_t(code)] != NoColumnYet)
            continue;
        const QString caption = CaptionOf(code);
        if (caption.isNull() || m_columns.contains(caption)
            || std::any_of(missing.cbegin(), missing.cend(), [&](const auto &m) { return m.first == caption; }))
            continue;
        missing.append({caption, KindOf(code)});
    }
    if (missing.isEmpty())
        return;
    int column = ListMetering->columnCount();
    ListMetering->setColumnCount(column + int(missing.size()));
    QTreeWidgetItem *header = ListMetering->headerItem();
    for (const auto &[caption, kind] : missing) {
        header->setText(column, caption);
        ListMetering->SetSortKind(column, kind);
        ListMetering->setColumnWidth(column, kValueWidth);
        m_columns.insert(caption, column++);
    }
}

// Maps a code to its column, creating the column on first use. Codes 0 to 255 are cached,
// including -1 for a code with no caption, so such a code is not looked up twice; code 300, for
// example, goes through CaptionOf and the caption hash on every call.
int TFormMeteringBase::codeColumn(int code)
{
    // Codes are small; any other is looked up each time.
    constexpr int kept = 256;
    if (code >= 0 && code < kept && size_t(code) < m_codeColumns.size() && m_codeColumns[size_t(code)] != NoColumnYet)
        return m_codeColumns[size_t(code)];
    const QString caption = CaptionOf(code);
    const int column = caption.isNull() ? -1 : columnFor(caption, KindOf(code));
    if (code >= 0 && code < kept) {
        // The cache grows only up to the highest code seen, with its new slots marked NoColumnYet.
        if (m_codeColumns.size() <= size_t(code))
            m_codeColumns.resize(size_t(code) + 1, NoColumnYet);
        m_codeColumns[size_t(code)] = column;
    }
    return column;
}

void TFormMeteringBase::AddMetering(const QString &account, const QString &meter, int code, const QString &text)
{
    // A code without a caption is dropped before any row is created for it.
    const int column = codeColumn(code);
    if (column < 0)
        return;
    QTreeWidgetItem *item = rowFor(account, meter);
    item->setText(column, text);
}

void TFormMeteringBase::AddMeterings(const QString &account, const QString &meter,
                                     const QVector<QPair<int, QString>> &cells)
{
    const QString key = rowKey(account, meter);
    // An existing row is updated in place, cell by cell.
    if (QTreeWidgetItem *item = m_rows.value(key, nullptr)) {
        for (const auto &[code, text] : cells) {
            const int column = codeColumn(code);
            if (column >= 0)
                item->setText(column, text);
        }
        return;
    }
    // A new row gets its texts before it joins the list: the list is told
    // once, not once a cell.
    addColumnsFor(cells);
    QStringList texts{account, meter};
    texts.reserve(m_fixed + cells.size());
    for (const auto &[code, text] : cells) {
        const int column = codeColumn(code);
        if (column < 0)
            continue;
        // Pads the texts so the cell lands at its column index: with two fixed columns and a cell
        // at column 5, columns 2 to 4 get empty texts.
        while (texts.size() <= column)
            texts.append(QString());
        texts[column] = text;
    }
    addRow(texts, key);
}

void TFormMeteringBase::AddTask(const polvane::TTask &task)
{
    MemoTask->appendPlainText(polvane::TaskText(task.s_account, task.s_number, task.type_task));
}

// Every failure goes into the task pane; only the first one since PrepareList also raises the
// error box, so a run with many refused tasks opens a single box.
void TFormMeteringBase::RecordingFailed(const polvane::TTask &task)
{
    MemoTask->appendPlainText(task.s_account + QLatin1Char(' ') + task.s_number + QStringLiteral(": ")
                              + task.error_string);
    if (m_errorShown)
        return;
    m_errorShown = true;
    if (showError)
        showError(QStringLiteral("Ошибка"), task.s_account + QLatin1Char(' ') + task.s_number
                                                 + QStringLiteral(": ") + task.error_string);
}

bool TFormMeteringBase::HasRows() const
{
    return ListMetering->topLevelItemCount() > 0;
}

bool TFormMeteringBase::HasResults() const
{
    return HasRows() || !MemoTask->document()->isEmpty();
}

// Empty when the row or the caption's column does not exist, the same as for an empty cell.
QString TFormMeteringBase::CellOf(const QString &account, const QString &meter, const QString &caption) const
{
    const QTreeWidgetItem *item = findRow(account, meter);
    const int column = m_columns.value(caption, -1);
    return item && column >= 0 ? item->text(column) : QString();
}

// Copies every header caption, every row's texts over all columns, and the task pane split into
// lines; an empty pane gives no lines rather than one empty line.
TFormMeteringBase::Snapshot TFormMeteringBase::TakeSnapshot() const
{
    Snapshot s;
    const QTreeWidgetItem *header = ListMetering->headerItem();
    const int columns = ListMetering->columnCount();
    for (int c = 0; c < columns; ++c)
        s.captions << header->text(c);
    s.rows.reserve(ListMetering->topLevelItemCount());
    for (int i = 0; i < ListMetering->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = ListMetering->topLevelItem(i);
        QStringList row;
        for (int c = 0; c < columns; ++c)
            row << item->text(c);
        s.rows.append(row);
    }
    const QString memo = MemoTask->toPlainText();
    if (!memo.isEmpty())
        s.memo = memo.split(QLatin1Char('\n'));
    return s;
}

// Rebuilds the list from a snapshot: the fixed columns stay, and each further caption gets a
// column with the kind of the first code among 0 to 63 that has that caption, or text sort when
// none has. The rows join the list in one call and are indexed as they are made.
void TFormMeteringBase::Restore(const Snapshot &s)
{
    PrepareList();
    for (int c = m_fixed; c < s.captions.size(); ++c) {
        const QString &caption = s.captions.at(c);
        int kind = polvane::SortText;
        for (int code = 0; code < 64; ++code)
            if (CaptionOf(code) == caption) {
                kind = KindOf(code);
                break;
            }
        columnFor(caption, kind);
    }
    QList<QTreeWidgetItem *> items;
    items.reserve(s.rows.size());
    for (const QStringList &row : s.rows) {
        auto *item = new QTreeWidgetItem(row);
        items.append(item);
        m_rows.insert(rowKey(row.value(0), row.value(1)), item);
    }
    ListMetering->addTopLevelItems(items);
    for (const QString &line : s.memo)
        MemoTask->appendPlainText(line);
}

// Writes each field followed by '|': the row "1", "A" becomes "1|A|", so an empty last field still
// shows.
QStringList TFormMeteringBase::DumpLines(const Snapshot &s, bool withCaptions)
{
    const auto line = [](const QStringList &fields) {
        QString out;
        for (const QString &f : fields)
            out += f + QLatin1Char('|');
        return out;
    };
    QStringList out;
    if (withCaptions)
        out << line(s.captions);
    for (const QStringList &row : s.rows)
        out << line(row);
    return out;
}

// Reads lines written by DumpLines: splitting "1|A|" gives "1", "A" and an empty piece after the
// last '|', which is dropped. A caption line must end in '|' and have at least two fields, a row
// not ending in '|' fails the read, and empty lines are skipped. The snapshot is reset first, so a
// failed read leaves it partly filled.
bool TFormMeteringBase::ReadDumpLines(const QStringList &lines, Snapshot *s, bool withCaptions)
{
    const auto fields = [](const QString &l) {
        QStringList f = l.split(QLatin1Char('|'));
        f.removeLast(); // after the last "|"
        return f;
    };
    *s = Snapshot{};
    int i = 0;
    if (withCaptions) {
        if (lines.isEmpty() || !lines.first().endsWith(QLatin1Char('|')))
            return false;
        s->captions = fields(lines.first());
        if (s->captions.size() < 2)
            return false;
        i = 1;
    }
    for (; i < lines.size(); ++i) {
        if (lines.at(i).isEmpty())
            continue;
        if (!lines.at(i).endsWith(QLatin1Char('|')))
            return false;
        s->rows.append(fields(lines.at(i)));
    }
    return true;
}

void TFormMeteringBase::BtnExcelClick()
{
    ExportList();
}

polvane::ExportReport TFormMeteringBase::ExportList(const polvane::ExportHooks &hooks)
{
    return polvane::ExportList(*ListMetering, windowTitle(), {}, 1, hooks);
}

// ---------------------------------------------------------------- windows

TFormMetering::TFormMetering(QWidget *parent) : TFormMeteringBase(QStringLiteral("FormMetering"), parent) {}

// Codes below Shared433 take their captions from the 868 list and the codes above from the 433
// tail; code Shared433 + 1, for example, reads the tail's second entry. Any other code has no
// caption.
QString TFormMetering::CaptionOf(int code) const
{
    constexpr int n = captions::Shared433 + int(sizeof(captions::Codes433Tail) / sizeof(captions::Codes433Tail[0]));
    if (code < 0 || code >= n)
        return QString();
    return QString::fromUtf8(code < captions::Shared433 ? captions::Codes868[code]
                                                        : captions::Codes433Tail[code - captions::Shared433]);
}

// True only for codes 0 to 52 whose cell in that row holds text.
bool TFormMetering::CheckMetering(const QString &account, const QString &meter, int code) const
{
    if (code < 0 || code > 52)
        return false;
    return !CellOf(account, meter, CaptionOf(code)).isEmpty();
}

TFormMetering868::TFormMetering868(QWidget *parent) : TFormMeteringBase(QStringLiteral("FormMetering868"), parent)
{
}

QString TFormMetering868::CaptionOf(int code) const
{
    constexpr int n = int(sizeof(captions::Codes868) / sizeof(captions::Codes868[0]));
    return code >= 0 && code < n ? QString::fromUtf8(captions::Codes868[code]) : QString();
}

// The reader's fixed columns are the whole ReaderColumns list: the first sorts as an address, the
// second as text, and each column i after them with the kind of code i - 1.
TFormMeteringReader::TFormMeteringReader(QWidget *parent)
    : TFormMeteringBase(QStringLiteral("FormMeteringReader"), parent)
{
    QStringList names;
    QVector<int> kinds;
    for (const char *c : captions::ReaderColumns)
        names << QString::fromUtf8(c);
    for (int i = 0; i < names.size(); ++i)
        kinds << (i == 0 ? polvane::SortAddress : i == 1 ? polvane::SortText : KindOf(i - 1));
    SetFixedColumns(names, kinds);
}

// Code c names column c + 1 of the fixed list, so every code within the list already has its
// column; code 1, for example, is the third caption.
QString TFormMeteringReader::CaptionOf(int code) const
{
    constexpr int n = int(sizeof(captions::ReaderColumns) / sizeof(captions::ReaderColumns[0]));
    return code >= 0 && code + 1 < n ? QString::fromUtf8(captions::ReaderColumns[code + 1]) : QString();
}

// Reader codes sort differently from the base: code 1 as date-time, code 11 as an integer, codes 0
// and 10 as text, and the rest as numbers.
int TFormMeteringReader::KindOf(int code) const
{
    switch (code) {
    case 1:
        return polvane::SortDateTime;
    case 10: // operating time text
        return polvane::SortText;
    case 11: // "?" or minutes
        return polvane::SortInteger;
    default:
        return code == 0 ? polvane::SortText : polvane::SortFloat;
    }
}

} // namespace reader
