/*
 * Turns the quick-import memo into store rows. numberLines picks the lines that are positive
 * integers; importNumbers looks up the type, then inside one transaction reads the existing meter
 * numbers, sorts each line into imported or skipped, takes consecutive keys and inserts a point, a
 * meter, their link and, for RFPLC types, an address row per number. typeNames and
 * defaultPasswords supply the window's type list and the passwords of DLMS meters, and
 * SkippedLinesText formats the skipped lines for the message box.
 */
#include "tools/loader/loaderimport.h"

#include "common/store/store.h"
#include "common/store/storecursor.h"
#include "platform/settings.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace loader {

QVector<NumberLine> numberLines(const QStringList &lines)
{
    QVector<NumberLine> numbers;
    numbers.reserve(lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        // Trimmed before parsing, so " 007 " yields text "007" and number 7 on its 1-based line.
        const QString text = lines.at(i).trimmed();
        bool ok = false;
        const qint32 n = text.toInt(&ok, 10);
        // Zero, negative and unparsable lines give no candidate; importNumbers later sorts the
        // non-empty ones among them into the skipped list.
        if (ok && n > 0)
            numbers.push_back({i + 1, text, n});
    }
    return numbers;
}

DefaultPasswords defaultPasswords()
{
    // Factory values of the meters as delivered; kept in the settings, not
    // in the code paths that use them.
    static const QString FactoryLow = QStringLiteral("Kolvat");
    static const QString FactoryHigh = QStringLiteral("TunelyKevb307.5W");
    const auto settings = polvane::openSettings(QStringLiteral("Loader"));
    const QString lowKey = QStringLiteral("Passw");
    const QString highKey = QStringLiteral("PasswH");
    // Missing keys are filled with the factory values and written back, so the settings hold them
    // from the first call on; existing values are never overwritten.
    if (!settings->contains(lowKey))
        settings->setValue(lowKey, FactoryLow);
    if (!settings->contains(highKey))
        settings->setValue(highKey, FactoryHigh);
    return {settings->value(lowKey).toString(), settings->value(highKey).toString()};
}

std::optional<QStringList> typeNames(polvane::Store &store, QString *error)
{
    QStringList names;
    // Collects the first column of every row, so the list follows the catalogue's name order.
    const bool ok = store.forEach(QStringLiteral("SELECT name FROM type_unit ORDER BY name"), {},
                                  [&names](const polvane::StoreRow &row) {
                                      names << row.value(0).toString();
                                      return true;
                                  });
    if (!ok) {
        if (error)
            *error = QStringLiteral("Не удалось прочитать справочник типов: %1").arg(store.lastError());
        return std::nullopt;
    }
    return names;
}

QString SkippedLinesText(const QVector<SkippedLine> &lines)
{
    QStringList out;
    for (const SkippedLine &s : lines)
        out << QStringLiteral("Строка %1 (%2): %3").arg(s.line).arg(s.text, s.reason);
    return out.join(QLatin1Char('\n'));
}

