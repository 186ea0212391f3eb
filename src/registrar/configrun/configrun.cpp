#include "registrar/configrun/configrun.h"

#include "common/plan/route/route.h"
#include "common/store/storecursor.h"
#include "common/vocab/address.h"
#include "common/vocab/numbers.h"

#include <QCollator>
#include <QDateTime>
#include <QSet>
#include <QVarLengthArray>

#include <algorithm>
#include <numeric>

namespace registrar {

namespace route = polvane::plan::route;
using polvane::TTask;

namespace {

constexpr qint64 MaxPult = 16777215;
constexpr qint64 MaxLimit = 65535;

// True when the state is any of the StateDone colours.
bool doneColour(int state)
{
    return std::find(std::begin(StateDone), std::end(StateDone), state) != std::end(StateDone);
}

} // namespace

bool ConfigOptions::operator==(const ConfigOptions &o) const
{
    return group == o.group && time == o.time && summer == o.summer && pult == o.pult && limit == o.limit
           && channel == o.channel && channelSpin == o.channelSpin && breaker == o.breaker
           && breakerMask == o.breakerMask && period == o.period && periodIndex == o.periodIndex
           && modeBack == o.modeBack && modeBackIndex == o.modeBackIndex && repeater == o.repeater
           && repeaterNumber == o.repeaterNumber && byStation == o.byStation && station == o.station;
}

// The list order is the order records are built, with the channel change (2) last. For example,
// with group, time and channel on and possibility CapClock|CapRadio, the result is {1,3,2}. Type 5
// uses the CapPult bit, as type 4 does, and type 8 depends on type_id, not on possibility.
QVector<int> TaskTypes(const ConfigOptions &o, int type_id, int possibility)
{
    QVector<int> out;
    if (o.group)
        out << 1;
    if (o.time && (possibility & CapClock))
        out << 3;
    if (o.pult && (possibility & CapPult))
        out << 4;
    if (o.limit && (possibility & CapPult))
        out << 5;
    if (o.breaker && (possibility & CapBreaker))
        out << 6;
    if (o.period && (possibility & CapProfile))
        out << 7;
    if (o.modeBack && (type_id == 58 || type_id == 59))
        out << 8;
    if (o.channel && (possibility & CapRadio))
        out << 2;
    return out;
}

bool CanDelete(const ConfigOptions &options, int type_id, int possibility)
{
    return TaskTypes(options, type_id, possibility).isEmpty();
}

// A radio meter uses the place's global index as it is; any other meter uses one more. At index
// above 0 with a fixed repeater, the repeater number replaces the mediator, and a radio meter at
// index 0 is its own mediator. For example, global index 0 gives a non-radio meter index 1, which
// takes the repeater when one is set.
std::vector<TTask> BuildRecords(const ConfigOptions &o, const TElectro &m, const QVector<int> &types,
                                const RecordPlace &place)
{
    std::vector<TTask> out;
    const bool radio = (m.possibility & CapRadio) != 0;
    const int index = radio ? place.globalIndex : place.globalIndex + 1;
    int mediator = place.mediatorNumber;
    if (index > 0 && o.repeater)
        mediator = o.repeaterNumber;
    else if (radio && index == 0)
        mediator = m.number;
    for (const int type : types) {
        TTask t;
        t.type_task = type;
        t.account_id = place.account_id;
        t.unit_id = m.unit_id;
        t.group = quint8(m.group);
        t.address = quint8(m.address);
        t.address_mediator = quint8(place.mediatorAddress);
        t.password = m.password;
        t.n_aim = m.number;
        t.index = index;
        t.n_mediator = mediator;
        t.possibility = m.possibility;
        // A value that does not fit its command field is not sent. The record is marked ready and
        // in error with a text, so recordAcknowledged skips it and FindNearestPoint adds the text
        // to notices. The meter number is padded to six digits, so 42 becomes "000042".
        QString tooWide;
        switch (type) {
        case 1:
            if (m.group < 0 || m.group > 255)
                tooWide = QStringLiteral("группа %1").arg(m.group);
            else if (m.address < 0 || m.address > 255)
                tooWide = QStringLiteral("адрес %1").arg(m.address);
            break;
        case 2:
            t.radio = quint8(o.channelSpin + 111);
            // The channel record carries the meter's own address, not the mediator's.
            t.address_mediator = quint8(m.address);
            break;
        // summer is 0 or 1, as optionsOf checks, so the field is 0 or 128.
        case 3: t.summer = quint8(o.summer * 128); break;
        case 4:
            if (m.pult < 0 || m.pult > MaxPult)
                tooWide = QStringLiteral("номер пульта %1").arg(m.pult);
            t.pult = int(m.pult);
            break;
        case 5: {
            // A stored limit of 0 is sent as the maximum, 65535.
            const qint64 limit = m.limit == 0 ? MaxLimit : m.limit;
            if (limit < 0 || limit > MaxLimit)
                tooWide = QStringLiteral("лимит мощности %1").arg(m.limit);
            t.limit = int(limit);
            break;
        }
        case 6: t.breaker_setting = quint8(o.breakerMask & 0xFF); break;
        case 7: t.period_profile = quint8(o.periodIndex); break;
        case 8: t.mode_back = o.modeBackIndex; break;
        default: break;
        }
        if (!tooWide.isEmpty()) {
            t.ready = true;
            t.error = true;
            t.error_string = QStringLiteral("Счетчик %1: значение не помещается в команду (%2)")
                                 .arg(m.number, 6, 10, QLatin1Char('0'))
                                 .arg(tooWide);
        }
        out.push_back(t);
    }
    return out;
}

// operation is type_task − 1, so 0..7, the range rowOf accepts. Type 3 has no parameter, so its
// entry is later written as "2:". For group 3 and address 17, the parameter is 3·256+17 = 785.
TaskRow TaskRowOf(const TTask &t)
{
    TaskRow r;
    r.operation = t.type_task - 1;
    switch (t.type_task) {
    case 1: r.param = int(t.group) * 256 + int(t.address); break;
    case 2: r.param = int(t.radio) % 8 + 1; break;
    case 3: break;
    case 4: r.param = t.pult; break;
    case 5: r.param = t.limit; break;
    case 6: r.param = int(t.breaker_setting); break;
    case 7: r.param = int(t.period_profile); break;
    case 8: r.param = t.mode_back; break;
    default: break;
    }
    return r;
}

// ---------------------------------------------------------------- the run

ConfigRun::ConfigRun() = default;
ConfigRun::~ConfigRun() = default;

// The view hears every state change, including a repeated one.
void ConfigRun::setState(State s)
{
    m_state = s;
    if (m_view.stateChanged)
        m_view.stateChanged(s);
}

void ConfigRun::message(QMessageBox::Icon icon, const QString &caption, const QString &text)
{
    if (m_view.message)
        m_view.message(icon, caption, text);
}

// With a pauseAsked hook the view decides what happens; without one, the run pauses at once.
void ConfigRun::askPause()
{
    if (m_view.pauseAsked)
        m_view.pauseAsked();
    else
        Pause();
}

namespace {

// The rows in the order of their address texts, as the system locale
// compares them (localeAwareCompare). In the C locale the collator compares
// the texts themselves, so they are sorted straight; elsewhere each row's
// collation key is made once and the sort compares keys.
void sortByAddress(QVector<ConfigRow> &rows)
{
    const QCollator collator; // the default locale's, as localeAwareCompare
    // Positions are sorted instead of rows, and the sort is stable, so rows with equal captions
    // keep their fill order.
    std::vector<int> order(size_t(rows.size()));
    std::iota(order.begin(), order.end(), 0);
    if (collator.locale().language() == QLocale::C) {
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return collator.compare(rows.at(a).caption, rows.at(b).caption) < 0;
        });
    } else {
        std::vector<QCollatorSortKey> keys;
        keys.reserve(order.size());
        for (const ConfigRow &r : std::as_const(rows))
            keys.push_back(collator.sortKey(r.caption));
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return keys[size_t(a)].compare(keys[size_t(b)]) < 0; });
    }
    // Rows are moved, not copied, into their new order.
    QVector<ConfigRow> sorted;
    sorted.reserve(rows.size());
    for (const int i : order)
        sorted.append(std::move(rows[i]));
    rows = std::move(sorted);
}

