/*
 * Opens a SQLite connection named "bare" through Qt SQL, once per process, and runs a statement on
 * it with values bound in order. Every column of every row is read and passed to the benchmark
 * library's DoNotOptimize, so the reads are kept, and the row count is returned.
 */
#include "support/barequery.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace polvane::bench {

QSqlDatabase BareConnection(const QString &storeFile)
{
    const QString name = QStringLiteral("bare");
    // A later call reuses the registered connection and ignores storeFile.
    if (QSqlDatabase::contains(name))
        return QSqlDatabase::database(name);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(storeFile);
    db.open();
    return db;
}

int RunBare(const QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        std::fprintf(stderr, "%s\n", qPrintable(q.lastError().text()));
        return -1;
    }
    for (const QVariant &v : values)
        q.addBindValue(v);
    q.exec();
    int rows = 0;
    while (q.next()) {
        const int n = q.record().count();
        for (int i = 0; i < n; ++i)
            benchmark::DoNotOptimize(q.value(i));
        ++rows;
    }
    return rows;
}

} // namespace polvane::bench
