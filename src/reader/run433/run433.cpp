/*
 * Runs a meter polling session: it fills the to-be-polled list from a database query chosen by
 * plan or by substation, picks the next point, builds that point's task list and hands it to the
 * link. Points are picked by nearness on the plan, or from radio numbers heard while listening in
 * substation mode. The link calls back through AskStep when the tasks handed over have ended;
 * finishedMeter then records results, moves completed rows to the done list and colours the plan
 * marks. RaiseLevel and NextGlobalIndex move global_index up so relayed points are tried. Pause
 * writes marks, both lists and result snapshots to dump files, and Continue reads them back. The
 * shared state is find_point, account_list, global_index, m_inFlight and m_pendingTasks, together
 * with two cached indexes. The index from account to rows and from radio number to account is
 * rebuilt when the pending list's row count changes. The relay index is rebuilt when the done
 * list's model reports a change.
 */
#include "reader/run433/run433.h"

#include "common/pausedump/pausedump.h"

#include "common/lists/reportlist.h"
#include "common/plan/planview.h"
#include "common/plan/route/route.h"
#include "common/startup/startup.h"
#include "common/store/store.h"
#include "common/store/storecursor.h"
#include "reader/formmain.h"
#include "reader/pointrow.h"
#include "reader/recording/recorder.h"
#include "reader/results/formmetering.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QSpinBox>
#include <QSet>
#include <QThread>

#include <algorithm>