// A short text column (house, flat) as a view: plain ASCII widened in
// `room` without an allocation, anything else decoded into `decoded`.
QStringView shortText(const polvane::StoreCursor &c, int column, QVarLengthArray<char16_t, 32> &room, QString &decoded)
{
    const QByteArrayView bytes = c.textView(column);
    // The buffer is sized in advance. The first byte of 0x80 or above abandons it and decodes the
    // whole column instead. The view points into room or decoded, so house and flat need separate
    // buffers while both views are passed to one AddressText call.
    room.resize(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar ch = uchar(bytes[i]);
        if (ch >= 0x80) {
            decoded = c.toString(column);
            return decoded;
        }
        room[i] = char16_t(ch);
    }
    return QStringView(room.constData(), room.size());
}

} // namespace

bool ConfigRun::fill(const QString &sql, const polvane::StoreParams &params)
{
    todo.clear();
    done.clear();
    notices.clear();
    polvane::Store *store = polvane::Store::current();
    if (!store) {
        message(QMessageBox::Critical, QStringLiteral("Ошибка"), QStringLiteral("База данных не открыта"));
        return false;
    }
    // Columns by place, as the filling statements name them: account_id,
    // street, house, flat, number_, name, unit_id, l_group, l_address,
    // possibility, type_id; read with the store's typed cursor.
    polvane::StoreCursor &c = store->cachedCursor(sql);
    bool ok = c.exec(sql, params);
    // Task lists and type names repeat: one of each per meter type.
    QHash<qint64, QVector<int>> typesOf;
    QHash<int, QString> typeNames;
    // Streets are few and made once each; house and flat only pass into
    // the address.
    polvane::DistinctTexts streets;
    QVarLengthArray<char16_t, 32> houseRoom, flatRoom;
    QString houseText, flatText;
    while (ok && c.next()) {
        const int typeId = c.toInt(10);
        const int possibility = c.toInt(9);
        // The type id goes in the high 32 bits and possibility in the low 32. Type 7 with
        // possibility 5 gives 0x0000000700000005.
        const qint64 typeKey = (qint64(typeId) << 32) | quint32(possibility);
        auto types = typesOf.constFind(typeKey);
        if (types == typesOf.constEnd())
            types = typesOf.insert(typeKey, TaskTypes(m_options, typeId, possibility));
        if (types->isEmpty())
            continue;
        ConfigRow &row = todo.emplaceBack();
        row.type_id = typeId;
        row.possibility = possibility;
        row.left = *types;
        auto name = typeNames.constFind(typeId);
        if (name == typeNames.constEnd())
            name = typeNames.insert(typeId, c.toString(5));
        row.caption = polvane::AddressText(QStringView(streets.read(c, 1)), shortText(c, 2, houseRoom, houseText),
                                           shortText(c, 3, flatRoom, flatText), QLatin1Char('-'));
        row.number = c.toInt(4);
        row.meter = polvane::MeterText(row.number, *name);
        row.group = c.toInt(7);
        row.address = c.toInt(8);
        row.account_id = c.toInt(0);
        row.unit_id = c.toInt(6);
    }
    if (!ok || !c.ok()) {
        todo.clear();
        message(QMessageBox::Critical, QStringLiteral("Ошибка"), c.lastError());
        return false;
    }
    sortByAddress(todo);
    reindex();
    if (m_view.listsChanged)
        m_view.listsChanged();
    return true;
}

