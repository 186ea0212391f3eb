/*
 * Helpers shared by benchmarks: a Qt SQL connection named "bare" to a store folder's database file
 * and a reader that pulls every value of every row through it. The file also provides thread and
 * process processor clocks and entry points that run the registered benchmarks inside a
 * QApplication.
 */
#include "support/benchsupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <QApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <cstdio>
#include <ctime>

#include <benchmark/benchmark.h>

namespace polvane::bench {

int ReadAllRows(const QSqlDatabase &db, const QString &sql, const QVariantList &values)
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

QSqlDatabase BareConnection(const QString &folder)
{
    const QString name = QStringLiteral("bare");
    if (QSqlDatabase::contains(name))
        return QSqlDatabase::database(name);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    // The file is always polvane.db inside folder; the first folder given wins, because later
    // calls return the existing connection.
    db.setDatabaseName(folder + QStringLiteral("/polvane.db"));
    db.open();
    return db;
}

int RunBare(const QString &folder, const QString &sql, const QVariantList &values)
{
    return ReadAllRows(BareConnection(folder), sql, values);
}

double ThreadSeconds()
{
    timespec t{};
    // A POSIX clock; seconds and nanoseconds combine into one double, so 2 s and 500000000 ns give
    // 2.5.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double ProcessSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

int RunWithWidgetsIn(int argc, char **argv, const QString &name, QString *home)
{
    // The folder exists only for this call and is removed when RunWithWidgets returns, so *home is
    // valid only while the benchmarks run.
    QTemporaryDir folder(QDir::tempPath() + QLatin1Char('/') + name + QStringLiteral("-XXXXXX"));
    qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("data")).toUtf8());
    *home = folder.path();
    return RunWithWidgets(argc, argv);
}

int RunWithWidgets(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The application is made before Initialize and lives through the whole run, so benchmarks can
    // build widgets.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace polvane::bench