namespace reader {

using polvane::TElectro;
using polvane::TTask;
namespace route = polvane::plan::route;

namespace {

// The join on plm_net is an inner join, so only units with a network row are listed for the plan.
// fillRows finds every column by name, so the order of the select list does not matter to it.
const QString SelectByPlan = QStringLiteral(
    "SELECT account.*,unit.number_,type_unit.name, unit.unit_id,plm_net.l_group,plm_net.l_address,"
    "type_unit.possibility,unit.report_name FROM account,unit,type_unit,account_electro,clasure,plm_net "
    "WHERE account.account_id = account_electro.account_id AND account_electro.unit_id = unit.unit_id "
    "AND unit.type_id = type_unit.type_id AND unit.unit_id = plm_net.unit_id "
    "AND account.point_id = clasure.point_id AND clasure.plan_id = :plan_id");
// Remote-display mode adds the meters outside the RFPLC network.
const QString SelectByPlanPult = QStringLiteral(
    "\nUNION SELECT account.*,unit.number_,type_unit.name, unit.unit_id,0 AS l_group,0 AS l_address,"
    "type_unit.possibility,unit.report_name FROM account,unit,type_unit,account_electro,clasure "
    "WHERE account.account_id = account_electro.account_id AND account_electro.unit_id = unit.unit_id "
    "AND unit.type_id = type_unit.type_id "
    "AND NOT EXISTS (SELECT 1 FROM plm_net WHERE plm_net.unit_id = unit.unit_id) "
    "AND account.point_id = clasure.point_id AND clasure.plan_id = :plan_id");
// The substation query has no union for units outside plm_net; FillStatement ignores the pult flag
// when bySubstation is set.
const QString SelectBySubstation = QStringLiteral(
    "SELECT account.*,unit.number_,type_unit.name, unit.unit_id,plm_net.l_group,plm_net.l_address,"
    "type_unit.possibility,unit.report_name FROM account,unit,type_unit,account_electro,plm_net "
    "WHERE account.account_id = account_electro.account_id AND account_electro.unit_id = unit.unit_id "
    "AND unit.type_id = type_unit.type_id AND unit.unit_id = plm_net.unit_id "
    "AND account.trans_station = :trans_station");

// Group and address are read back from the text of columns 2 and 3; a non-numeric cell gives 0
// through QString::toInt.
int rowGroup(const QTreeWidgetItem *item) { return item->text(2).toInt(); }
int rowAddress(const QTreeWidgetItem *item) { return item->text(3).toInt(); }

} // namespace

// Parented to the window, so Qt deletes this object with it. Any structural change of the done
// list's model marks the relay cache stale, and relaysOf rebuilds it on its next call.
Run433::Run433(TFormMain &window) : QObject(&window), w(window)
{
    const QAbstractItemModel *done = w.ListComplete->model();
    const auto stale = [this] { m_relaysStale = true; };
    connect(done, &QAbstractItemModel::rowsInserted, this, stale);
    connect(done, &QAbstractItemModel::rowsRemoved, this, stale);
    connect(done, &QAbstractItemModel::modelReset, this, stale);
    connect(done, &QAbstractItemModel::layoutChanged, this, stale);
}

// Example: bySubstation=false and pult=true give the plan query followed by the UNION part, which
// adds units with no plm_net row and reports their group and address as 0. bySubstation=true
// returns the substation query whatever pult is.
QString Run433::FillStatement(bool bySubstation, bool pult)
{
    if (bySubstation)
        return SelectBySubstation;
    return pult ? SelectByPlan + SelectByPlanPult : SelectByPlan;
}

Run433::~Run433() = default;

bool Run433::linkReady() const { return m_link && m_link->Ready(); }

bool Run433::bySubstation() const { return w.CheckTp->isChecked(); }

// Dropping the fit makes the next DetectCoordinate build a new one from the current plan's marks.
void Run433::PlanChanged() { m_fit.reset(); }

// ---------------------------------------------------------------- route

bool Run433::DetectCoordinate()
{
    // Returns false when there is no position source, no current sample, or no estimate from the
    // fit. The fit is built on first use and kept until PlanChanged. On success cx and cy hold
    // plan coordinates, which FindNearestPoint measures distances from.
    if (!m_fix)
        return false;
    const auto fix = m_fix();
    if (!fix)
        return false;
    if (!m_fit)
        m_fit = std::make_unique<route::PositionFit>(w.PlanView->abouts());
    const auto p = m_fit->Estimate(fix->x(), fix->y());
    if (!p)
        return false;
    cx = p->x();
    cy = p->y();
    w.PlanView->SetOwnPosition(*p);
    w.PlanView->ViewShapeAuto(true);
    return true;
}

bool Run433::CanDeterminePosition()
{
    // Because of the short-circuit, substation mode never asks for a position.
    return bySubstation() || DetectCoordinate();
}

// The method is const but refills the mutable caches. Reader rows are left out of both maps. When
// two rows share a radio number, the first account found keeps the number, because later rows
// never overwrite an existing entry.
void Run433::reindex() const
{
    // One pass over the to-be-polled list: account -> rows and heard radio
    // number -> account, so no step walks marks x rows.
    m_rowsByAccount.clear();
    m_accountByNumber.clear();
    for (int i = 0; i < w.ListPrimarily->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = w.ListPrimarily->topLevelItem(i);
        if (IsReaderRow(*item))
            continue; // the reader's part hears those
        const TPointRow row = PointRowOf(*item);
        m_rowsByAccount[row.account_id].append(item);
        if ((row.possibility & run433::CapRadio) && !m_accountByNumber.contains(row.number_.toUInt()))
            m_accountByNumber.insert(row.number_.toUInt(), row.account_id);
    }
    // Recording the count lets pendingRowsOf and DisplayHeard detect a refill by comparing counts.
    m_indexedRows = w.ListPrimarily->topLevelItemCount();
}

// Returns a copy of the row-pointer vector, empty for an unknown account. fillRows stores -1 and
// moveToDone stores the new count, which keeps this comparison meaningful after their changes.
QVector<QTreeWidgetItem *> Run433::pendingRowsOf(int account_id) const
{
    // The list changes only through the run; a count that differs means it
    // was refilled or rebuilt.
    if (m_indexedRows != w.ListPrimarily->topLevelItemCount())
        reindex();
    return m_rowsByAccount.value(account_id);
}

const QVector<route::RelayCandidate> &Run433::relaysOf(int account_id) const
{
    // A full rebuild from the done list. Each radio-capable, non-reader row becomes a candidate
    // built from its number, its address column and its group column.
    if (m_relaysStale) {
        m_relaysByAccount.clear();
        for (int i = 0; i < w.ListComplete->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *item = w.ListComplete->topLevelItem(i);
            const TPointRow row = PointRowOf(*item);
            if ((row.possibility & run433::CapRadio) && !IsReaderRow(*item))
                m_relaysByAccount[row.account_id].push_back(
                    {quint32(row.number_.toUInt()), rowAddress(item), rowGroup(item)});
        }
        m_relaysStale = false;
    }
    // The static empty vector lets a reference be returned for accounts with no candidates. A
    // returned reference stays valid only until the next rebuild clears the map.
    static const QVector<route::RelayCandidate> none;
    const auto it = m_relaysByAccount.constFind(account_id);
    return it == m_relaysByAccount.constEnd() ? none : *it;
}

// Builds one TElectro per pending row of the account, in list order. Group and address are cut to
// quint8. Each meter costs one unit query; without a store, or when the query finds no unit row,
// the passwords keep their TElectro defaults.
QVector<TElectro> Run433::metersOf(int account_id)
{
    QVector<TElectro> meters;
    polvane::Store *store = polvane::Store::current();
    for (const QTreeWidgetItem *item : pendingRowsOf(account_id)) {
        const TPointRow row = PointRowOf(*item);
        TElectro e;
        e.number = row.number_.toInt();
        e.possibility = row.possibility;
        e.group = quint8(rowGroup(item));
        e.address = quint8(rowAddress(item));
        e.name_type = item->text(1);
        e.unit_id = row.unit_id;
        // Passwords never sit in the rows: read with the meter.
        if (store) {
            const auto unit = store->selectOne(QStringLiteral("SELECT passw, passw_h FROM unit WHERE unit_id = :unit_id"),
                                               {{QStringLiteral("unit_id"), row.unit_id}});
            if (unit) {
                e.password = unit->value(0).toString().toLatin1();
                e.password_h = unit->value(1).toString().toLatin1();
            }
        }
        meters << e;
    }
    return meters;
}

// Polling and config tags are the "tag" properties of the checked boxes, in box order.
// fixedRepeater is 0 unless its checkbox is on.
run433::TaskOptions Run433::options() const
{
    run433::TaskOptions o;
    for (const QCheckBox *box : std::as_const(w.TasksAlda)) {
        if (box->isChecked())
            o.polling << box->property("tag").toInt();
    }
    for (const QCheckBox *box : std::as_const(w.ConfigAlda)) {
        if (box->isChecked())
            o.config << box->property("tag").toInt();
    }
    o.pultMode = w.CheckPult->isChecked();
    o.summer = w.ComboSummer_433->currentIndex() == 1 ? 0x80 : 0;
    o.channel = w.SpinChannel->value();
    o.fixedRepeater = w.CheckRepeater->isChecked() ? w.SpinRepeater->value() : 0;
    return o;
}

// Chooses find_point and leaves its task list in m_pendingTasks. In substation mode it takes the
// last queued account; an account that has no pending rows is popped and the call recurses, so the
// depth is at most the queue length. When the queue empties it shows 0 and returns false. In plan
// mode NearestPending chooses a mark from cx and cy. x and y stay 0 in substation mode.
bool Run433::FindNearestPoint()
{
    find_point = 0;
    int x = 0, y = 0;
    QString address;
    auto &abouts = w.PlanView->abouts();
    if (bySubstation()) {
        if (account_list.isEmpty()) {
            w.PanelCount->setText(QStringLiteral("0"));
            return false;
        }
        find_point = account_list.last();
        const auto rows = pendingRowsOf(find_point);
        if (rows.isEmpty()) {
            account_list.removeLast();
            return FindNearestPoint();
        }
        address = rows.first()->text(0);
    } else {
        const bool pult = w.CheckPult->isChecked();
        const int index = route::NearestPending(abouts, cx, cy, [&](int i) {
            for (const QTreeWidgetItem *item : pendingRowsOf(abouts[i].account_id)) {
                const int p = PointRowOf(*item).possibility;
                // A mark qualifies when one of its pending rows has CapAlda together with either
                // CapRadio or, outside pult mode, a level of 1 or more. Example: a row with only
                // CapAlda is skipped at level 0 but qualifies at level 1 when pult is off.
                if ((p & run433::CapAlda) && ((p & run433::CapRadio) || (!pult && global_index >= 1)))
                    return true;
            }
            return false;
        });
        if (index < 0)
            return false;
        find_point = abouts[index].account_id;
        address = w.PlanView->MarkAbout(index).address;
        x = abouts[index].x;
        y = abouts[index].y;
    }

    const QVector<TElectro> meters = metersOf(find_point);
    int group = 0;
    quint32 relay = 0;
    // group ends up as the last nonzero group among the meters. The relay is taken directly only
    // at level 0, from the last radio meter. Example: number 0x123456 with address 7 gives
    // 0x123456*256+7 = 0x12345607.
    for (const TElectro &m : meters) {
        if (m.group != 0)
            group = m.group;
        if ((m.possibility & run433::CapRadio) && global_index == 0)
            relay = quint32(m.number & 0xFFFFFF) * 256u + m.address;
    }
    // With no direct relay, FindMediator searches using the own position, the point's position,
    // the group and the relay candidates from the done list.
    if (relay == 0) {
        relay = route::FindMediator(abouts, cx, cy, x, y, group, [this](int account) { return relaysOf(account); });
    }

    run433::PointContext point{find_point, address, global_index, relay};
    run433::TaskHooks hooks;
    // The hook captures the local address by reference, so it must not be called once this
    // function has returned.
    hooks.alreadyDone = [this, &address](const TElectro &m, int tag) {
        return w.FormMetering->CheckMetering(address, m.name_type, tag + 15);
    };
    // With no store or no unit row, the UnitExtras is returned as constructed.
    hooks.unitRow = [](int unit_id) {
        run433::UnitExtras u;
        if (polvane::Store *store = polvane::Store::current()) {
            const auto row = store->selectOne(QStringLiteral("SELECT * FROM unit WHERE unit_id = :unit_id"),
                                              {{QStringLiteral("unit_id"), unit_id}});
            if (row) {
                u.pult = row->value(QStringLiteral("pult")).toInt();
                u.limit = row->value(QStringLiteral("limit")).toInt();
            }
        }
        return u;
    };
    std::vector<TTask> tasks = run433::BuildTasks(meters, point, options(), hooks);
    // Runs on the calling thread, so the 10 ms wait blocks it; it happens only at relayed levels
    // and only with a link.
    if (global_index > 0 && m_link)
        QThread::msleep(10); // the relay needs a moment before a relayed list

    // Every mark of the chosen account is set to polling with ctrl 1 before the view centres on
    // it.
    if (!bySubstation()) {
        for (int i = 0; i < abouts.size(); ++i) {
            if (abouts[i].account_id == find_point) {
                abouts[i].state = route::StatePolling;
                abouts[i].ctrl = 1;
            }
        }
        w.PlanView->ViewPoint(find_point);
        w.PlanView->ColorShape();
    }
    // Callers move m_pendingTasks into SetTasks. Without a link the built list is dropped, yet
    // true is still returned.
    if (m_link)
        m_pendingTasks = std::move(tasks);
    return true;
}

// ---------------------------------------------------------------- filling

bool Run433::fillRows(const QString &sql, const QVariantMap &params, bool bySub)
{
    // Each failure is reported through message when it is set, and returns false before any row
    // reaches the list.
    polvane::Store *store = polvane::Store::current();
    if (!store) {
        if (message)
            message(QStringLiteral("Ошибка"), QStringLiteral("Нет соединения с базой данных"));
        return false;
    }
    // Thousands of rows: read by column straight from the engine, each
    // column found by name once.
    polvane::StoreCursor &c = store->cachedCursor(sql);
    if (!c.exec(sql, params)) {
        if (message)
            message(QStringLiteral("Ошибка"), c.lastError());
        return false;
    }
    // The column match ignores case, and a missing column gives -1. The text and number readers
    // turn -1 into an empty string or 0, so a query lacking a column still fills every row.
    const auto column = [&c](const char *name) {
        const QLatin1String wanted(name);
        for (int i = 0; i < c.columnCount(); ++i) {
            if (c.columnName(i).compare(wanted, Qt::CaseInsensitive) == 0)
                return i;
        }
        return -1;
    };
    const int cStreet = column("street"), cHouse = column("house"), cFlat = column("flat"),
              cNumber = column("number_"), cName = column("name"), cReport = column("report_name"),
              cGroup = column("l_group"), cAddress = column("l_address"), cPrim1 = column("prim_1"),
              cPrim2 = column("prim_2"), cAccount = column("account"), cTenant = column("tenant"),
              cAccountId = column("account_id"), cPossibility = column("possibility"), cUnit = column("unit_id");
    const auto text = [&c](int i) { return i < 0 ? QString() : c.toString(i); };
    // A NULL cell reads as 0, the same as a missing column.
    const auto number = [&c](int i) { return i < 0 || c.isNull(i) ? 0 : c.toInt(i); };
    // A few meter types stand on thousands of rows: their names are read once.
    struct TypeNames
    {
        QByteArray name, report;
        QString nameText, reportText;
    };
    // The cache is searched linearly by raw bytes, and QStrings are made only for a new name and
    // report pair. For example, 5000 rows of two types create four strings in all.
    std::vector<TypeNames> types;
    const auto typeNames = [&](TPointListEntry &e) {
        const QByteArrayView name = cName < 0 ? QByteArrayView() : c.textView(cName);
        const QByteArrayView report = cReport < 0 ? QByteArrayView() : c.textView(cReport);
        auto it = std::find_if(types.begin(), types.end(),
                               [&](const TypeNames &t) { return t.name == name && t.report == report; });
        if (it == types.end())
            it = types.insert(types.end(), {name.toByteArray(), report.toByteArray(), text(cName), text(cReport)});
        e.typeName = it->nameText;
        e.reportName = it->reportText;
    };
    // Neighbouring rows mostly share their street and house.
    polvane::RepeatedText kept[2];
    const auto repeated = [&](int i, polvane::RepeatedText &k) { return i < 0 ? QString() : k.read(c, i); };
    // Columns not shown are not read.
    const int optional[4] = {cPrim1, cPrim2, cAccount, cTenant};
    QList<QTreeWidgetItem *> items;
    // Reserves the size of the previous fill, but never less than 1024.
    items.reserve(std::max(m_filledRows, 1024));
    TPointListEntry e;
    while (c.next()) {
        e.possibility = number(cPossibility);
        // In plan mode, rows with neither CapAlda nor CapRadio are dropped; substation mode keeps
        // every row.
        if (!bySub && !(e.possibility & (run433::CapAlda | run433::CapRadio)))
            continue;
        e.street = repeated(cStreet, kept[0]);
        e.house = repeated(cHouse, kept[1]);
        e.flat = text(cFlat);
        e.number_ = text(cNumber);
        typeNames(e);
        e.l_group = number(cGroup);
        e.l_address = number(cAddress);
        w.ReadShownTexts(c, optional, e);
        e.account_id = number(cAccountId);
        e.unit_id = number(cUnit);
        items.append(w.MakePointRow(e));
    }
    // A cursor error after reading began deletes the items built so far. Nothing was inserted yet,
    // so the list stays as it was.
    if (!c.ok()) {
        qDeleteAll(items);
        if (message)
            message(QStringLiteral("Ошибка"), c.lastError());
        return false;
    }
    m_filledRows = int(items.size());
    // One insert: the list is told once, not once per row.
    w.ListPrimarily->addTopLevelItems(items);
    // -1 forces a reindex even when the new count happens to equal the old one.
    m_indexedRows = -1;
    return true;
}

bool Run433::FillRows(bool bySub)
{
    if (bySub)
        return fillRows(FillStatement(true, false), {{QStringLiteral("trans_station"), w.ComboTp->currentText()}}, true);
    return fillRows(FillStatement(false, w.CheckPult->isChecked()), {{QStringLiteral("plan_id"), w.plan_id()}}, false);
}

// Resets the level to 0 and picks the link mode from whether any CapAlda rows were loaded. It
// dereferences m_link without a check; Start calls it only after linkReady.
bool Run433::fillList()
{
    global_index = 0;
    w.PanelIndex->setText(QStringLiteral("0"));
    w.FormMetering->PrepareList();
    if (bySubstation()) {
        if (!FillRows(true))
            return false;
        w.PanelCount->setText(QStringLiteral("0"));
        if (w.GetNPossibility(run433::CapAlda) == 0) {
            m_link->SetMode(1);
        } else {
            m_link->SetMode(13);
            // The queue is emptied before listening, so DisplayHeard fills it only from numbers
            // heard in this run.
            account_list.clear();
            startListening();
        }
    } else {
        if (!FillRows(false))
            return false;
        if (w.GetNPossibility(run433::CapAlda) == 0)
            m_link->SetMode(1);
        else
            m_link->SetMode(w.CheckPult->isChecked() ? 6 : 5);
    }
    return true;
}

// ---------------------------------------------------------------- actions

bool Run433::takePosition()
{
    // Without a fix the operator's click on the plan starts or continues.
    if (!bySubstation() && !DetectCoordinate() && !w.f_point_set_by_click) {
        // With no position and no click, f_point asks the window for a click on the plan, and the
        // start is given up for now. Substation mode always passes.
        w.f_point = true;
        return false;
    }
    // Clearing the click flag means the next start needs a new click or a new position.
    w.f_point_set_by_click = false;
    if (!bySubstation()) {
        // The own position on the plan is read back whether it came from DetectCoordinate or from
        // the click.
        const QPoint own = w.PlanView->OwnPosition();
        cx = own.x();
        cy = own.y();
    }
    return true;
}

// Steps run in order: position, window state, cleared lists, marks reset to pending, recorder,
// list fill, then the 868 and reader parts, counters, the recorder run and sorting. Without a
// ready link the lists stay empty.
void Run433::Start()
{
    if (!takePosition())
        return;
    w.PlanView->ComboPlan->setEnabled(false);
    w.SetRunState(TFormMain::RunState::Running);
    // Placing by hand is offered only in plan mode when no position can be found;
    // CanDeterminePosition tries the position once more.
    w.ActionPlace->setEnabled(!bySubstation() && !CanDeterminePosition());
    w.ListComplete->clear();
    w.ListPrimarily->clear();
    m_indexedRows = -1;
    for (auto &a : w.PlanView->abouts()) {
        a.state = route::StatePending;
        a.ctrl = 0;
    }
    if (!m_recorder && polvane::Store::current())
        m_recorder = std::make_unique<Recorder>(*polvane::Store::current());
    // A failed fill undoes the start through Stop.
    if (linkReady() && !fillList()) {
        // The store's message is shown; no run.
        Stop();
        return;
    }
    if (m_868 && m_868->Ready()) {
        m_868->StartCheck868(bySubstation());
        // its search is heard out with the 433 MHz listening
        if (bySubstation() && !m_listening && w.GetNPossibility(run433::Cap868) > 0)
            startListening();
    }
    if (m_reader && m_reader->Ready())
        m_reader->StartReader();
    // Without listening the two found counters are empty; the relay levels
    // the parts have just shown stay.
    if (!m_listening) {
        w.PanelCount->clear();
        w.PanelCount868->clear();
    }
    if (m_recorder)
        m_recorder->OpenRun();
    w.ListPrimarily->SortListView();
    w.PlanView->ColorShape();
}

// Mark states are remapped: polling, partly and failed become pending, direct becomes relayed, and
// every other state is kept.
void Run433::Pause()
{
    if (linkReady())
        m_link->SetMode(19);
    if (m_868 && m_868->Ready())
        m_868->StopSeance();
    if (m_reader)
        m_reader->Pause();
    // Every unfinished point goes back to pending; the done ones keep their colour.
    for (auto &a : w.PlanView->abouts()) {
        if (a.state == route::StatePolling || a.state == route::StatePartly || a.state == route::StateFailed)
            a.state = route::StatePending;
        else if (a.state == route::StateDirect)
            a.state = route::StateRelayed;
    }
    w.PlanView->ColorShape();
    // The pause record goes last: a half-written set never continues.
    QString error;
    const QString folder = pausedump::DumpFolder();
    // When writing fails, the registry pause entry is cleared so no damaged set is offered. On
    // success it stores the substation name or the plan name.
    if (folder.isEmpty() || !pausedump::WriteSet(folder, collectPause(), &error)) {
        polvane::FixRegPause(QString());
        if (message)
            message(QStringLiteral("Ошибка"),
                    QStringLiteral("Не удалось сохранить состояние сбора данных: %1")
                        .arg(folder.isEmpty() ? QStringLiteral("нет папки данных") : error));
    } else {
        polvane::FixRegPause(bySubstation() ? w.ComboTp->currentText() : w.PlanView->ComboPlan->currentText());
    }
    w.SetRunState(TFormMain::RunState::Paused);
    clearCounters();
    stopListening();
}

// Ends the run and paints the current point grey; paintAccount ignores 0, the value left after
// endAldaPart.
void Run433::Stop()
{
    w.PlanView->ComboPlan->setEnabled(true);
    w.SetRunState(TFormMain::RunState::Idle);
    w.ActionPlace->setEnabled(false);
    polvane::FixRegPause(QString());
    if (linkReady())
        m_link->SetMode(19);
    if (m_reader && m_reader->Ready())
        m_reader->SetStep(1);
    if (m_868 && m_868->Ready())
        m_868->StopSeance();
    clearCounters();
    paintAccount(find_point, polvane::plan::StateGrey);
    stopListening();
}

// The selection is saved by account id before restorePause rebuilds the list items, and is
// reapplied by account id afterwards.
void Run433::Continue()
{
    if (!takePosition())
        return;
    // Everything comes back from the dump files; a damaged set keeps the
    // window paused and the files as they are.
    QSet<int> selectedAccounts;
    for (const QTreeWidgetItem *item : w.ListPrimarily->selectedItems())
        selectedAccounts.insert(PointRowOf(*item).account_id);
    pausedump::PauseSet set;
    QString error;
    const QString folder = pausedump::DumpFolder();
    // A read failure returns before any list, mark or registry change.
    if (folder.isEmpty() || !pausedump::ReadSet(folder, &set, &error)) {
        if (message)
            message(QStringLiteral("Ошибка"), QStringLiteral("Ошибка загрузки данных."));
        return;
    }
    restorePause(set);
    for (int i = 0; i < w.ListPrimarily->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = w.ListPrimarily->topLevelItem(i);
        item->setSelected(selectedAccounts.contains(PointRowOf(*item).account_id));
    }
    if (!m_recorder && polvane::Store::current())
        m_recorder = std::make_unique<Recorder>(*polvane::Store::current());
    polvane::FixRegPause(QString());
    w.SetRunState(TFormMain::RunState::Running);
    if (m_reader)
        m_reader->Continue();
    w.ActionIndex->setEnabled(!bySubstation());
    // Substation mode: with nothing selected it listens, on the link when radio meters exist,
    // otherwise for 868 only. With a selection, the radio-capable accounts are queued once each in
    // selection order; FindNearestPoint takes them from the back.
    if (bySubstation()) {
        global_index = 0;
        account_list.clear();
        const auto selected = w.ListPrimarily->selectedItems();
        if (selected.isEmpty()) {
            if (linkReady() && w.GetNPossibility(run433::CapRadio) > 0) {
                m_link->SetMode(13);
                startListening();
            } else if (m_868 && m_868->Ready() && w.GetNPossibility(run433::Cap868) > 0) {
                startListening();
            }
        } else {
            for (const QTreeWidgetItem *item : selected) {
                const TPointRow row = PointRowOf(*item);
                if ((row.possibility & run433::CapRadio) && !account_list.contains(row.account_id))
                    account_list.push_back(row.account_id);
            }
            w.PanelCount->setText(QString::number(account_list.size()));
            if (linkReady()) {
                m_link->SetMode(5);
                m_link->SendCommand(false);
            }
        }
    } else {
        w.ActionBreak->setEnabled(true);
        // The level starts at 1 when GetNPossibility finds no radio or 868 rows, and at 0
        // otherwise.
        global_index = w.GetNPossibility(run433::CapRadio | run433::Cap868) == 0 ? 1 : 0;
        w.PanelIndex->setText(QString::number(global_index));
        if (linkReady() && w.GetNPossibility(run433::CapAlda | run433::CapRadio) > 0) {
            m_link->SetMode(w.CheckPult->isChecked() ? 6 : 5);
            m_link->SendCommand(false);
        }
    }
    if (m_868 && m_868->Ready()) {
        QVector<int> selected;
        for (const QTreeWidgetItem *item : w.ListPrimarily->selectedItems())
            selected << PointRowOf(*item).account_id;
        m_868->ContinueCheck868(bySubstation(), selected);
    }
}

void Run433::RaiseLevel()
{
    if (w.CurrentRunState() != TFormMain::RunState::Running || !m_link)
        return;
    // NextGlobalIndex reports whether a new level was taken; global_index is shown straight
    // afterwards as its result.
    const bool raised = route::NextGlobalIndex(w.PlanView->abouts(), global_index, bySubstation(),
                                               w.CheckMovement->isChecked());
    w.PanelIndex->setText(QString::number(global_index));
    w.PlanView->ColorShape();
    // The meter in flight is abandoned and nothing of it is recorded. Its
    // exchange ends first (answer or timeout): a new task list handed over
    // now would take the late answer for its own. The link then asks for the
    // next point, at the new level.
    const bool busy = m_inFlight;
    m_link->SetBreak(true);
    m_inFlight = false;
    // There are three outcomes. Raised while a meter is in flight: wait for AskStep. Raised while
    // idle: the next point goes out now. Otherwise the link is sent mode 19.
    if (raised && busy)
        ; // the link's AskStep comes when the exchange has ended
    else if (raised && FindNearestPoint() && m_link->SetTasks(std::move(m_pendingTasks))) {
        m_inFlight = true;
        m_link->ExecuteTask();
    } else {
        m_link->SetMode(19);
        m_link->SendCommand(false);
    }
    // The 868 part raises its own level independently of the 433 MHz outcome.
    if (m_868 && m_868->NextGlobal868())
        m_868->SetStep(12);
}

void Run433::Break()
{
    if (m_link)
        m_link->SetBreak(true);
    if (m_868)
        m_868->Break();
}

// ---------------------------------------------------------------- listening

void Run433::startListening()
{
    // The gauge runs 75 ticks when radio meters are listed, otherwise 7. OnListenTick advances it
    // once per tick.
    m_gaugeMax = w.GetNPossibility(run433::CapRadio) > 0 ? 75 : 7;
    m_gauge = 0;
    w.GaugeRadioDdm->setMaximum(m_gaugeMax);
    w.GaugeRadioDdm->setValue(0);
    w.GaugeRadioDdm->show();
    m_listening = true;
}

void Run433::stopListening()
{
    m_listening = false;
    w.GaugeRadioDdm->hide();
}

void Run433::clearCounters()
{
    for (QLabel *l : {w.PanelCount, w.PanelIndex, w.PanelCount868, w.PanelIndex868})
        l->clear();
}

// The signal level is ignored. New accounts go to the back of the queue, and FindNearestPoint
// takes from the back, so the most recently heard account is polled first.
void Run433::DisplayHeard(quint32 number, quint8 level)
{
    Q_UNUSED(level);
    if (m_indexedRows != w.ListPrimarily->topLevelItemCount())
        reindex();
    const auto it = m_accountByNumber.constFind(number);
    if (it == m_accountByNumber.constEnd() || account_list.contains(*it))
        return; // unknown or already queued
    account_list.push_back(*it);
    w.PanelCount->setText(QString::number(account_list.size()));
}

// When the gauge fills, listening stops. Empty or zero counters on both bands pause the run;
// otherwise the link is given mode 5 when accounts are queued, or mode 19 when none are.
void Run433::OnListenTick()
{
    if (!m_listening)
        return;
    ++m_gauge;
    w.GaugeRadioDdm->setValue(m_gauge);
    if (m_gauge < m_gaugeMax)
        return;
    stopListening();
    const auto zero = [](const QLabel *l) { return l->text().isEmpty() || l->text() == QStringLiteral("0"); };
    if (zero(w.PanelCount) && zero(w.PanelCount868)) {
        w.ActionPause->trigger();
        return;
    }
    if (!m_link)
        return;
    // The link waits with nothing in flight: the step goes out at once.
    if (!account_list.isEmpty())
        m_link->SetMode(5);
    else
        m_link->SetMode(19);
    m_link->SendCommand(false);
    if (m_868 && m_868->FindNearest868())
        m_868->SetStep(11);
}

// Runs only while the run is active. With movement on in plan mode, it refreshes the position on
// each tick.
void Run433::OnRefresh()
{
    if (w.CurrentRunState() != TFormMain::RunState::Running)
        return;
    if (w.CheckMovement->isChecked() && !bySubstation())
        DetectCoordinate();
    // Automatic end.
    const bool noneFound = w.PanelCount->text().isEmpty() || w.PanelCount->text() == QStringLiteral("0");
    const int step = m_link ? m_link->Step() : 0;
    // The run ends by itself only when nothing was found, the link step is below 5, listening is
    // off and GetNPossibility finds no CapEndCount or 868 rows. It stops when the pending list is
    // empty and pauses otherwise.
    if (noneFound && step < 5 && !m_listening && w.GetNPossibility(run433::CapEndCount | run433::Cap868) == 0) {
        if (w.ListPrimarily->topLevelItemCount() == 0)
            w.ActionStop->trigger();
        else
            w.ActionPause->trigger();
    }
}

// ---------------------------------------------------------------- steps

void Run433::AskStep()
{
    // Without a link there is no one to ask, so the call returns at once.
    if (!m_link)
        return;
    // The link asks again once every task of the meter handed over is
    // finished (or at the start, with nothing handed over).
    if (m_inFlight) {
        // Clearing the flag before finishedMeter means a meter is never finished twice.
        m_inFlight = false;
        finishedMeter();
    }
    // A point without tasks is done without a frame: such points loop here.
    for (;;) {
        if (w.CurrentRunState() != TFormMain::RunState::Running) {
            m_link->SetMode(19);
            return;
        }
        if (FindNearestPoint()) {
            if (m_link->SetTasks(std::move(m_pendingTasks))) {
                m_inFlight = true;
                return; // the link sends the first task's frame
            }
            // Nothing to ask at this point: it is done at once.
            const int account = find_point;
            // A point whose task list is empty counts as fully done. In substation mode it is
            // popped from the queue before the loop looks again.
            moveToDone(account);
            paintAccount(account, global_index == 0 ? route::StateDirect : route::StateRelayed);
            if (bySubstation() && !account_list.isEmpty())
                account_list.removeLast();
            continue;
        }
        // No point at this level.
        const bool motion = w.CheckMovement->isChecked();
        // In plan mode a failed search tries the next level. Without movement the search repeats
        // at the new level; with movement, the part ends even after a raise.
        if (!bySubstation()
            && route::NextGlobalIndex(w.PlanView->abouts(), global_index, false, motion,
                                      {})) {
            w.PanelIndex->setText(QString::number(global_index));
            w.PlanView->ColorShape();
            if (!motion)
                continue;
        }
        endAldaPart();
        return;
    }
}

// Leaves find_point at 0, so a later Stop paints nothing.
void Run433::endAldaPart()
{
    m_link->SetMode(19);
    find_point = 0;
    GlobalStop();
}

void Run433::GlobalStop()
{
    // The other devices may still be working; the refresh ends the run when
    // nothing is left to any of them.
    if (m_868 && m_868->Working())
        return;
    // An empty pending list means every point is done: the run stops and reports completion.
    // Otherwise it pauses so the rest can be continued.
    if (w.ListPrimarily->topLevelItemCount() == 0) {
        w.PlanView->ViewShapeAuto(false);
        w.ActionStop->trigger();
        if (message)
            message(QStringLiteral("Сбор данных"), QStringLiteral("Сбор данных завершен"));
    } else {
        w.ActionPause->trigger();
    }
}

// ---------------------------------------------------------------- pause files

namespace {

// Saves every cell text of each row along with its account, number, capabilities and unit, so
// restorePause can rebuild both the row and its point data.
QVector<pausedump::PointListRow> rowsOf(const polvane::ReportList *list)
{
    QVector<pausedump::PointListRow> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = list->topLevelItem(i);
        pausedump::PointListRow r;
        for (int c = 0; c < list->columnCount(); ++c)
            r.cells << item->text(c);
        const TPointRow row = PointRowOf(*item);
        r.account_id = row.account_id;
        r.number_ = row.number_;
        r.possibility = row.possibility;
        r.unit_id = row.unit_id;
        out << r;
    }
    return out;
}

QVector<int> tagsOf(const QVector<QCheckBox *> &boxes)
{
    QVector<int> out;
    for (const QCheckBox *b : boxes) {
        if (b->isChecked())
            out << b->property("tag").toInt();
    }
    return out;
}

} // namespace