namespace {

const char *const FillHead =
    "SELECT account.account_id,account.street,account.house,account.flat,unit.number_,type_unit.name,"
    "unit.unit_id,plm_net.l_group,plm_net.l_address,unit.possibility,unit.type_id "
    "FROM account,unit,type_unit,account_electro";

} // namespace

void ConfigRun::begin(const ConfigOptions &options)
{
    m_options = options;
    global_index = 0;
    find_point = 0;
    ddm_list.clear();
    account_list.clear();
    electros.clear();
    m_inFlight = false;
    m_channelPhase = false;
}

QString PlanFillStatement()
{
    return QLatin1String(FillHead)
           + QStringLiteral(",clasure,plm_net WHERE account.account_id = account_electro.account_id "
                            "AND account_electro.unit_id = unit.unit_id AND unit.type_id = "
                            "type_unit.type_id AND unit.unit_id = plm_net.unit_id AND "
                            "account.point_id = clasure.point_id AND clasure.plan_id = :plan_id");
}

QString StationFillStatement()
{
    return QLatin1String(FillHead)
           + QStringLiteral(",plm_net WHERE account.account_id = account_electro.account_id "
                            "AND account_electro.unit_id = unit.unit_id AND unit.type_id = "
                            "type_unit.type_id AND unit.unit_id = plm_net.unit_id AND "
                            "account.trans_station = :trans_station");
}

// Plan mode: after fill, every mark is set to pending before the run starts.
bool ConfigRun::StartCheck(const ConfigOptions &options, int planId)
{
    begin(options);
    m_options.byStation = false;
    if (!fill(PlanFillStatement(), {{QStringLiteral("plan_id"), planId}}))
        return false;
    if (m_marks) {
        for (auto &a : *m_marks)
            a.state = StatePending;
        if (m_view.marksChanged)
            m_view.marksChanged();
    }
    if (m_view.showIndex)
        m_view.showIndex(QStringLiteral("0"));
    setState(State::Running);
    if (m_link) {
        m_link->SetMode(5);
        m_link->SendCommand(false);
    }
    return true;
}

// Station mode: the run starts by listening, and AddToDdmList gathers the points heard until
// OnListenTick ends the listening.
bool ConfigRun::StartCheckTp(const ConfigOptions &options)
{
    begin(options);
    m_options.byStation = true;
    if (!fill(StationFillStatement(), {{QStringLiteral("trans_station"), options.station}}))
        return false;
    setState(State::Running);
    m_listening = true;
    m_gauge = 0;
    if (m_view.gauge)
        m_view.gauge(0, true);
    if (m_view.showIndex)
        m_view.showIndex(QStringLiteral("0"));
    if (m_link) {
        m_link->SetMode(13);
        m_link->SendCommand(false);
    }
    return true;
}

