/*
 * Reserves blocks of the program's own invocation counters under a system title and checks the
 * meters' counters for replays. Reserve reads the stored title and counter, switches to a wanted
 * title if one is given, and makes a new title when none is usable. It then writes and syncs the
 * block's end before returning, so the next Reserve starts above the whole block. Apply copies a
 * reservation into a TCosem. ReplayGuard keeps the last counter seen per meter title in memory
 * and, when given settings, in them.
 */
#include "dlms/counterstore.h"

#include "dlms/cosem.h"

#include <QSettings>

namespace polvane::dlms {

namespace {

const QString kTitleKey = QStringLiteral("SystemTitle");
const QString kCounterKey = QStringLiteral("CounterGcm");

// Titles are stored as hexadecimal bytes separated by blanks.
QString titleText(const QByteArray &title)
{
    // Bytes 0xAB, 0x01 give "AB 01"; titleFromText reads this form back because
    // QByteArray::fromHex skips the blanks.
    return QString::fromLatin1(title.toHex(' ').toUpper());
}

QByteArray titleFromText(const QString &text)
{
    const QByteArray bytes = QByteArray::fromHex(text.toLatin1());
    // Any stored text that does not give exactly 8 bytes counts as no stored title, and Reserve
    // then makes a new one.
    return bytes.size() == 8 ? bytes : QByteArray();
}

QString otherTitleKey(const QByteArray &title)
{
    // Counters of titles given up live under one key per title in the group "CounterGcmByTitle",
    // written without blanks.
    return QStringLiteral("CounterGcmByTitle/") + QString::fromLatin1(title.toHex().toUpper());
}

quint32 storedCounter(const QSettings &settings, const QString &key)
{
    bool ok = false;
    const qulonglong v = settings.value(key).toULongLong(&ok);
    // A missing, unparsable, zero or over-32-bit value gives 1, which is why Reserve drops a
    // stored title whose counter key is missing.
    return ok && v >= 1 && v <= 0xFFFFFFFFull ? quint32(v) : 1;
}

} // namespace

CounterStore::CounterStore(QSettings &settings, quint32 blockSize)
    : m_settings(settings)
    , m_block(qMax<quint32>(1, blockSize))
{
}

bool CounterStore::store(const QByteArray &title, quint32 counter, QString *error)
{
    m_settings.setValue(kTitleKey, titleText(title));
    m_settings.setValue(kCounterKey, qulonglong(counter));
    // The sync comes before the status check, so a failure to write the file is reported here
    // rather than after counters of the block are sent.
    m_settings.sync();
    if (m_settings.status() != QSettings::NoError) {
        if (error)
            *error = QStringLiteral("счетчик вызовов не удается сохранить в %1").arg(m_settings.fileName());
        return false;
    }
    return true;
}

std::optional<CounterReservation> CounterStore::Reserve(const QByteArray &wanted, QString *error)
{
    m_settings.sync(); // another program may have reserved meanwhile
    QByteArray title = titleFromText(m_settings.value(kTitleKey).toString());
    // a title whose counter was lost cannot be trusted to start anywhere: a
    // new title starts at 1 instead of risking a pair sent before
    if (!title.isEmpty() && wanted.isEmpty() && !m_settings.contains(kCounterKey))
        title.clear();
    quint32 counter = title.isEmpty() ? 1 : storedCounter(m_settings, kCounterKey);
    // On a switch, the current title's counter is parked under its per-title key. The wanted
    // title's parked counter is loaded (1 if it was never used), and that entry is removed because
    // store keeps the active title under kCounterKey.
    if (!wanted.isEmpty() && wanted != title) {
        // keep the counter of the title given up, take the wanted one's
        if (!title.isEmpty())
            m_settings.setValue(otherTitleKey(title), qulonglong(counter));
        title = wanted;
        counter = storedCounter(m_settings, otherTitleKey(title));
        m_settings.remove(otherTitleKey(title));
    }
    if (title.isEmpty() || counter > kCounterRenewLimit) {
        // A wanted title past kCounterRenewLimit is refused rather than silently replaced. Only a
        // stored or missing title is renewed to a new random one at 1.
        if (!wanted.isEmpty() && !title.isEmpty()) {
            if (error)
                *error = QStringLiteral("счетчик вызовов этого системного титула исчерпан; задайте другой титул");
            return std::nullopt;
        }
        title = NewSystemTitle();
        counter = 1;
        if (title.isEmpty()) {
            if (error)
                *error = QStringLiteral("отказ источника случайных чисел");
            return std::nullopt;
        }
    }
    CounterReservation r;
    r.title = title;
    r.first = counter;
    // First 5 with a block of 1000 gives end 1005. The sum is clamped to 0xFFFFFFFF so it cannot
    // wrap.
    r.end = quint32(qMin<quint64>(quint64(counter) + m_block, 0xFFFFFFFFull));
    // durable before the first counter of the block goes out
    if (!store(title, r.end, error))
        return std::nullopt;
    return r;
}

void CounterStore::Apply(TCosem &cosem, const CounterReservation &r)
{
    cosem.ClientSystemTitle = r.title;
    cosem.InvocationCounter = r.first;
    cosem.CounterLimit = r.end;
}

ReplayGuard::ReplayGuard(QSettings *settings)
    : m_settings(settings)
{
}

bool ReplayGuard::check(const QByteArray &title, quint32 counter, QString *warning, bool proof)
{
    // Proof counters get a "-proof" suffix on the key, so they form a stream separate from the
    // response counters of the same title.
    const QString key = QStringLiteral("MeterCounters/") + QString::fromLatin1(title.toHex().toUpper())
                        + (proof ? QStringLiteral("-proof") : QString());
    bool known = m_seen.contains(key);
    quint32 last = m_seen.value(key);
    // Settings are read only when the key is not yet in memory. An unparsable or over-32-bit value
    // leaves the counter unknown, so it is accepted.
    if (!known && m_settings && m_settings->contains(key)) {
        bool ok = false;
        const qulonglong v = m_settings->value(key).toULongLong(&ok);
        if (ok && v <= 0xFFFFFFFFull) {
            known = true;
            last = quint32(v);
        }
    }
    // An equal counter also counts as a replay. The warning is given whether or not the guard
    // refuses, and last is not lowered, so it stays the highest counter taken.
    if (known && counter <= last) {
        if (warning)
            *warning = QStringLiteral("счетчик %1 повторил счетчик вызовов %2 (последний был %3): повтор?")
                           .arg(titleText(title))
                           .arg(counter)
                           .arg(last);
        if (m_refuse)
            return false;
        return true;
    }
    m_seen.insert(key, counter);
    if (m_settings)
        m_settings->setValue(key, qulonglong(counter));
    return true;
}

} // namespace polvane::dlms