// Gathers what Pause writes: each mark's state by point_id, both lists, the three result snapshots
// and the checked task tags.
pausedump::PauseSet Run433::collectPause() const
{
    pausedump::PauseSet s;
    for (const auto &a : w.PlanView->abouts())
        s.marks.append({a.point_id, a.state});
    s.done = rowsOf(w.ListComplete);
    s.pending = rowsOf(w.ListPrimarily);
    s.results433 = w.FormMetering->TakeSnapshot();
    s.results868 = w.FormMetering868->TakeSnapshot();
    const auto reader = w.FormMeteringReader->TakeSnapshot();
    s.readerCaptions = reader.captions;
    s.readerRows = reader.rows;
    s.boxes433 = tagsOf(w.TasksAlda);
    s.boxes868 = tagsOf(w.Tasks868);
    return s;
}

// Marks are matched by point_id, and a mark missing from the set keeps its current state. Rows
// whose unit no longer exists are skipped and listed in the 433 results memo. Without a store,
// every row is restored.
void Run433::restorePause(const pausedump::PauseSet &s)
{
    w.ListComplete->clear();
    w.ListPrimarily->clear();
    m_indexedRows = -1;
    for (auto &a : w.PlanView->abouts()) {
        for (const auto &m : s.marks) {
            if (m.point_id == a.point_id) {
                a.state = m.state;
                break;
            }
        }
    }
    w.PlanView->ColorShape();
    polvane::Store *store = polvane::Store::current();
    QStringList dropped;
    const auto fill = [&](polvane::ReportList *list, const QVector<pausedump::PointListRow> &rows) {
        for (const auto &r : rows) {
            // A meter removed while the run was paused is not asked for.
            if (store && !store->selectOne(QStringLiteral("SELECT unit_id FROM unit WHERE unit_id = :unit_id"),
                                           {{QStringLiteral("unit_id"), r.unit_id}})) {
                dropped << r.cells.value(0) + QLatin1Char(' ') + r.cells.value(1)
                               + QStringLiteral(": счетчик удален из базы данных");
                continue;
            }
            QTreeWidgetItem *item = list->AddRow(r.cells);
            SetPointRow(*item, {r.account_id, r.number_, r.possibility, r.unit_id});
        }
    };
    fill(w.ListComplete, s.done);
    fill(w.ListPrimarily, s.pending);
    m_indexedRows = -1;
    w.ListPrimarily->SortListView();
    auto results433 = s.results433;
    results433.memo += dropped;
    w.FormMetering->Restore(results433);
    w.FormMetering868->Restore(s.results868);
    TFormMeteringBase::Snapshot reader;
    reader.captions = s.readerCaptions;
    reader.rows = s.readerRows;
    w.FormMeteringReader->Restore(reader);
    for (QCheckBox *b : std::as_const(w.TasksAlda))
        b->setChecked(s.boxes433.contains(b->property("tag").toInt()));
    for (QCheckBox *b : std::as_const(w.Tasks868))
        b->setChecked(s.boxes868.contains(b->property("tag").toInt()));
    w.LabelComplete->setText(QStringLiteral("Проверено: %1").arg(w.ListComplete->topLevelItemCount()));
    w.LabelPrimarily->setText(QStringLiteral("Проверить: %1").arg(w.ListPrimarily->topLevelItemCount()));
}