// ---------------------------------------------------------------- listening

void ConfigRun::DisplayHeard(quint32 number, quint8 level)
{
    Q_UNUSED(level);
    // Only the low 24 bits of the heard number count, so 0x12ABCDEF becomes 0xABCDEF.
    AddToDdmList(number & 0xFFFFFFu);
}

// A number counts only while listening, only once, and only if it is a to-do radio meter whose
// point is not yet listed. account_list is then used as a stack, taken from its end by
// FindNearestPoint and finishPoint.
void ConfigRun::AddToDdmList(quint32 number)
{
    if (!m_listening || ddm_list.contains(number))
        return;
    const auto it = m_radioTodoByNumber.constFind(number);
    if (it == m_radioTodoByNumber.constEnd() || account_list.contains(*it))
        return;
    ddm_list.append(number);
    account_list.append(*it);
    if (m_view.showIndex)
        m_view.showIndex(QString::number(account_list.size()));
}

bool ConfigRun::listeningComplete() const
{
    // Every to-do point with a radio meter is on the stack.
    QSet<int> points;
    for (auto it = m_radioTodoByNumber.constBegin(); it != m_radioTodoByNumber.constEnd(); ++it)
        points.insert(it.value());
    for (int a : account_list)
        points.remove(a);
    return points.isEmpty();
}

// Listening ends after ListenTicks ticks, or earlier once every to-do radio point has been heard.
void ConfigRun::OnListenTick()
{
    if (!m_listening)
        return;
    ++m_gauge;
    if (m_view.gauge)
        m_view.gauge(m_gauge, true);
    if (m_gauge < ListenTicks && !listeningComplete())
        return;
    endListening();
}

void ConfigRun::stopListening()
{
    m_listening = false;
    if (m_view.gauge)
        m_view.gauge(0, false);
}

// If nothing was heard, the link gets mode 19 and the run asks to pause. Otherwise the link gets
// mode 5 and a command, as at the start of a plan run.
void ConfigRun::endListening()
{
    stopListening();
    if (account_list.isEmpty()) {
        if (m_view.showIndex)
            m_view.showIndex(QStringLiteral("0"));
        if (m_link)
            m_link->SetMode(19);
        askPause();
        return;
    }
    if (m_link) {
        m_link->SetMode(5);
        m_link->SendCommand(false);
    }
}

// ---------------------------------------------------------------- route

void ConfigRun::reindex()
{
    m_todoByAccount.clear();
    m_doneByAccount.clear();
    m_radioTodoByNumber.clear();
    m_addressByNumber.clear();
    m_todoByAccount.reserve(todo.size());
    m_doneByAccount.reserve(done.size());
    m_radioTodoByNumber.reserve(todo.size());
    m_addressByNumber.reserve(todo.size() + done.size());
    for (int i = 0; i < todo.size(); ++i) {
        m_todoByAccount[todo[i].account_id].append(i);
        if (todo[i].possibility & CapRadio)
            m_radioTodoByNumber.insert(quint32(todo[i].number), todo[i].account_id);
    }
    for (int i = 0; i < done.size(); ++i)
        m_doneByAccount[done[i].account_id].append(i);
    // The relay's address: from the to-do list, the done list winning.
    for (const QVector<ConfigRow> *list : {&todo, &done})
        for (const ConfigRow &r : *list)
            m_addressByNumber.insert(r.number, r.address);
}

// The account map is rebuilt only when the number of marks changes. Walking backwards makes the
// lowest index win for an account that appears twice. Returns -1 without marks or for an unknown
// account.
int ConfigRun::markOf(int account_id) const
{
    if (!m_marks)
        return -1;
    if (m_indexedMarks != m_marks->size()) {
        auto &self = const_cast<ConfigRun &>(*this);
        self.m_markByAccount.clear();
        for (int i = m_marks->size() - 1; i >= 0; --i)
            self.m_markByAccount.insert((*m_marks)[i].account_id, i);
        self.m_indexedMarks = m_marks->size();
    }
    return m_markByAccount.value(account_id, -1);
}

void ConfigRun::paint(int account_id, int colour)
{
    const int i = markOf(account_id);
    if (i < 0)
        return;
    (*m_marks)[i].state = colour;
    if (m_view.marksChanged)
        m_view.marksChanged();
}

// The candidates are done radio meters of the neighbouring points that were not moved to another
// channel. Only marks in the first done colour qualify, and groups need not match. Returns found
// >> 8, or 0 without marks.
int ConfigRun::FindMediator(int x, int y) const
{
    if (!m_marks)
        return 0;
    route::MediatorRules rules;
    rules.colours = {StateDone[0]};
    rules.sameGroup = false;
    const quint32 found = route::FindMediator(
        *m_marks, cx, cy, x, y, 0,
        [this](int account) {
            QVector<route::RelayCandidate> out;
            for (int i : m_doneByAccount.value(account)) {
                const ConfigRow &r = done[i];
                if ((r.possibility & CapRadio) && !r.moved)
                    out.append({quint32(r.number), 0, r.group});
            }
            return out;
        },
        rules);
    return int(found >> 8);
}

