#pragma once

#include "common/lists/exportlist.h"
#include "common/pausedump/pausedump.h"
#include "reader/recording/recorder.h"

#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <functional>
#include <vector>

class QPlainTextEdit;
class QSplitter;
class QToolButton;
class QTreeWidgetItem;

namespace polvane {
class ReportList;
}

namespace reader {

// "Результаты сбора": what a run brought back, one row per point and meter,
// one column per kind of value (created when its first value arrives), and
// the memo of configuration tasks done. Rows and columns are found through
// hashes, so every call costs the same however long the list is.
class TFormMeteringBase : public QWidget, public ResultSink
{
    Q_OBJECT
public:
    // Column code -> caption; codes past the table have none.
    virtual QString CaptionOf(int code) const = 0;

    // Deletes every row and every column after "Счетчик"; empties the memo.
    void PrepareList();
    void AddMetering(const QString &account, const QString &meter, int code, const QString &text) override;
    // Several cells of one row (code, text), the row found once.
    void AddMeterings(const QString &account, const QString &meter, const QVector<QPair<int, QString>> &cells);
    void AddTask(const polvane::TTask &task) override;
    // A task the store refused: its line in the memo, and one "Ошибка" box
    // per run (until the next PrepareList).
    void RecordingFailed(const polvane::TTask &task) override;

    // Rows or memo lines to show.
    bool HasResults() const;
    bool HasRows() const;
    // The cell of a point, meter and column caption (empty when absent).
    QString CellOf(const QString &account, const QString &meter, const QString &caption) const;

    // What a pause keeps: every caption, the rows (caption and sub-items)
    // and the memo lines.
    using Snapshot = ResultSnapshot;
    Snapshot TakeSnapshot() const;
    void Restore(const Snapshot &snapshot);
    // The dump file lines: the captions, each followed by "|", then each row
    // the same way; and back (false when the lines are not such a dump).
    static QStringList DumpLines(const Snapshot &snapshot, bool withCaptions = true);
    static bool ReadDumpLines(const QStringList &lines, Snapshot *snapshot, bool withCaptions = true);

    void BtnExcelClick();
    polvane::ExportReport ExportList(const polvane::ExportHooks &hooks = {});

    // The error box; tests replace it.
    std::function<void(const QString &caption, const QString &text)> showError;

    QWidget *PanelTool = nullptr;
    QToolButton *BtnExcel = nullptr;
    polvane::ReportList *ListMetering = nullptr;
    QSplitter *Splitter = nullptr;
    QPlainTextEdit *MemoTask = nullptr;

protected:
    explicit TFormMeteringBase(const QString &objectName, QWidget *parent);
    // Fixed columns of the list (the reader window has more than two).
    void SetFixedColumns(const QStringList &captions, const QVector<int> &kinds);
    // The sort kind of a code's column: numbers as floats, so the export
    // writes numbers.
    virtual int KindOf(int code) const;
    QTreeWidgetItem *rowFor(const QString &account, const QString &meter);
    // A new row of these texts (point and meter first), in the list and the
    // index (under its key, when made already).
    QTreeWidgetItem *addRow(const QStringList &texts, const QString &key = QString());
    QTreeWidgetItem *findRow(const QString &account, const QString &meter) const;
    int columnFor(const QString &caption, int kind);
    // The columns these cells' codes need and the list lacks, added at once
    // (the header is laid out once, not once a column).
    void addColumnsFor(const QVector<QPair<int, QString>> &cells);
    // The column of a code's caption (made when first needed); -1 for a
    // code without one.
    int codeColumn(int code);
    void rebuildIndexes();

    int m_fixed = 2;
    QHash<QString, QTreeWidgetItem *> m_rows;
    QHash<QString, int> m_columns;
    // Columns by code, as codeColumn() found them (NoColumnYet: not asked).
    static constexpr int NoColumnYet = -2;
    std::vector<int> m_codeColumns;
    bool m_errorShown = false;
};

// The 433 MHz run's window (codes 0 to 52).
class TFormMetering : public TFormMeteringBase
{
    Q_OBJECT
public:
    explicit TFormMetering(QWidget *parent = nullptr);
    QString CaptionOf(int code) const override;
    // Whether the cell of that code holds a value; false above 52.
    bool CheckMetering(const QString &account, const QString &meter, int code) const;
};

// The 868 MHz run's window (codes 0 to 54).
class TFormMetering868 : public TFormMeteringBase
{
    Q_OBJECT
public:
    explicit TFormMetering868(QWidget *parent = nullptr);
    QString CaptionOf(int code) const override;
};

// The hand-held reader's window: sixteen fixed columns; column n is the
// n-th after "Точка учета" ("Счетчик" is 0).
class TFormMeteringReader : public TFormMeteringBase
{
    Q_OBJECT
public:
    explicit TFormMeteringReader(QWidget *parent = nullptr);
    QString CaptionOf(int code) const override;

    // What the caller knows of the packet: the billing day and hour of the
    // main window and the packet's own clock.
    struct Billing
    {
        int day = 0;
        int hour = 0;
        QDateTime packetTime;
        // The moment put into the row's time cell, when the caller has it
        // (the cell's text is read otherwise); taken to the second as shown.
        QDateTime shownAt;
    };
    // Records the row of that point and meter; the reason when the store
    // refused (the row's writes are undone and the memo tells).
    TaskOutcome WriteToDb(Recorder &recorder, const QString &address, const QString &meter, qint64 works,
                          int unit_id, int account_id, const Billing &billing);

    // What WriteToDb records of a row, read from its cells: plain values
    // that any thread may record. Null when the row is not in the list;
    // `now` stands for a time cell that does not read as a moment.
    struct ReaderRow
    {
        polvane::TTask task; // account_id, unit_id, s_account, s_number
        QDateTime moment;
        std::optional<QDateTime> billingMoment;
        std::optional<double> current[3];
        std::optional<double> atBilling[3];
        QVariant works, correction, status, summa, err;
    };
    std::optional<ReaderRow> ReaderRowOf(const QString &address, const QString &meter, qint64 works, int unit_id,
                                         int account_id, const Billing &billing, const QDateTime &now) const;
    // The same from the texts of a row's cells by column (n: "Счетчик" is
    // 0), on any thread.
    static ReaderRow ReaderRowFrom(const std::function<QString(int)> &cell, const QString &address,
                                   const QString &meter, qint64 works, int unit_id, int account_id,
                                   const Billing &billing, const QDateTime &now);
    // Records such a row in one transaction (or a savepoint of the caller's);
    // the sink shows what became of it.
    static TaskOutcome RecordReaderRow(Recorder &recorder, ReaderRow &row, ResultSink *sink,
                                       MeterRecord::Within within = MeterRecord::Within::OwnTransaction);

protected:
    int KindOf(int code) const override;
};

} // namespace reader