void Run433::finishedMeter()
{
    // Reads the tasks back from the link. An empty list means nothing was handed over, and nothing
    // is recorded.
    std::vector<TTask> tasks = m_link->Tasks();
    if (tasks.empty())
        return;
    // The account is taken from the first task; all tasks of one hand-over belong to one point.
    const int account = tasks.front().account_id;
    bool allOk = true;
    bool anyOk = false;
    for (const TTask &t : tasks) {
        if (t.error)
            allOk = false;
        else
            anyOk = true;
    }
    if (m_recorder) {
        // Failed readings of radio meters keep their last value aside.
        for (const TTask &t : tasks) {
            // Failed type-12 tasks of radio meters have their last reading copied by the recorder;
            // only successful tasks are recorded.
            if (t.error && t.type_task == 12 && (t.possibility & run433::CapRadio))
                m_recorder->CopyLastReading(t);
        }
        std::vector<TTask> done;
        for (const TTask &t : tasks) {
            if (!t.error)
                done.push_back(t);
        }
        if (!done.empty())
            Record433(*m_recorder, done, w.FormMetering);
    }
    // Rows move to the done list only when every task succeeded. Example: three tasks with one
    // error give partly, and the rows stay pending.
    if (allOk)
        moveToDone(account);
    // In substation mode the account is popped whatever the outcome, so a failed meter is not
    // asked again from the queue.
    if (bySubstation()) {
        if (!account_list.isEmpty())
            account_list.removeLast();
        w.PanelCount->setText(QString::number(account_list.size()));
    } else {
        const bool direct = global_index == 0;
        paintAccount(account, allOk ? (direct ? route::StateDirect : route::StateRelayed)
                                    : anyOk ? route::StatePartly : route::StateFailed);
    }
    w.LabelComplete->setText(QStringLiteral("Проверено: %1").arg(w.ListComplete->topLevelItemCount()));
    w.LabelPrimarily->setText(QStringLiteral("Проверить: %1").arg(w.ListPrimarily->topLevelItemCount()));
}