bool ConfigRun::FindNearestPoint()
{
    find_point = 0;
    electros.clear();
    m_pending.clear();
    m_markX = m_markY = 0;
    int markIndex = -1;
    if (m_options.byStation) {
        if (account_list.isEmpty()) {
            if (m_link)
                m_link->SetMode(19);
            askPause();
            if (m_view.showIndex)
                m_view.showIndex(QStringLiteral("0"));
            return false;
        }
        find_point = account_list.last();
    } else {
        if (!m_marks)
            return false;
        markIndex = route::NearestPending(*m_marks, cx, cy, [this](int i) {
            return m_todoByAccount.contains((*m_marks)[i].account_id);
        });
        if (markIndex < 0)
            return false;
        find_point = (*m_marks)[markIndex].account_id;
        m_markX = (*m_marks)[markIndex].x;
        m_markY = (*m_marks)[markIndex].y;
    }

    // The meters of the point; passwords, pults and limits from their
    // records only.
    polvane::Store *store = polvane::Store::current();
    QVector<int> rows = m_todoByAccount.value(find_point);
    QVector<int> gone;
    for (int i : rows) {
        const ConfigRow &r = todo[i];
        TElectro e;
        e.number = r.number;
        e.type_id = r.type_id;
        e.possibility = r.possibility;
        e.address = r.address;
        e.group = r.group;
        e.unit_id = r.unit_id;
        bool ok = false;
        const auto unit = store ? store->selectOne(QStringLiteral("SELECT passw,pult,\"limit\" FROM unit WHERE unit_id = :unit_id"),
                                                   {{QStringLiteral("unit_id"), r.unit_id}}, &ok)
                                : std::nullopt;
        if (!unit) {
            gone << i;
            continue;
        }
        e.password = unit->value(0).toString().toUtf8();
        e.pult = unit->value(1).toLongLong();
        e.limit = unit->value(2).toLongLong();
        electros.append(e);
    }
    if (!gone.isEmpty()) {
        // Removing from the highest index down keeps the lower indexes still to remove valid.
        std::sort(gone.begin(), gone.end(), std::greater<int>());
        for (int i : gone) {
            notices << QStringLiteral("%1, счетчик %2: нет в базе данных, строка снята").arg(todo[i].caption, todo[i].meter);
            todo.removeAt(i);
        }
        reindex();
        if (m_view.listsChanged)
            m_view.listsChanged();
        // The positions are fetched again after reindex. Dropped rows were never added to
        // electros, so electros[k] matches rows[k].
        rows = m_todoByAccount.value(find_point);
    }

    int mediator = 0;
    // At global index 0, a radio meter of the point itself serves as mediator; with several, the
    // last one wins. Otherwise FindMediator searches the neighbouring points.
    if (global_index == 0) {
        for (const TElectro &e : std::as_const(electros))
            if (e.possibility & CapRadio)
                mediator = e.number;
    }
    if (mediator == 0)
        mediator = FindMediator(m_markX, m_markY);
    const auto addressOf = [this](int number) { return m_addressByNumber.value(number, 0); };
    m_place = RecordPlace{};
    m_place.account_id = find_point;
    m_place.globalIndex = global_index;
    m_place.mediatorNumber = mediator;
    m_place.mediatorAddress = addressOf(mediator);
    // The fixed place differs only in using the repeater's address. placeFor chooses between the
    // two places for each meter.
    m_fixedPlace = m_place;
    if (m_options.repeater)
        m_fixedPlace.mediatorAddress = addressOf(m_options.repeaterNumber);

    for (int k = 0; k < electros.size(); ++k) {
        const ConfigRow &r = todo[rows[k]];
        const TElectro &e = electros[k];
        QVector<int> types = r.left;
        types.removeAll(2); // the channel follows the point's other records
        for (TTask &t : BuildRecords(m_options, e, types, placeFor(e))) {
            if (t.error)
                notices << t.error_string;
            m_pending.push_back(std::move(t));
        }
    }
    m_channelPhase = false;

    // The mark is shown as being served, and the view is moved to it.
    if (markIndex >= 0) {
        (*m_marks)[markIndex].state = StateServing;
        if (m_view.viewPoint)
            m_view.viewPoint(markIndex);
        if (m_view.marksChanged)
            m_view.marksChanged();
    }
    return true;
}