ImportResult importNumbers(polvane::Store &store, const ImportRequest &request,
                           const std::function<void(int, int)> &progress)
{
    ImportResult result;
    const QVector<NumberLine> candidates = numberLines(request.lines);

    // Clears counts and both line lists, so a failed result never reports rows as created or
    // skipped; the copy it returns ends the import.
    const auto fail = [&result](const QString &text) {
        result.ok = false;
        result.error = text;
        result.created = 0;
        result.skipped = 0;
        result.skippedLines.clear();
        result.importedLines.clear();
        return result;
    };

    // A name that is not in the catalogue would create meters of type 0.
    bool ok = false;
    // The ok flag tells a failed read from a name with no row; both end the import before any
    // write.
    const auto type = store.selectOne(QStringLiteral("SELECT type_id,possibility FROM type_unit WHERE name = :name"),
                                      {{QStringLiteral("name"), request.typeName}}, &ok);
    if (!ok)
        return fail(QStringLiteral("Не удалось прочитать справочник типов: %1").arg(store.lastError()));
    if (!type)
        return fail(QStringLiteral("Тип счетчика \"%1\" не найден в справочнике. Ничего не импортировано.")
                        .arg(request.typeName));
    const int typeId = type->value(0).toInt();
    const qint64 possibility = type->value(1).toLongLong();
    // The possibility bits decide per type whether a plm_net row is written and whether passwords
    // are set.
    const bool rfplc = possibility & HasRfplcAddress;
    const bool dlms = possibility & DlmsMeter;
    // Types without the DLMS bit get empty passwords.
    const QString passw = dlms ? request.passwords.low : QString();
    const QString passwH = dlms ? request.passwords.high : QString();

    polvane::StoreTransaction transaction(store);
    if (!transaction.isActive())
        return fail(QStringLiteral("Не удалось начать запись в базу: %1").arg(store.lastError()));

    // The numbers the store has already, read under the write lock.
    QSet<qint64> known;
    if (!store.forEach(QStringLiteral("SELECT number_ FROM unit"), {}, [&known](const polvane::StoreRow &row) {
            known.insert(row.value(0).toLongLong());
            return true;
        }))
        return fail(QStringLiteral("Не удалось прочитать счетчики из базы: %1").arg(store.lastError()));
    QVector<NumberLine> numbers;
    QHash<qint64, int> firstLine; // number -> memo line that imports it
    // Index of the next candidate; candidates come in memo order, so one forward pass pairs each
    // with its line.
    int next = 0;
    for (int i = 0; i < request.lines.size(); ++i) {
        const QString text = request.lines.at(i).trimmed();
        if (next < candidates.size() && candidates.at(next).line == i + 1) {
            const NumberLine &n = candidates.at(next++);
            // Numbers already in the store are checked first, so such a line is reported as
            // existing even when it also repeats an earlier line.
            if (known.contains(n.number)) {
                result.skippedLines.push_back({n.line, n.text, QStringLiteral("счетчик с таким номером уже есть")});
            } else if (firstLine.contains(n.number)) {
                result.skippedLines.push_back(
                    {n.line, n.text, QStringLiteral("номер повторяет строку %1").arg(firstLine.value(n.number))});
            } else {
                firstLine.insert(n.number, n.line);
                numbers.push_back(n);
            }
        } else if (!text.isEmpty()) {
            result.skippedLines.push_back({i + 1, text, QStringLiteral("не номер счетчика")});
        }
    }
    // Counts only non-empty lines, since blank lines never enter the list.
    result.skipped = result.skippedLines.size();

    // Nothing to write: no keys are taken and the result is ok with nothing created.
    if (numbers.isEmpty()) {
        result.ok = true;
        return result;
    }

    // Taken inside the transaction, under the store's lock of these keys, so
    // no other program or workstation takes the same keys meanwhile.
    int accountId = store.NewKey(QStringLiteral("account"), QStringLiteral("account_id"));
    // The unit key is only asked for once the account key was obtained; either one not positive
    // fails the import.
    int unitId = accountId > 0 ? store.NewKey(QStringLiteral("unit"), QStringLiteral("unit_id")) : 0;
    if (accountId <= 0 || unitId <= 0)
        return fail(QStringLiteral("Не удалось прочитать ключи из базы: %1").arg(store.lastError()));
    // Keys grow by one per number, so from first keys 100 and 40 the third number gets point 102
    // and meter 42.
    result.firstAccountId = accountId;
    result.firstUnitId = unitId;

    const QString insertAccount = QStringLiteral(
        "INSERT INTO account(account_id,house,trans_station) VALUES(:account_id,:house,:tp)");
    const QString insertUnit = QStringLiteral(
        "INSERT INTO unit(unit_id,number_,type_id,possibility,passw,passw_h) "
        "VALUES (:unit_id,:number,:type_id,:possibility,:passw,:passw_h)");
    const QString insertLink = QStringLiteral(
        "INSERT INTO account_electro(account_id,unit_id) VALUES(:account_id,:unit_id)");
    const QString insertRfplc = QStringLiteral(
        "INSERT INTO plm_net(unit_id,number_,l_group,l_address) VALUES(:unit_id,:number,:l_group,:l_address)");

    // An empty "ТП:" is no substation: stored as an empty field, which the
    // exchange documents test with IS NULL.
    const QVariant tpValue = request.tp.trimmed().isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(request.tp);

    // Each statement is prepared once and its values bound per number.
    polvane::StoreCursor account(store), unit(store), link(store), net(store);
    if (!account.prepare(insertAccount) || !unit.prepare(insertUnit) || !link.prepare(insertLink)
        || (rfplc && !net.prepare(insertRfplc))) {
        // The message takes the first non-empty error among the cursors, in the order account,
        // unit, link, net.
        QString why = account.lastError();
        for (const polvane::StoreCursor *c : {&unit, &link, &net})
            if (why.isEmpty())
                why = c->lastError();
        return fail(QStringLiteral("Не удалось подготовить запись в базу: %1\nБаза не изменена.").arg(why));
    }
    // Parameters by name, looked up once: 0 account_id, 1 house, 2 tp ...
    const auto at = [](const polvane::StoreCursor &c, const char *name) {
        return c.parameterIndex(QLatin1String(name));
    };
    const int aId = at(account, "account_id"), aHouse = at(account, "house");
    // Values shared by every number are bound once here; only keys, house and number are rebound
    // in the loop.
    account.bind(at(account, "tp"), tpValue);
    const int uId = at(unit, "unit_id"), uNumber = at(unit, "number");
    unit.bind(at(unit, "type_id"), typeId);
    unit.bind(at(unit, "possibility"), possibility);
    unit.bind(at(unit, "passw"), passw);
    unit.bind(at(unit, "passw_h"), passwH);
    const int lAccount = at(link, "account_id"), lUnit = at(link, "unit_id");
    const int nUnit = at(net, "unit_id"), nNumber = at(net, "number"), nGroup = at(net, "l_group"),
              nAddress = at(net, "l_address");

    const int total = numbers.size();
    // With 250 numbers the step is 2 and progress comes every second row; under 100 numbers it
    // comes after each row.
    const int step = std::max(1, total / 100);
    for (int i = 0; i < total; ++i) {
        const NumberLine &n = numbers.at(i);
        account.bind(aId, accountId);
        account.bind(aHouse, n.text);
        unit.bind(uId, unitId);
        unit.bind(uNumber, n.number);
        link.bind(lAccount, accountId);
        link.bind(lUnit, unitId);
        const polvane::StoreCursor *failed = nullptr;
        // Statements run in order and stop at the first failure, so the error names the statement
        // that failed for this line.
        if (!account.exec())
            failed = &account;
        else if (!unit.exec())
            failed = &unit;
        else if (!link.exec())
            failed = &link;
        // The address row is written only for RFPLC types and only once the point, meter and link
        // went in.
        if (!failed && rfplc) {
            const RfplcAddress a = rfplcFromNumber(n.number);
            net.bind(nUnit, unitId);
            net.bind(nNumber, n.number);
            net.bind(nGroup, a.group);
            net.bind(nAddress, a.address);
            if (!net.exec())
                failed = &net;
        }
        // A failing statement ends the whole import with the line and its text, and the operator
        // is told that the store was not changed.
        if (failed)
            return fail(QStringLiteral("Строка %1 (\"%2\") не импортирована: %3\nБаза не изменена.")
                            .arg(n.line)
                            .arg(n.text, failed->lastError()));
        result.importedLines.push_back(n.line);
        ++accountId;
        ++unitId;
        if (progress && (i + 1) % step == 0)
            progress(i + 1, total);
    }
    if (!transaction.commit()) {
        // The reason is taken before the rollback, which could replace the store's last error.
        const QString reason = store.lastError();
        if (store.inTransaction())
            store.rollback();
        return fail(QStringLiteral("Не удалось сохранить импорт в базе: %1\nБаза не изменена.").arg(reason));
    }
    // Sent after the commit so the bar reaches the end even when the total is not a multiple of
    // the step, e.g. 205 rows with step 2.
    if (progress)
        progress(total, total);
    result.ok = true;
    result.created = total;
    return result;
}

} // namespace loader
