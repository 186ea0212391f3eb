/*
 * Reads and writes the key register. LoadRegister builds the list rows with one query, for each
 * meter of type 500 or 501 that is joined to an account. SetMode rewrites the crypto rows of
 * chosen meters and levels inside one transaction. SetMode's targets come from those list rows, so
 * a meter linked to several accounts can arrive more than once and is counted once there.
 */
#include "registrar/keys/cryptokeys.h"

#include "common/vocab/address.h"
#include "common/vocab/numbers.h"

#include <QSet>

namespace registrar::keys {

using polvane::Store;
using polvane::StoreParams;

// The CROSS JOIN gives each unit and account two rows, one for level 1 and one for level 2. Each
// subquery then folds stored levels so that anything but 2 counts as 1. When several stored rows
// fold to the same level, ORDER BY level_access LIMIT 1 takes the lowest. For example, stored
// levels 0 and 1 both fold to 1, and the row with 0 wins.
std::optional<QVector<CryptoRow>> LoadRegister(Store &store, QString *error)
{
    // Both levels of every meter in one pass; a stored row of an unknown
    // level counts as the low level, as the register always read it.
    const QString sql = QStringLiteral(
        "SELECT unit.unit_id, unit.number_, unit.report_name, account.street, account.house, account.flat,\n"
        "       account.trans_station, lv.level_access,\n"
        "       (SELECT crypto.mode_crypto FROM crypto WHERE crypto.unit_id = unit.unit_id\n"
        "          AND (CASE WHEN crypto.level_access = 2 THEN 2 ELSE 1 END) = lv.level_access\n"
        "          ORDER BY crypto.level_access LIMIT 1) AS mode_crypto,\n"
        "       (SELECT crypto.e_key FROM crypto WHERE crypto.unit_id = unit.unit_id\n"
        "          AND (CASE WHEN crypto.level_access = 2 THEN 2 ELSE 1 END) = lv.level_access\n"
        "          ORDER BY crypto.level_access LIMIT 1) AS e_key,\n"
        "       (SELECT crypto.a_key FROM crypto WHERE crypto.unit_id = unit.unit_id\n"
        "          AND (CASE WHEN crypto.level_access = 2 THEN 2 ELSE 1 END) = lv.level_access\n"
        "          ORDER BY crypto.level_access LIMIT 1) AS a_key\n"
        "FROM unit\n"
        "JOIN account_electro ON account_electro.unit_id = unit.unit_id\n"
        "JOIN account ON account.account_id = account_electro.account_id\n"
        "CROSS JOIN (SELECT 1 AS level_access UNION ALL SELECT 2) lv\n"
        "WHERE unit.type_id IN (500,501)\n"
        "ORDER BY unit.unit_id, account.account_id, lv.level_access");
    QVector<CryptoRow> rows;
    const bool ok = store.forEach(sql, {}, [&rows](const polvane::StoreRow &r) {
        CryptoRow row;
        row.unitId = r.value(0).toInt();
        // The meter text is the number, a space, then the report name, e.g. 1234 and "Ввод" give
        // "1234 Ввод".
        row.meter = QString::number(r.value(1).toLongLong()) + QLatin1Char(' ') + r.value(2).toString();
        row.address = polvane::AddressText(r.value(3).toString(), r.value(4).toString(), r.value(5).toString(),
                                           QLatin1Char('-'));
        row.station = r.value(6).toString();
        row.level = r.value(7).toInt();
        // A NULL mode means no stored row matched this level, so it reads as mode 0.
        row.mode = r.isNull(8) ? 0 : r.value(8).toInt();
        // Without a matching row the value is NULL, and toByteArray gives an empty key.
        row.eKey = r.value(9).toByteArray();
        row.aKey = r.value(10).toByteArray();
        rows.push_back(std::move(row));
        return true;
    });
    // On failure the rows gathered so far are dropped, and only the store's error is passed back.
    if (!ok) {
        if (error)
            *error = store.lastError();
        return std::nullopt;
    }
    return rows;
}

std::optional<int> SetMode(Store &store, const QVector<Target> &rows, int dialogLevel, int mode,
                           const QByteArray &eKey, const QByteArray &aKey, QString *error)
{
    const auto fail = [&]() -> std::optional<int> {
        if (error)
            *error = store.lastError();
        return std::nullopt;
    };
    // The range and key-length check runs before the transaction opens. With mode 0 the keys are
    // never stored, so their lengths are not checked.
    if (mode < 0 || mode >= ModeCount || (mode != 0 && (eKey.size() > KeyLimit(mode) || aKey.size() > KeyLimit(mode)))) {
        if (error)
            *error = QStringLiteral("Неверный режим или ключ");
        return std::nullopt;
    }
    // Every DELETE and INSERT below runs inside this transaction. Any early return leaves it
    // uncommitted.
    polvane::StoreTransaction tx(store);
    if (!tx.isActive())
        return fail();
    // Dedups (unit, level) pairs. For example, targets (7,1),(7,2),(7,1) with dialogLevel 1 and
    // mode 3 change only (7,1) and return 1. With mode 0 they clear both (7,1) and (7,2) and
    // return 2.
    QSet<QPair<int, int>> done;
    int changed = 0;
    for (const Target &t : rows) {
        if (t.level != dialogLevel && mode != 0)
            continue;
        if (done.contains({t.unitId, t.level}))
            continue;
        done.insert({t.unitId, t.level});
        const StoreParams key{{QStringLiteral("unit_id"), t.unitId}, {QStringLiteral("level_access"), t.level}};
        // Deletes only rows whose stored level equals t.level exactly.
        if (!store.exec(QStringLiteral("DELETE FROM crypto\nWHERE unit_id = :unit_id\nAND level_access = :level_access"),
                        key))
            return fail();
        if (mode != 0) {
            StoreParams p = key;
            p.insert(QStringLiteral("mode_crypto"), mode);
            p.insert(QStringLiteral("e_key"), eKey);
            p.insert(QStringLiteral("a_key"), aKey);
            if (!store.exec(QStringLiteral("INSERT INTO crypto(unit_id,level_access,mode_crypto,e_key,a_key)\n"
                                           "VALUES(:unit_id,:level_access,:mode_crypto,:e_key,:a_key)"),
                            p))
                return fail();
        }
        // A pair is counted even when the DELETE removed nothing.
        ++changed;
    }
    if (!tx.commit())
        return fail();
    return changed;
}

} // namespace registrar::keys