// Moves every pending row of the account to the done list and keeps both caches current without a
// full rebuild.
void Run433::moveToDone(int account_id)
{
    const auto rows = pendingRowsOf(account_id);
    for (QTreeWidgetItem *item : rows) {
        const int index = w.ListPrimarily->indexOfTopLevelItem(item);
        const bool kept = !m_relaysStale;
        w.ListComplete->addTopLevelItem(w.ListPrimarily->takeTopLevelItem(index));
        const TPointRow row = PointRowOf(*item);
        if (kept) { // the relays follow the row
            if ((row.possibility & run433::CapRadio) && !IsReaderRow(*item))
                m_relaysByAccount[row.account_id].push_back(
                    {quint32(row.number_.toUInt()), rowAddress(item), rowGroup(item)});
            m_relaysStale = false;
        }
        // The number mapping is removed only when it points at this account, since another account
        // may own the same number.
        if (m_accountByNumber.value(row.number_.toUInt()) == account_id)
            m_accountByNumber.remove(row.number_.toUInt());
    }
    m_rowsByAccount.remove(account_id);
    m_indexedRows = w.ListPrimarily->topLevelItemCount();
}

// Account 0 stands for no point and is ignored; every mark of the account receives the state.
void Run433::paintAccount(int account_id, int state)
{
    if (account_id == 0)
        return;
    for (auto &a : w.PlanView->abouts()) {
        if (a.account_id == account_id)
            a.state = state;
    }
    w.PlanView->ColorShape();
}

} // namespace reader
