#include "reader/radioreader/readerrun.h"

#include "common/lists/reportlist.h"
#include "common/plan/planview.h"
#include "common/store/store.h"
#include "common/store/storecursor.h"
#include "common/vocab/address.h"
#include "common/vocab/numbers.h"
#include "reader/formmain.h"
#include "reader/pointrow.h"
#include "reader/radioreader/packet.h"
#include "reader/radioreader/readerrecording.h"
#include "reader/recording/recorder.h"
#include "reader/results/formmetering.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <QTreeWidgetItem>

#include <utility>
#include <vector>

namespace reader {

using polvane::reader::BroadcastPacket;
using polvane::reader::DecodePacket;

namespace {

constexpr int ReaderCapability = 0x4 | 0x40;
constexpr int LightGreen = 180 + 256 * 255 + 65536 * 176;
// Packets of a slice recorded together (one transaction).
constexpr size_t HandOverEvery = 32;

static_assert(ReaderCapability == 68, "the statement below names the capability bits");

const char *const SelectPoints =
    "SELECT account.*,unit.number_,type_unit.name,unit.unit_id,unit.type_id,type_unit.possibility,unit.passw,\n"
    "  unit.passw_h\n"
    "FROM account,unit,type_unit,account_electro%1\n"
    "WHERE account.account_id = account_electro.account_id AND account_electro.unit_id = unit.unit_id\n"
    "AND unit.type_id = type_unit.type_id AND %2\n"
    // Only meters the reader hears: the others are not read at all.
    "AND (type_unit.possibility & 68) = 68\n"
    // Readings carry their meter's account: a primary-key seek per row.
    "AND NOT EXISTS (SELECT 1 FROM metering WHERE metering.account_id = account.account_id\n"
    "  AND metering.unit_id = unit.unit_id AND metering.date_m = :date_m)";

} // namespace

ReaderRun::ReaderRun(TFormMain &window) : w(window)
{
    m_slice.setSingleShot(true);
    m_slice.setInterval(0);
    QObject::connect(&m_slice, &QTimer::timeout, &m_slice, [this] {
        if (HandleSlice())
            m_slice.start();
    });
}

ReaderRun::~ReaderRun() = default;

QString ReaderRun::SelectStatement(bool bySubstation)
{
    // Made once: the texts are the keys the store keeps its statements by.
    static const QString byStation = QString::fromUtf8(SelectPoints)
                                         .arg(QString(), QStringLiteral("account.trans_station = :trans_station"));
    static const QString byPlan = QString::fromUtf8(SelectPoints)
                                      .arg(QStringLiteral(",clasure"),
                                           QStringLiteral("account.point_id = clasure.point_id AND clasure.plan_id = :plan_id"));
    return bySubstation ? byStation : byPlan;
}

bool ReaderRun::bySubstation() const
{
    return w.CheckTp && w.CheckTp->isChecked();
}

QString ReaderRun::typeName(int type_id)
{
    // The listed meters' types come with the list; the others are read
    // once per run, on the store's kept statement, when one is first heard.
    const auto listed = m_typeNames.constFind(type_id);
    if (listed != m_typeNames.cend())
        return *listed;
    if (!m_typesRead) {
        m_typesRead = true;
        if (polvane::Store *store = polvane::Store::current()) {
            static const QString sql = QStringLiteral("SELECT type_id, name FROM type_unit");
            polvane::StoreCursor &c = store->cachedCursor(sql);
            if ((c.prepared() || c.prepare(sql)) && c.exec())
                while (c.next())
                    m_typeNames.insert(c.toInt(0), c.toString(1));
        }
    }
    return m_typeNames.value(type_id);
}

void ReaderRun::StartReader()
{
    polvane::Store *store = polvane::Store::current();
    m_typesRead = false;
    m_typeNames.clear();
    m_pending.clear();
    m_done.clear();
    m_queue.clear();
    m_queueHead = 0;
    dropKept();
    // What the last run handed over is recorded before the list is read.
    if (m_recording) {
        m_recording->drain();
        if (!store || !(store->location().engine == m_recording->location().engine
                        && store->location().folder == m_recording->location().folder
                        && store->location().connection == m_recording->location().connection))
            m_recording.reset();
    }
    m_inFlight.clear();
    m_cells.clear();
    m_shown.reset();
    const QString sql = SelectStatement(bySubstation());
    polvane::StoreParams params{{QStringLiteral("date_m"), QDate::currentDate()}};
    if (bySubstation())
        params.insert(QStringLiteral("trans_station"), w.ComboTp->currentText());
    else
        params.insert(QStringLiteral("plan_id"), w.plan_id());
    bool ok = store != nullptr;
    QString error;
    QList<QTreeWidgetItem *> items;
    if (store) {
        // Rows read by column on the store's kept statement (prepared once).
        polvane::StoreCursor &c = store->cachedCursor(sql);
        ok = (c.prepared() || c.prepare(sql)) && c.bindAll(params) && c.exec();
        QHash<QString, int> at;
        for (int i = c.columnCount() - 1; i >= 0; --i)
            at.insert(c.columnName(i).toLower(), i); // the first of a repeated name wins
        const auto column = [&at](const char *name) { return at.value(QLatin1String(name), -1); };
        const int street = column("street"), house = column("house"), flat = column("flat"),
                  number = column("number_"), name = column("name"), prim1 = column("prim_1"),
                  prim2 = column("prim_2"), account = column("account"), tenant = column("tenant"),
                  accountId = column("account_id"), possibility = column("possibility"),
                  unitId = column("unit_id"), typeId = column("type_id");
        const auto text = [&c](int i) { return i >= 0 ? c.toString(i) : QString(); };
        // A plan's streets and the meter types are few, neighbouring rows
        // mostly share their house: each such text is made once. Columns not
        // shown are not read.
        polvane::DistinctTexts streets, types;
        polvane::RepeatedText houses;
        const auto distinct = [&c](polvane::DistinctTexts &texts, int i) {
            return i >= 0 ? texts.read(c, i) : QString();
        };
        const int optional[4] = {prim1, prim2, account, tenant};
        TPointListEntry e;
        e.reader = true; // no group and address
        while (ok && c.next()) {
            const int capability = possibility >= 0 ? c.toInt(possibility) : 0;
            if ((capability & ReaderCapability) != ReaderCapability)
                continue;
            e.street = distinct(streets, street);
            e.house = house >= 0 ? houses.read(c, house) : QString();
            e.flat = text(flat);
            e.number_ = text(number);
            e.typeName = distinct(types, name);
            w.ReadShownTexts(c, optional, e);
            e.account_id = accountId >= 0 ? c.toInt(accountId) : 0;
            e.possibility = capability;
            e.unit_id = unitId >= 0 ? c.toInt(unitId) : 0;
            if (typeId >= 0) {
                const int type_id = c.toInt(typeId);
                if (!m_typeNames.contains(type_id))
                    m_typeNames.insert(type_id, e.typeName);
            }
            items.append(w.MakePointRow(e));
        }
        ok = ok && c.ok();
        if (!ok)
            error = c.lastError();
    }
    // Indexed once the rows are counted: the index grows once.
    m_pending.reserve(items.size());
    for (QTreeWidgetItem *item : std::as_const(items))
        m_pending[item->text(1)].append(item);
    // One insert: the list is told once, not once per row.
    w.ListPrimarily->addTopLevelItems(items);
    if (!ok && message)
        message(QStringLiteral("Ошибка"),
                store ? error : QStringLiteral("Нет соединения с базой данных"));
    w.LabelPrimarily->setText(QStringLiteral("Проверить: %1").arg(w.ListPrimarily->topLevelItemCount()));
    w.FormMeteringReader->PrepareList();
    // The recording thread opens its connection while the unit is armed.
    recording();
    if (m_unit) {
        m_unit->ResetModeCounter();
        m_unit->SetMode(11);
        m_unit->SendCommand(false);
    }
}

void ReaderRun::Pause()
{
    SetStep(1);
}

void ReaderRun::Continue()
{
    m_queue.clear();
    m_queueHead = 0;
    dropKept();
    if (m_recording)
        m_recording->drain();
    m_cells.clear();
    Reindex();
    if (m_unit) {
        m_unit->ResetModeCounter();
        SetStep(11);
    }
}

void ReaderRun::SetStep(int step)
{
    if (step == 1) {
        // Pause and stop: what is still queued is not handled.
        m_queue.clear();
        m_queueHead = 0;
        dropKept();
        m_slice.stop();
    }
    if (!m_unit || !m_unit->Ready())
        return;
    m_unit->SetMode(step);
    m_unit->SendCommand(false);
}

void ReaderRun::Reindex()
{
    // Only the reader's rows: the lists also hold the radio runs' meters.
    const auto isReaders = [](const QTreeWidgetItem *item) { return IsReaderRow(*item); };
    m_pending.clear();
    m_done.clear();
    for (int i = 0; i < w.ListPrimarily->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = w.ListPrimarily->topLevelItem(i);
        if (isReaders(item))
            m_pending[item->text(1)].append(item);
    }
    for (int i = 0; i < w.ListComplete->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = w.ListComplete->topLevelItem(i);
        if (isReaders(item))
            m_done.insert(item->text(1));
    }
    // Rows already in the result list take no second packet.
    const polvane::ReportList *results = w.FormMeteringReader->ListMetering;
    QSet<QString> shown;
    for (int i = 0; i < results->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = results->topLevelItem(i);
        shown.insert(item->text(0) + QLatin1Char('\n') + item->text(1));
    }
    m_shown.reset(std::move(shown));
}

void ReaderRun::moveToDone(const QString &meter)
{
    const PendingRows rows = m_pending.take(meter);
    for (QTreeWidgetItem *item : rows) {
        const int account_id = w.GetIdAccountItem(item);
        const int index = w.ListPrimarily->indexOfTopLevelItem(item);
        if (index >= 0)
            w.ListPrimarily->takeTopLevelItem(index);
        w.ListComplete->addTopLevelItem(item);
        // Only this point's marks are repainted.
        w.PlanView->SetAccountState(account_id, LightGreen);
    }
    m_done.insert(meter);
    // The counters are shown after the packet, or after the slice.
    m_countsStale = true;
}

void ReaderRun::showCounts()
{
    if (!m_countsStale)
        return;
    m_countsStale = false;
    // Shown after every slice: joined, not formatted.
    w.LabelComplete->setText(QStringLiteral("Проверено: ") + QString::number(w.ListComplete->topLevelItemCount()));
    w.LabelPrimarily->setText(QStringLiteral("Проверить: ") + QString::number(w.ListPrimarily->topLevelItemCount()));
}

void ReaderRun::RadioPacket(const QByteArray &frame)
{
    m_queue.append(frame);
    if (!m_slice.isActive())
        m_slice.start();
}

bool ReaderRun::HandleSlice()
{
    QElapsedTimer slice;
    slice.start();
    qint64 longest = 0; // the longest packet of this slice, in ns
    while (m_queueHead < m_queue.size()) {
        const qint64 before = slice.nsecsElapsed();
        const QByteArray frame = m_queue.at(m_queueHead++);
        handle(frame);
        // Packets go over in small groups: the recording starts on
        // them at once, and the texts made for them count in the slice.
        if (m_kept.size() >= HandOverEvery)
            handOver();
        // A packet may pause or stop the run, which empties the queue.
        const qint64 after = slice.nsecsElapsed();
        longest = qMax(longest, after - before);
        // The slice ends before a packet as long as the longest so far
        // would carry it past its time.
        if (after + longest >= qint64(SliceMs) * 1000000)
            break;
    }
    handOver();
    showCounts();
    if (m_queueHead >= m_queue.size()) {
        m_queue.clear();
        m_queueHead = 0;
        return false;
    }
    return true;
}

void ReaderRun::HandlePacket(const QByteArray &frame)
{
    handle(frame);
    handOver(true);
    if (m_recording)
        m_recording->drain();
    showCounts();
}

void ReaderRun::handle(const QByteArray &frame)
{
    BroadcastPacket p;
    if (!DecodePacket(frame, &p))
        return;
    const QString meter = polvane::MeterText(p.number, typeName(p.type));
    // Heard already, or on its way to the store.
    if (m_done.contains(meter) || m_inFlight.contains(meter))
        return;
    const bool fixAll = this->fixAll();
    // Without fix-all only the listed meters are taken (any known meter
    // while the list is empty).
    if (!fixAll && !m_pending.isEmpty() && !m_pending.contains(meter))
        return;
    ReaderRecording::Heard heard;
    heard.meter = meter;
    heard.packet = p;
    heard.now = QDateTime::currentDateTime();
    heard.fixAll = fixAll;
    heard.billingDay = w.SpinCDay ? w.SpinCDay->value() : 0;
    heard.billingHour = w.SpinCHour ? w.SpinCHour->value() : 0;
    if (recording()) {
        // Looked up, shown and recorded when the slice hands it over.
        m_inFlight.insert(meter);
        m_kept.push_back(std::move(heard));
        return;
    }
    // No store: nothing is known or recorded; with fix-all the packet is
    // shown as an unknown meter's.
    if (!fixAll || !m_shown.claim(QLatin1Char('\n') + meter))
        return;
    w.FormMeteringReader->AddMeterings(QString(), meter, CellsOf(p, heard.now).cells);
    finishMeter(meter);
}

void ReaderRun::handOver(bool thenDrain)
{
    if (!m_recording || m_kept.empty())
        return;
    polvane::Store *here = polvane::Store::current();
    if (m_recording->mayRecordHere(here, thenDrain)) {
        for (ReaderRecording::Heard &h : m_kept) {
            PacketCells cells = CellsOf(h.packet, h.now);
            m_cells.insert(h.meter, std::exchange(cells.cells, {}));
            h.times = std::move(cells);
        }
        if (!m_recording->recordHere(m_kept, *here, thenDrain))
            m_recording->post(m_kept, thenDrain); // held elsewhere: the thread waits (and reports a refusal)
        return;
    }
    struct Texts
    {
        QString meter;
        BroadcastPacket packet;
        QDateTime now;
    };
    std::vector<Texts> handed;
    handed.reserve(m_kept.size());
    for (const ReaderRecording::Heard &h : m_kept)
        handed.push_back({h.meter, h.packet, h.now});
    m_recording->post(m_kept, thenDrain);
    // Made while the recording thread looks the meters up; taken when their
    // rows come back to be shown.
    for (const Texts &t : handed)
        m_cells.insert(t.meter, CellsOf(t.packet, t.now).cells);
}

void ReaderRun::dropKept()
{
    for (const ReaderRecording::Heard &h : m_kept)
        m_inFlight.remove(h.meter);
    m_kept.clear();
}

bool ReaderRun::fixAll() const
{
    return w.CheckFixAll && w.CheckFixAll->isChecked();
}

int ReaderRun::QueuedPackets() const
{
    return int(m_queue.size() - m_queueHead) + int(m_kept.size()) + (m_recording ? m_recording->pending() : 0);
}

ReaderRecording *ReaderRun::recording()
{
    if (!m_recording) {
        polvane::Store *store = polvane::Store::current();
        if (!store)
            return nullptr;
        m_recording = std::make_unique<ReaderRecording>(
            store->location(), store->statementTimeout(), m_shown,
            [this](std::vector<ReaderRecording::Done> &results) { finished(results); });
    }
    return m_recording.get();
}

void ReaderRun::finished(std::vector<ReaderRecording::Done> &results)
{
    TFormMeteringReader *list = w.FormMeteringReader;
    for (ReaderRecording::Done &done : results) {
        bool ended = false;
        switch (done.kind) {
        case ReaderRecording::Done::Ignored:
            m_inFlight.remove(done.meter);
            m_cells.remove(done.meter);
            break;
        case ReaderRecording::Done::Shown:
            list->AddMeterings(done.address, done.meter, m_cells.take(done.meter));
            if (!done.found) {
                m_inFlight.remove(done.meter);
                ended = finishMeter(done.meter);
            }
            break;
        case ReaderRecording::Done::Recorded:
            m_cells.remove(done.meter); // none left unless it was never shown
            for (const ReaderRecording::Call &s : done.calls) {
                switch (s.kind) {
                case ReaderRecording::Call::Metering:
                    list->AddMetering(s.task.s_account, s.task.s_number, s.code, s.text);
                    break;
                case ReaderRecording::Call::Task:
                    list->AddTask(s.task);
                    break;
                case ReaderRecording::Call::Failed:
                    list->RecordingFailed(s.task);
                    break;
                }
            }
            ended = recorded(done.meter, done.outcome);
            break;
        }
        if (ended)
            break; // the run ended
    }
    showCounts();
}

bool ReaderRun::recorded(const QString &meter, const TaskOutcome &outcome)
{
    m_inFlight.remove(meter);
    // A refused meter stays to be polled; its next packet is taken.
    if (!outcome.recorded || m_done.contains(meter))
        return false;
    return finishMeter(meter);
}

bool ReaderRun::finishMeter(const QString &meter)
{
    moveToDone(meter);
    if (m_pending.isEmpty() && !fixAll() && globalStop) {
        showCounts();
        globalStop();
        return true;
    }
    return false;
}

} // namespace reader
