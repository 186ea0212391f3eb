// Any bytes as a data document imported into a small store: the import
// must neither crash nor leave anything behind when it fails.
#include "common/store/store.h"
#include "registrar/exchange/importdata.h"

#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// The store is created once and seeded with one unit type, one account and one unit numbered 42,
// so imports have rows to refer to. If creation fails, the process aborts.
polvane::Store &store()
{
    static QTemporaryDir dir;
    static std::unique_ptr<polvane::Store> s = [] {
        QString error;
        auto created = polvane::Store::createAt(dir.filePath(QStringLiteral("db")), &error);
        if (!created)
            std::abort();
        created->exec(QStringLiteral("INSERT INTO type_unit(type_id,name,possibility) VALUES(9001,'A',64)"));
        created->exec(QStringLiteral("INSERT INTO account(account_id,street,house,flat) VALUES(1,'S','1','2')"));
        created->exec(QStringLiteral("INSERT INTO unit(unit_id,number_,type_id) VALUES(1,42,9001)"));
        return created;
    }();
    return *s;
}

// The count covers only these four tables. Changes elsewhere do not move it.
int rows(polvane::Store &s)
{
    return s.scalar(QStringLiteral("SELECT (SELECT COUNT(*) FROM metering) + (SELECT COUNT(*) FROM last_kr) + "
                                   "(SELECT COUNT(*) FROM unit_power) + (SELECT COUNT(*) FROM additional_info)"))
        .toInt();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    polvane::Store &s = store();
    static int runs = 0;
    // On every 500th run the four tables are emptied before the count is taken, so before reflects
    // the cleared state.
    if (++runs % 500 == 0)
        for (const char *t : {"metering", "last_kr", "unit_power", "additional_info"})
            s.exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(t)));
    const int before = rows(s);
    registrar::exchange::DirectJobControl control;
    registrar::exchange::DataImportResult result;
    QString error;
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const bool ok = registrar::exchange::ImportDataDocument(s, bytes, control, &result, &error);
    const int after = rows(s);
    // A refused import must leave the count unchanged and give a message. An accepted one must add
    // exactly result.written rows.
    if (!ok && (after != before || error.isEmpty()))
        std::abort();
    if (ok && after != before + result.written)
        std::abort();
    return 0;
}
