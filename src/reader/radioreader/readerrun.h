#pragma once

#include "reader/radioreader/readerlink.h"
#include "reader/radioreader/readerrecording.h"
#include "reader/run433/run433.h"

#include <QByteArrayList>
#include <QHash>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVarLengthArray>

#include <functional>
#include <memory>

class QTreeWidgetItem;

namespace reader {

class TFormMain;

// The reader unit as the run drives it (the reader window; a double in tests).
class ReaderUnit
{
public:
    virtual ~ReaderUnit() = default;
    virtual bool Ready() const = 0;
    virtual void SetMode(int newMode) = 0;
    virtual void SendCommand(bool error) = 0;
    virtual void ResetModeCounter() = 0;
};

// The reader's part of a collection run: which listed meters are still to
// be heard, and what each broadcast packet shows and records. Owned by the
// main window; the collection run starts, pauses, continues and stops it.
class ReaderRun : public polvane::reader::ReaderLinkClient, public DeviceReader
{
public:
    explicit ReaderRun(TFormMain &window);
    ~ReaderRun() override;

    // The statement StartReader fills the list with (":date_m" and
    // ":trans_station" or ":plan_id"), for comparisons with the bare store.
    static QString SelectStatement(bool bySubstation);

    void SetUnit(ReaderUnit *unit) { m_unit = unit; }
    // Ends the whole run when the last listed meter was heard.
    std::function<void()> globalStop;
    // A message for the operator (caption, text).
    std::function<void(const QString &, const QString &)> message;

    // The collection run's side.
    bool Ready() const override { return m_unit && m_unit->Ready(); }
    // Fills the to-be-polled list with the listed radio meters not yet read
    // today, prepares the result list and arms the unit.
    void StartReader() override;
    // Pause and stop: the unit back to mode 0, the queued packets dropped.
    void Pause() override;
    // Continue after a pause (the lists restored): the counter cleared, the
    // unit armed again.
    void Continue() override;
    void SetStep(int step) override;

    // The link's call: one well-formed broadcast packet. Packets queue and
    // are handled in slices of about SliceMs, so a burst never stalls the
    // window; "Проверить: " shows the progress between slices. A slice's
    // packets are looked up and recorded in small groups (ReaderRecording:
    // by the window, or on a thread of the run's own while the store is
    // held); a meter moves to the done list once its rows are in the store.
    void RadioPacket(const QByteArray &frame) override;
    // One packet through to its recording: lookup, result cells, the rows
    // recorded, rows and marks.
    void HandlePacket(const QByteArray &frame);
    // Handles queued packets for about SliceMs; true when some are left.
    bool HandleSlice();
    // Packets queued and meters whose rows are still being recorded.
    int QueuedPackets() const;
    static constexpr int SliceMs = 20;

    // Rebuilds the index of to-be-polled and done rows (after a restore).
    void Reindex();

private:
    bool bySubstation() const;
    QString typeName(int type_id);
    void moveToDone(const QString &meter);
    // One packet without showing the counters: checked and kept to be
    // recorded.
    void handle(const QByteArray &frame);
    // Records the packets kept so far, with the texts of their result rows:
    // here when the store lets the window write at once, otherwise on the
    // recording thread, the texts made while it looks the meters up; with
    // `thenDrain` the caller drains right after.
    void handOver(bool thenDrain = false);
    // Packets kept and not handed over are dropped.
    void dropKept();
    void showCounts();
    // The recording over the current store (made by StartReader, or when
    // first needed).
    ReaderRecording *recording();
    // What became of packets handed over (the window's thread).
    void finished(std::vector<ReaderRecording::Done> &results);
    // A meter's rows recorded or refused; true when that ended the run.
    bool recorded(const QString &meter, const TaskOutcome &outcome);
    // A meter moved to the done list (its rows committed, or none to
    // record); true when that ended the run.
    bool finishMeter(const QString &meter);
    bool fixAll() const;

    TFormMain &w;
    ReaderUnit *m_unit = nullptr;
    // Rows shown in the result list (address + "\n" + meter); the recording
    // thread claims them too, so it lives longer than that thread.
    ShownRows m_shown;
    std::unique_ptr<ReaderRecording> m_recording;
    // Packets of this slice, handed over at its end.
    std::vector<ReaderRecording::Heard> m_kept;
    // Meters whose packets are handed over and not yet back.
    QSet<QString> m_inFlight;
    // The result row's texts of a meter handed over, until it is shown.
    QHash<QString, QVector<QPair<int, QString>>> m_cells;
    QHash<int, QString> m_typeNames;
    bool m_typesRead = false;
    // Nearly every meter has one row: kept in place, not in a list of its own.
    using PendingRows = QVarLengthArray<QTreeWidgetItem *, 1>;
    // To-be-polled rows by meter text; meter texts of the done list.
    QHash<QString, PendingRows> m_pending;
    QSet<QString> m_done;
    bool m_countsStale = false;
    QByteArrayList m_queue;
    qsizetype m_queueHead = 0;
    QTimer m_slice;
};

} // namespace reader
