// Merging a second store: a source store is filled from the input (any ids:
// negative, huge, fractional, text, missing; dangling links; keys of any
// length) and merged into a small target. The merge either commits, with
// every added id a whole number within range and the counts it reports, or
// fails and leaves the target exactly as it was.
#include "common/store/store.h"
#include "registrar/join/storemerge.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

using polvane::Store;

// The scratch directory holds both template store files and every run folder. The two strings are
// the template files' paths.
struct Scratch
{
    QTemporaryDir dir;
    QString templateSource;
    QString templateTarget;
};

// The first call builds the application object and both template stores, and seeds the target with
// one row in each of five tables. made is set before that work, so a failure aborts rather than
// retrying later.
Scratch &scratch()
{
    static int argc = 1;
    static char name[] = "fuzz_merge";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static Scratch s;
    static bool made = false;
    if (!made) {
        made = true;
        auto source = Store::createAt(s.dir.filePath("template-source"));
        auto target = Store::createAt(s.dir.filePath("template-target"));
        if (!source || !target)
            std::abort();
        target->exec("INSERT INTO map(plan_id,name) VALUES(5,'Восток')");
        target->exec("INSERT INTO point(point_id,name) VALUES(3,'Грушевая 1')");
        target->exec("INSERT INTO account(account_id,street,point_id) VALUES(3,'Грушевая',3)");
        target->exec("INSERT INTO unit(unit_id,number_,type_id) VALUES(4,77,9)");
        target->exec("INSERT INTO balance(balance_id,name) VALUES(2,'Север')");
        s.templateSource = Store::filePath(s.dir.filePath("template-source"));
        s.templateTarget = Store::filePath(s.dir.filePath("template-target"));
    }
    return s;
}

// Reads the input a byte at a time.
struct Input
{
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    // Past the end, byte() yields 0, so every reader below still returns a value, and id() then
    // gives null.
    int byte() { return at < size ? data[at++] : 0; }
    // An id: mostly small, sometimes at the edges, a fraction, text or null.
    QVariant id()
    {
        const int kind = byte();
        // Kinds are chosen by kind % 16: 0 null, 1 just under 2147483647, 2 zero or negative, 3 a
        // fraction, 4 text, 5 a power of two from 2^32 to 2^61. Every other kind, 10 of the 16,
        // gives 1..8. For example, kind 21 is case 5, and a next byte of 29 gives 2^61.
        switch (kind % 16) {
        case 0: return QVariant();
        case 1: return QVariant(qlonglong(2147483647) - byte());
        case 2: return QVariant(-qlonglong(byte()));
        case 3: return QVariant(byte() + 0.5);
        case 4: return QVariant(QStringLiteral("x%1").arg(byte()));
        case 5: return QVariant(qlonglong(1) << (32 + byte() % 30));
        default: return QVariant(qlonglong(byte() % 8 + 1));
        }
    }
    QString text()
    {
        // The text has 0 to 29 characters, each from the 40 code points starting at U+0410.
        const int n = byte() % 30;
        QString out;
        for (int i = 0; i < n; ++i)
            out += QChar(0x410 + byte() % 40);
        return out;
    }
    QByteArray bytes()
    {
        // The result has 0 to 39 arbitrary bytes.
        const int n = byte() % 40;
        QByteArray out;
        for (int i = 0; i < n; ++i)
            out += char(byte());
        return out;
    }
};

// These are 18 names. fill drops one of them by byte % 18, and snapshot reads every one.
const char *const Tables[] = {"map", "point", "clasure", "bearing", "account", "additional_account", "unit", "account_electro",
                              "plm_net", "crypto", "balance", "balance_account", "metering", "additional_info", "last_kr",
                              "task", "unit_power", "tamper"};