// Global index 0 with a radio meter gives 0, so the meter is not relayed and gets m_place. A
// non-radio meter gives 1, so it is relayed and gets m_fixedPlace when the repeater is on.
const RecordPlace &ConfigRun::placeFor(const TElectro &e) const
{
    const bool relayed = ((e.possibility & CapRadio) ? global_index : global_index + 1) > 0;
    return relayed && m_options.repeater ? m_fixedPlace : m_place;
}

bool ConfigRun::NextGlobalIndex()
{
    if (!m_marks)
        return false;
    // Raises global_index up to MaxIndex using the failed and serving marks. Returns false when it
    // cannot go higher.
    if (!route::RaiseLevel(*m_marks, global_index, MaxIndex, {StateFailed, StateServing}))
        return false;
    if (m_view.showIndex)
        m_view.showIndex(QString::number(global_index));
    if (m_view.marksChanged)
        m_view.marksChanged();
    return true;
}

// ---------------------------------------------------------------- serving

bool ConfigRun::handOver()
{
    // Without a link nothing is handed over, so the caller settles the point at once.
    if (!m_link)
        return false;
    m_link->SetBreak(false);
    // Nothing to send (no records, or only refused values): the caller
    // settles the point at once.
    m_inFlight = m_link->SetTasks(m_pending);
    return m_inFlight;
}

// Points with nothing to send are settled in the loop without waiting for the link. When no point
// is left at the current index, plan mode raises the index and tries again; station mode returns.
// When the index cannot rise, or no point is found after raising it, the run reports that the
// tasks are done.
void ConfigRun::serveNext()
{
    // A point without records to send is settled here, in a loop.
    for (;;) {
        if (m_state != State::Running) {
            if (m_link)
                m_link->SetMode(19);
            return;
        }
        if (FindNearestPoint()) {
            if (handOver())
                return;
            recordAcknowledged(m_pending);
            if (channelPhase())
                return;
            finishPoint();
            continue;
        }
        if (m_state != State::Running || m_options.byStation)
            return;
        if (!NextGlobalIndex() || !FindNearestPoint()) {
            if (m_view.showIndex)
                m_view.showIndex(QString());
            if (m_link)
                m_link->SetMode(19);
            message(QMessageBox::Information, QStringLiteral("Задания"), QStringLiteral("Задания выполнены"));
            return;
        }
        if (handOver())
            return;
        recordAcknowledged(m_pending);
        if (channelPhase())
            return;
        finishPoint();
    }
}

bool ConfigRun::channelPhase()
{
    // The channel changes of the point's meters whose other records all
    // succeeded; a meter with a failed record keeps its channel.
    m_pending.clear();
    for (int i : m_todoByAccount.value(find_point)) {
        const ConfigRow &r = todo[i];
        // Only rows whose sole remaining type is the channel change qualify, which means all their
        // other records were acknowledged.
        if (r.left != QVector<int>{2})
            continue;
        for (const TElectro &e : std::as_const(electros))
            if (e.unit_id == r.unit_id)
                for (TTask &t : BuildRecords(m_options, e, {2}, placeFor(e)))
                    m_pending.push_back(t);
    }
    if (m_pending.empty())
        return false;
    m_channelPhase = true;
    return handOver();
}

// Handles an answer from the link. The acknowledged records are stored first; then, once per
// point, the channel phase may start. Only after that is the point finished and the next one
// served. A failure to store the results stops here, since the run was already asked to pause.
void ConfigRun::AskStep()
{
    if (!m_link)
        return;
    if (m_state != State::Running) {
        // A late answer after a pause or stop: nothing of it counts now.
        m_inFlight = false;
        m_link->SetMode(19);
        return;
    }
    if (m_inFlight) {
        m_inFlight = false;
        const std::vector<TTask> tasks = m_link->Tasks();
        if (!recordAcknowledged(tasks))
            return;
        if (!m_channelPhase && channelPhase())
            return;
        // A failed channel change may leave the modem on the new channel:
        // it goes back to the run's channel (step 5) before the next point.
        bool channelFailed = false;
        if (m_channelPhase)
            for (const TTask &t : tasks)
                channelFailed = channelFailed || (t.type_task == 2 && t.error);
        finishPoint();
        if (channelFailed) {
            m_link->SetMode(5);
            return;
        }
    }
    serveNext();
}

// Records that are not ready or are in error are ignored. A record matches the row of its account
// and unit (the last such row wins), and only if that type is still left. All acknowledgements are
// collected first and then applied. An entry looks like "0:785", or "2:" for type 3.
bool ConfigRun::recordAcknowledged(const std::vector<TTask> &tasks)
{
    struct Ack
    {
        int row;
        int type;
        TaskRow task;
        bool moved;
    };
    QVector<Ack> acks;
    for (const TTask &t : tasks) {
        if (!t.ready || t.error)
            continue;
        int row = -1;
        for (int i : m_todoByAccount.value(t.account_id))
            if (todo[i].unit_id == t.unit_id)
                row = i;
        if (row < 0 || !todo[row].left.contains(t.type_task))
            continue;
        // A channel change counts as moved when its channel differs from the link's current one.
        // FindMediator then no longer offers that meter.
        const bool moved = t.type_task == 2 && m_link && int(t.radio) % 8 != m_link->Channel();
        acks.append({row, t.type_task, TaskRowOf(t), moved});
    }
    for (const Ack &a : acks) {
        todo[a.row].left.removeAll(a.type);
        if (a.moved)
            todo[a.row].moved = true;
        const QVariant &p = a.task.param;
        todo[a.row].unrecorded << QStringLiteral("%1:%2").arg(a.task.operation).arg(p.isNull() ? QString() : p.toString());
    }
    return flushUnrecorded();
}

