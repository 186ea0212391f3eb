/*
 * Turns the window's ticked boxes into the ordered task list for one point's meters. BuildTasks
 * walks the meters once and copies each meter's identity into a base task. It then appends tasks
 * through add, which sets the relay fields before each task's own fill, so a fill can override
 * them. boxApplies filters each box by capability bits and type designation, and taskType maps a
 * box tag to the link's task type. IsSeries and IsVariant1 read the designation that follows the
 * first blank of the meter text.
 */
#include "reader/run433/tasklist.h"

#include <QRegularExpression>

namespace reader::run433 {

using polvane::TElectro;
using polvane::TTask;

namespace {

// The type designation: the "Счетчик" text after the number.
QString designation(const QString &meterText)
{
    // Takes everything after the first blank, trimmed: "123 Meter KE-3.1" gives "Meter KE-3.1".
    // Text without a blank gives an empty designation, so no series or variant matches it.
    const int blank = meterText.indexOf(QLatin1Char(' '));
    return blank < 0 ? QString() : meterText.mid(blank + 1).trimmed();
}

// Either clock bit counts as having a clock; only the pult-mode task tells the two apart.
bool clocked(int p) { return p & (CapClockA | CapClockB); }

// Whether a box applies to a meter by its capabilities.
bool boxApplies(int tag, const TElectro &m)
{
    const int p = m.possibility;
    // Tags not listed apply to every meter, TagSetAddress among them, since it falls to default.
    switch (tag) {
    // Needs a clock, and meters of the KE series are left out even when they have one.
    case 2:
        return clocked(p) && !IsSeries(m.name_type, QStringLiteral("KE"));
    case 5:
    case TagSetTime:
        return clocked(p);
    // Also applies without the state bit to the .1 variants of the five listed series.
    case 3:
        return (p & CapState)
               || IsVariant1(m.name_type, {QStringLiteral("KH"), QStringLiteral("KJ"), QStringLiteral("KM"),
                                           QStringLiteral("KT"), QStringLiteral("KU")});
    case 6:
    case 7:
        return p & CapState;
    // Applies with either bit; taskType then picks 23 for reactive meters and 20 for radio-only
    // ones.
    case 25:
        return p & (CapReactive | CapRadio);
    case 12:
        return p & CapReactive;
    case TagSetPult:
    case TagSetLimit:
        return p & CapBreaker;
    case TagSetChannel:
        return p & CapRadio;
    default:
        return true;
    }
}

// An unmapped tag yields task type 0; tags 6 and 25 depend on the capabilities.
int taskType(int tag, int p)
{
    switch (tag) {
    case 1: return 12;
    case 2: return 13;
    case 3: return 14;
    case 4: return 18;
    case 5: return 19;
    case 6: return clocked(p) ? 15 : 16;
    case 7: return 17;
    case 12: return 21;
    case 24: return 22;
    case 25: return (p & CapReactive) ? 23 : 20;
    case TagSetAddress: return 1;
    case TagSetTime: return 3;
    case TagSetPult: return 4;
    case TagSetLimit: return 5;
    case TagSetChannel: return 2;
    default: return 0;
    }
}

} // namespace

bool IsSeries(const QString &meterText, const QString &series)
{
    // The designation names its series after the maker's word: "... KE-3.1".
    const QString d = designation(meterText);
    // Two capital Latin letters at a word start, an optional hyphen or blank, then a digit. Only
    // the first match is compared, so "KE-3.1" and "KE 3" both give KE.
    static const QRegularExpression word(QStringLiteral("\\b([A-Z]{2})[-\\s]?\\d"));
    const auto m = word.match(d);
    return m.hasMatch() && m.captured(1) == series;
}

bool IsVariant1(const QString &meterText, const QStringList &series)
{
    const QString d = designation(meterText);
    // Only designations ending in ".1" can be a variant 1, whatever their series.
    if (!d.endsWith(QStringLiteral(".1")))
        return false;
    for (const QString &s : series) {
        if (IsSeries(meterText, s))
            return true;
    }
    return false;
}

std::vector<TTask> BuildTasks(const QVector<TElectro> &meters, const PointContext &point, const TaskOptions &o,
                              const TaskHooks &hooks)
{
    std::vector<TTask> out;
    // allRadio is false for an empty list. radio ends as the last radio meter, which the type 25
    // task aims at for the point's other meters.
    bool allRadio = !meters.isEmpty();
    const TElectro *radio = nullptr;
    for (const TElectro &m : meters) {
        if (m.possibility & CapRadio)
            radio = &m;
        else
            allRadio = false;
    }
    // relay packs number * 256 + address: 315909 = 1234 * 256 + 5 gives relay number 1234 and
    // address 5.
    const quint32 relayNumber = point.relay >> 8;
    const quint8 relayAddress = quint8(point.relay & 0xFF);
    const auto hasConfig = [&](int tag) { return o.config.contains(tag); };

    for (const TElectro &m : meters) {
        TTask base;
        base.account_id = point.account_id;
        base.s_account = point.s_account;
        base.unit_id = m.unit_id;
        base.possibility = m.possibility;
        base.s_number = m.name_type;
        base.group = m.group;
        base.address = m.address;
        base.password = m.password;
        base.n_aim = m.number;
        base.n_mediator = m.number;
        base.index = point.globalIndex;
        const bool ownRadio = m.possibility & CapRadio;
        if (!ownRadio && base.index == 0)
            base.index = 1; // one hop through the point's radio meter
        // Relay fields.
        const auto withRelay = [&](TTask &t) {
            // First, a fixed repeater sets the relay address of every relayed task; without a
            // relay, n_mediator stays the meter's own number. Second, a radio meter at level 0 is
            // its own mediator. Third, the point's relay is used if there is one; otherwise the
            // base fields stay.
            if (t.index > 0 && o.fixedRepeater > 0) {
                t.address_mediator = quint8(o.fixedRepeater);
                if (point.relay)
                    t.n_mediator = int(relayNumber);
            } else if (ownRadio && point.globalIndex == 0) {
                t.address_mediator = m.address;
            } else if (point.relay) {
                t.n_mediator = int(relayNumber);
                t.address_mediator = relayAddress;
            }
        };
        // withRelay runs before fill, so a fill may overwrite the relay fields, as the type 25
        // task does.
        const auto add = [&](int type, const std::function<void(TTask &)> &fill = {}) {
            TTask t = base;
            t.type_task = type;
            withRelay(t);
            if (fill)
                fill(t);
            out.push_back(std::move(t));
        };
        const auto addConfig = [&](int tag) {
            if (!boxApplies(tag, m))
                return;
            switch (tag) {
            case TagSetTime:
                add(3, [&](TTask &t) { t.summer = o.summer; });
                break;
            case TagSetPult: {
                // Without an unitRow hook the extras are zero, so no pult task is added and the
                // limit becomes 65535.
                const UnitExtras u = hooks.unitRow ? hooks.unitRow(m.unit_id) : UnitExtras{};
                if (u.pult != 0)
                    add(4, [&](TTask &t) { t.pult = u.pult; });
                break;
            }
            case TagSetLimit: {
                const UnitExtras u = hooks.unitRow ? hooks.unitRow(m.unit_id) : UnitExtras{};
                add(5, [&](TTask &t) { t.limit = u.limit < 1 ? 65535 : u.limit; });
                break;
            }
            case TagSetChannel:
                // The channel is offset by 111: channel 1 is sent as 112, channel 8 as 119.
                add(2, [&](TTask &t) { t.radio = quint8(o.channel + 111); });
                break;
            default:
                add(taskType(tag, m.possibility));
            }
        };
        const auto addPolling = [&](int tag) {
            if (!boxApplies(tag, m))
                return;
            // Tags 1 and 2 are always polled. Tags 3 to 28 are skipped when the hook reports their
            // value already shown for this meter.
            if (tag >= 3 && tag <= 28 && hooks.alreadyDone && hooks.alreadyDone(m, tag))
                return;
            // Tag 1 reads with tariff 0 and tag 2 with tariff 8; other tags keep the base tariff.
            add(taskType(tag, m.possibility), [&](TTask &t) {
                if (tag == 1)
                    t.tariff = 0;
                else if (tag == 2)
                    t.tariff = 8;
            });
        };

        // Pult mode gives one task per meter at index 0, skipping withRelay, so the mediator
        // number stays the meter's own.
        if (o.pultMode) {
            TTask t = base;
            t.type_task = (m.possibility & CapClockB) ? 27 : 26;
            t.tariff = 0;
            t.index = 0;
            out.push_back(std::move(t));
            continue;
        }
        // A meter is polled when it gives readings, or when every meter of the point is a radio
        // meter.
        if ((m.possibility & CapReadings) || allRadio) {
            // At a relay level, a point that mixes radio and other meters gets a type 25 task
            // aimed at its radio meter, through the fixed repeater or the relay. One such task
            // goes before the tasks of each such meter.
            if (point.globalIndex > 0 && radio && !allRadio) {
                add(25, [&](TTask &t) {
                    t.address = radio->address;
                    t.n_aim = radio->number;
                    t.address_mediator = o.fixedRepeater > 0 ? quint8(o.fixedRepeater) : relayAddress;
                    t.n_mediator = int(relayNumber);
                    t.index = point.globalIndex;
                });
            }
            // Type 11 goes first unless the address is to be set.
            if (!hasConfig(TagSetAddress))
                add(11);
            const QVector<int> configOrder{TagSetAddress, TagSetTime, TagSetPult, TagSetLimit};
            // Without a channel change, configuration tasks precede polling. With one, polling
            // comes first and the channel task is the meter's last.
            if (!hasConfig(TagSetChannel)) {
                for (int tag : configOrder) {
                    if (hasConfig(tag))
                        addConfig(tag);
                }
                for (int tag : o.polling)
                    addPolling(tag);
            } else {
                for (int tag : o.polling)
                    addPolling(tag);
                for (int tag : configOrder) {
                    if (hasConfig(tag))
                        addConfig(tag);
                }
                addConfig(TagSetChannel);
            }
        } else {
            // A meter without readings: configuration only.
            const auto cfg = [&](int type, const std::function<void(TTask &)> &fill = {}) {
                // These tasks take the meter's own address as mediator unless the point is
                // relayed, and no box filter applies to them.
                TTask t = base;
                t.type_task = type;
                t.address_mediator = m.address;
                if (point.globalIndex > 0 && point.relay) {
                    t.n_mediator = int(relayNumber);
                    t.address_mediator = relayAddress;
                }
                if (fill)
                    fill(t);
                out.push_back(std::move(t));
            };
            // Only the address and channel boxes produce tasks here; the time, pult and limit
            // boxes are ignored.
            if (hasConfig(TagSetAddress))
                cfg(1);
            if (hasConfig(TagSetChannel))
                cfg(2, [&](TTask &t) { t.radio = quint8(o.channel + 111); });
        }
    }
    return out;
}

} // namespace reader::run433