// fill runs at most 60 statements. which from 16 to 19 does nothing but still uses up a slot.
// Results of exec are not checked, so an insert into a dropped table just fails.
void fill(Store &s, Input &in)
{
    int rows = 0;
    while (in.more() && rows++ < 60) {
        const int which = in.byte() % 20;
        switch (which) {
        case 0: s.exec("INSERT INTO map(plan_id,name) VALUES(:a,:n)", {{"a", in.id()}, {"n", in.text()}}); break;
        case 1: s.exec("INSERT INTO point(point_id,name) VALUES(:a,:n)", {{"a", in.id()}, {"n", in.text()}}); break;
        case 2: s.exec("INSERT INTO clasure(plan_id,point_id,x,y) VALUES(:a,:b,1,2)", {{"a", in.id()}, {"b", in.id()}}); break;
        case 3: s.exec("INSERT INTO bearing(point_id) VALUES(:a)", {{"a", in.id()}}); break;
        case 4: s.exec("INSERT INTO account(account_id,street,point_id) VALUES(:a,:n,:b)", {{"a", in.id()}, {"n", in.text()}, {"b", in.id()}}); break;
        case 5: s.exec("INSERT INTO additional_account(account_id,additional) VALUES(:a,:n)", {{"a", in.id()}, {"n", in.text()}}); break;
        case 6: s.exec("INSERT INTO unit(unit_id,number_,type_id) VALUES(:a,:b,500)", {{"a", in.id()}, {"b", in.byte()}}); break;
        case 7: s.exec("INSERT INTO account_electro(account_id,unit_id) VALUES(:a,:b)", {{"a", in.id()}, {"b", in.id()}}); break;
        case 8: s.exec("INSERT INTO plm_net(unit_id,number_) VALUES(:a,1)", {{"a", in.id()}}); break;
        case 9: {
            // Keys as bytes or as the text of an older store.
            const bool text = in.byte() % 2;
            // The text-or-bytes choice is read before the remaining fields. A braced list
            // evaluates in order, so the id, level, mode and second key follow it.
            const QVariant e = text ? QVariant(in.text()) : QVariant(in.bytes());
            s.exec("INSERT INTO crypto(unit_id,level_access,mode_crypto,e_key,a_key) VALUES(:a,:l,:m,:e,:k)",
                   {{"a", in.id()}, {"l", in.byte() % 3}, {"m", in.byte() % 8}, {"e", e}, {"k", QVariant(in.bytes())}});
            break;
        }
        case 10: s.exec("INSERT INTO balance(balance_id,name) VALUES(:a,:n)", {{"a", in.id()}, {"n", in.text()}}); break;
        case 11: s.exec("INSERT INTO balance_account(balance_id,account_id,koeff,f_master) VALUES(:a,:b,1,0)", {{"a", in.id()}, {"b", in.id()}}); break;
        case 12:
            s.exec("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) VALUES(:a,:b,'2024-01-01','00:00:00.000',:t,1.5)",
                   {{"a", in.id()}, {"b", in.id()}, {"t", in.byte() % 4}});
            break;
        case 13: s.exec("INSERT INTO tamper(account_id,unit_id,date_fix) VALUES(:a,:b,'2024-01-02')", {{"a", in.id()}, {"b", in.id()}}); break;
        case 14: s.exec("INSERT INTO task(account_id,unit_id) VALUES(:a,:b)", {{"a", in.id()}, {"b", in.id()}}); break;
        // This drops a table of the source, so the merge may meet a store missing any of these
        // tables.
        case 15: s.exec(QStringLiteral("DROP TABLE ") + Tables[in.byte() % 18]); break;
        default: break;
        }
    }
}

// Each table gives its row count and rowid sum, with COALESCE turning an empty table's null sum
// into 0. Adding or removing rows changes the string.
QString snapshot(Store &s)
{
    QStringList all;
    for (const char *t : Tables)
        all << s.scalar(QStringLiteral("SELECT COUNT(*) || ':' || COALESCE(SUM(rowid), 0) FROM ") + t).toString();
    return all.join('|');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    Scratch &s = scratch();
    // Each run gets its own folder under the scratch directory, deleted when run goes out of
    // scope. Both stores are copied from the templates, so every run starts from the same files.
    QTemporaryDir run(s.dir.filePath("run-XXXXXX"));
    const QString sourceFolder = run.filePath("source");
    const QString targetFolder = run.filePath("target");
    QDir().mkpath(sourceFolder);
    QDir().mkpath(targetFolder);
    if (!QFile::copy(s.templateSource, Store::filePath(sourceFolder)) || !QFile::copy(s.templateTarget, Store::filePath(targetFolder)))
        std::abort();
    Input in{data, size};
    // The first byte's low bit chooses whether readings are merged. fill uses the bytes after it.
    const bool readings = in.byte() % 2;
    {
        // The source object is released at the end of this block, before MergeStore opens the
        // source file by its path.
        auto source = Store::openFolder(sourceFolder);
        if (!source)
            std::abort();
        fill(*source, in);
    }
    auto target = Store::openFolder(targetFolder);
    if (!target)
        std::abort();
    // The snapshot and the plan count are taken before the merge so both outcomes can be checked
    // against them.
    const QString before = snapshot(*target);
    const qint64 plansBefore = target->scalar("SELECT COUNT(*) FROM map").toLongLong();
    registrar::storemerge::MergeOptions options;
    options.readings = readings;
    options.chunkRows = 3;
    const auto result = registrar::storemerge::MergeStore(*target, Store::filePath(sourceFolder), options, nullptr);
    // A failed merge must explain itself and leave every table's count and rowid sum exactly as
    // before.
    if (!result.ok) {
        if (result.error.isEmpty() || snapshot(*target) != before)
            std::abort();
        return 0;
    }
    // Every id whole and within range; the plans counted as added.
    for (const char *check : {"SELECT COUNT(*) FROM map WHERE typeof(plan_id) <> 'integer' OR plan_id > 2147483647",
                              "SELECT COUNT(*) FROM account WHERE typeof(account_id) <> 'integer' OR account_id > 2147483647",
                              "SELECT COUNT(*) FROM unit WHERE typeof(unit_id) <> 'integer' OR unit_id > 2147483647",
                              "SELECT COUNT(*) FROM clasure WHERE plan_id > 2147483647 OR point_id > 2147483647",
                              "SELECT COUNT(*) FROM account_electro WHERE typeof(unit_id) <> 'integer' OR unit_id > 2147483647"}) {
        // Each query counts offending rows and must find none. For clasure only the range is
        // checked, not the type.
        if (target->scalar(check).toLongLong() != 0)
            std::abort();
    }
    qint64 plans = 0;
    // The rows reported for the phase with this name are taken. If there are several such entries,
    // the last one wins.
    for (const auto &c : result.counts)
        if (c.phase == QStringLiteral("Планы"))
            plans = c.rows;
    // The map table must grow by exactly the number of rows the merge reported for that phase.
    if (target->scalar("SELECT COUNT(*) FROM map").toLongLong() != plansBefore + plans)
        std::abort();
    return 0;
}