// All pending entries are written in one transaction with one timestamp, and they are cleared only
// after the commit. On failure the transaction is rolled back, the entries stay for a retry, the
// error is shown and the run asks to pause.
bool ConfigRun::flushUnrecorded()
{
    polvane::Store *store = polvane::Store::current();
    QVector<int> rows;
    const QVector<ConfigRow> &scan = todo; // read only: no copy checks per row
    for (int i = 0; i < scan.size(); ++i)
        if (!scan[i].unrecorded.isEmpty())
            rows << i;
    if (rows.isEmpty())
        return true;
    const QDateTime now = QDateTime::currentDateTime();
    bool ok = store && store->transaction();
    for (int i : std::as_const(rows)) {
        for (const QString &u : std::as_const(todo[i].unrecorded)) {
            if (!ok)
                break;
            const int colon = u.indexOf(QLatin1Char(':'));
            const QString param = u.mid(colon + 1);
            ok = store->exec(QStringLiteral("INSERT INTO task(account_id,unit_id,date_m,time_m,operation,param) "
                                            "VALUES(:account_id,:unit_id,:date_m,:time_m,:operation,:param)"),
                             {{QStringLiteral("account_id"), todo[i].account_id},
                              {QStringLiteral("unit_id"), todo[i].unit_id},
                              {QStringLiteral("date_m"), now.date()},
                              {QStringLiteral("time_m"), now.time()},
                              {QStringLiteral("operation"), u.left(colon).toInt()},
                              {QStringLiteral("param"), param.isEmpty() ? QVariant() : QVariant(param.toLongLong())}});
        }
    }
    if (ok)
        ok = store->commit();
    if (!ok) {
        const QString error = store ? store->lastError() : QStringLiteral("База данных не открыта");
        if (store && store->inTransaction())
            store->rollback();
        message(QMessageBox::Critical, QStringLiteral("Ошибка"),
                QStringLiteral("Не удалось записать выполненные задания: %1").arg(error));
        askPause();
        return false;
    }
    for (int i : std::as_const(rows))
        todo[i].unrecorded.clear();
    return true;
}

void ConfigRun::moveFinishedRows()
{
    // Only the finished point's rows move: the indexes are mended in place
    // (one pass, nothing rebuilt), so a point costs the same at 5,000 rows.
    QVector<int> finished;
    const QVector<ConfigRow> &scan = todo; // read only: no copy checks per row
    for (int i = 0; i < scan.size(); ++i)
        if (scan[i].left.isEmpty() && scan[i].unrecorded.isEmpty())
            finished << i;
    if (finished.isEmpty())
        return;
    QVector<int> radioGone;
    const int doneFrom = done.size();
    // Old row -> new row, -1 for a row that leaves.
    std::vector<int> newRow(size_t(todo.size()));
    int kept = 0;
    for (int i = 0, f = 0; i < todo.size(); ++i) {
        if (f < finished.size() && finished[f] == i) {
            newRow[size_t(i)] = -1;
            ++f;
            const ConfigRow &r = todo[i];
            m_doneByAccount[r.account_id].append(done.size());
            m_addressByNumber.insert(r.number, r.address); // the done list wins
            if ((r.possibility & CapRadio) && m_radioTodoByNumber.remove(quint32(r.number)))
                radioGone << r.number;
            done.append(std::move(todo[i]));
        } else {
            newRow[size_t(i)] = kept;
            if (kept != i)
                todo[kept] = std::move(todo[i]);
            ++kept;
        }
    }
    todo.resize(kept);
    for (auto it = m_todoByAccount.begin(); it != m_todoByAccount.end();) {
        // Position lists stay ascending, both as reindex builds them and as they are mended here.
        // A point whose last row lies before the first finished row keeps its positions.
        if (std::as_const(it.value()).constLast() < finished.constFirst()) {
            ++it; // all before the first finished row: unchanged
            continue;
        }
        QVector<int> &rows = it.value();
        int n = 0;
        for (int i : std::as_const(rows))
            if (newRow[size_t(i)] >= 0)
                rows[n++] = newRow[size_t(i)];
        rows.resize(n);
        if (rows.isEmpty())
            it = m_todoByAccount.erase(it);
        else
            ++it;
    }
    // A meter listed twice (on two points) stays known by its other row.
    if (!radioGone.isEmpty())
        for (const ConfigRow &r : std::as_const(todo))
            if ((r.possibility & CapRadio) && radioGone.contains(r.number))
                m_radioTodoByNumber.insert(quint32(r.number), r.account_id);
    if (m_view.rowsMoved)
        m_view.rowsMoved({finished, doneFrom});
    else if (m_view.listsChanged)
        m_view.listsChanged();
}

// The point counts as failed when it still has to-do rows after the move. Otherwise its mark takes
// the done colour of its level, limited to 0..3, so global index 5 uses StateDone[3]. In station
// mode the point is taken off the heard stack instead.
void ConfigRun::finishPoint()
{
    const int account = find_point;
    const bool failed = m_todoByAccount.contains(account);
    moveFinishedRows();
    const bool stillFailed = failed && m_todoByAccount.contains(account);
    if (m_options.byStation) {
        if (!account_list.isEmpty())
            account_list.removeLast();
        if (m_view.showIndex)
            m_view.showIndex(QString::number(account_list.size()));
    } else {
        paint(account, stillFailed ? StateFailed : StateDone[qBound(0, global_index, 3)]);
    }
    m_channelPhase = false;
}

// ---------------------------------------------------------------- pause, continue, stop

void ConfigRun::haltLink()
{
    // What the link acknowledged of the point in flight is recorded; a late
    // answer belongs to no record any more.
    if (m_inFlight && m_link) {
        m_inFlight = false;
        const std::vector<TTask> tasks = m_link->Tasks();
        recordAcknowledged(tasks);
        moveFinishedRows();
    }
    if (m_link) {
        m_link->SetTasks({});
        m_link->SetMode(19);
    }
    stopListening();
}

// On pause, done marks turn into the paused colour, and failed or serving marks go back to
// pending, so they are served again after a continue.
void ConfigRun::Pause()
{
    if (m_state != State::Running)
        return;
    haltLink();
    if (m_marks) {
        for (auto &a : *m_marks) {
            if (doneColour(a.state))
                a.state = StatePaused;
            else if (a.state == StateFailed || a.state == StateServing)
                a.state = StatePending;
        }
        if (m_view.marksChanged)
            m_view.marksChanged();
    }
    if (m_view.showIndex)
        m_view.showIndex(QString());
    find_point = 0;
    setState(State::Paused);
}

// Restores the saved rows and settles first what was acknowledged but not yet stored. The run then
// listens again in station mode, or asks the link to go on in plan mode.
void ConfigRun::DoContinue(const ConfigOptions &options, QVector<ConfigRow> todoRows, QVector<ConfigRow> doneRows)
{
    begin(options);
    todo = std::move(todoRows);
    done = std::move(doneRows);
    reindex();
    setState(State::Running);
    // Results acknowledged before a store error are recorded, not resent.
    if (!flushUnrecorded())
        return;
    moveFinishedRows();
    if (m_marks) {
        // A point finished by that recording is done before the pause.
        for (auto &a : *m_marks)
            if (a.state == StatePending && !m_todoByAccount.contains(a.account_id)
                && m_doneByAccount.contains(a.account_id))
                a.state = StatePaused;
        if (m_view.marksChanged)
            m_view.marksChanged();
    }
    if (m_view.listsChanged)
        m_view.listsChanged();
    if (m_view.showIndex)
        m_view.showIndex(QStringLiteral("0"));
    if (m_options.byStation) {
        m_listening = true;
        m_gauge = 0;
        if (m_view.gauge)
            m_view.gauge(0, true);
        if (m_link) {
            m_link->SetMode(13);
            m_link->SendCommand(false);
        }
    } else if (m_link) {
        m_link->SetMode(5);
        m_link->SendCommand(false);
    }
}

// The point being served, if any, is painted grey before the run goes idle.
void ConfigRun::Stop()
{
    haltLink();
    if (m_view.showIndex)
        m_view.showIndex(QString());
    if (find_point != 0)
        paint(find_point, StateGrey);
    find_point = 0;
    setState(State::Idle);
}

// Only in plan mode. The point in flight is cut short: its acknowledged records are stored and it
// is finished. Then the index rises and serving goes on.
bool ConfigRun::RaiseIndex()
{
    if (m_state != State::Running || m_options.byStation)
        return false;
    if (m_inFlight && m_link) {
        m_inFlight = false;
        const std::vector<TTask> tasks = m_link->Tasks();
        m_link->SetTasks({});
        if (!recordAcknowledged(tasks))
            return false;
        finishPoint();
    }
    if (!NextGlobalIndex())
        return false;
    serveNext();
    if (m_link)
        m_link->SendCommand(false);
    return true;
}

} // namespace registrar
