// polvane-storegen: fills a new store with a large register and readings for
// benchmarks and trials.
//   polvane-storegen --store FOLDER | --pg CONNECTION
//                    [--points N] [--days D] [--plans P] [--plan-size WxH]
//                    [--last-day yyyy-MM-dd]
//                    [--sim DIR] [--reports] [--extras]
// The folder must not hold a store yet; a PostgreSQL database named by
// dbname= is created when it does not exist and must be empty otherwise.
#include "platform/commandline.h"

#include "generator.h"
#include "simarea.h"

#include "common/plan/picturefile.h"
#include "common/store/storeschema.h"

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTextStream>

namespace {

// One text stream over stdout for the whole run, built on the first call; output is flushed
// explicitly where progress has to show at once.
QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

// The matching stream over stderr for every message that ends the run. Bad arguments give exit
// code 2; failures of the store or of files give 1.
QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

} // namespace

// The numbers, plan size, date and connection string are checked before anything is written, so
// most argument errors end with code 2 and no store. The order is fixed: fill first, then the
// report tables and the extras, then the run area, and the broadcast list last.
int main(int argc, char *argv[])
{
    // QImage and fonts for the plan pictures; no window is shown.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption storeOpt("store", "Папка нового хранилища SQLite.", "folder");
    const QCommandLineOption pgOpt("pg", "Подключение к PostgreSQL (host=..;port=..;dbname=..;user=..).", "connection");
    const QCommandLineOption pointsOpt("points", "Число точек учета (5000).", "n", "5000");
    const QCommandLineOption daysOpt("days", "Число дней показаний (365).", "d", "365");
    const QCommandLineOption plansOpt("plans", "Число планов (3).", "p", "3");
    const QCommandLineOption planSizeOpt("plan-size", "Размер рисунков планов в пикселях (800x600).", "WxH", "800x600");
    const QCommandLineOption lastOpt("last-day", "Последний день показаний (сегодня).", "date");
    const QCommandLineOption reportsOpt("reports", "Заполнить и таблицы отчетов (группы, задания, состояния, балансы).");
    const QCommandLineOption simOpt("sim", "Сделать \"План 1\" районом сбора данных для имитатора; файлы сети, маршрута GPS и передач радиоридера в папку.", "folder");
    const QCommandLineOption extrasOpt("extras", "Заполнить и остальные таблицы (примечания, пеленги, ключи, описание системы): "
                                                 "хранилище для объединения.");
    polvane::ProcessCommandLine(parser, app, QStringLiteral("Генератор большого хранилища Polvane"),
                                {storeOpt, pgOpt, pointsOpt, daysOpt, plansOpt, planSizeOpt, lastOpt, reportsOpt, simOpt, extrasOpt});

    storegen::Options o;
    bool ok1 = false, ok2 = false, ok3 = false;
    o.points = parser.value(pointsOpt).toInt(&ok1);
    o.days = parser.value(daysOpt).toInt(&ok2);
    o.plans = parser.value(plansOpt).toInt(&ok3);
    // Plans may be 0, but points and days must be at least 1. A value that is not a number fails
    // toInt and is refused here as well.
    if (!ok1 || !ok2 || !ok3 || o.points < 1 || o.days < 1 || o.plans < 0) {
        err() << "Неверное число точек, дней или планов.\n";
        return 2;
    }
    {
        // Accepts one to six digits on each side of an x, X or ×, with spaces allowed around them,
        // for example " 1024 x 768 ". For a string that does not match, why keeps the format hint.
        const auto m = QRegularExpression(QStringLiteral("^\\s*(\\d{1,6})\\s*[xX×]\\s*(\\d{1,6})\\s*$"))
                           .match(parser.value(planSizeOpt));
        QString why = QStringLiteral("ожидается ШИРИНАxВЫСОТА");
        if (!m.hasMatch()
            || !polvane::plan::PictureSizeAllowed(QSize(m.captured(1).toInt(), m.captured(2).toInt()), &why)) {
            err() << "Неверный размер планов: " << parser.value(planSizeOpt) << " (" << why << ")\n";
            return 2;
        }
        o.planSize = QSize(m.captured(1).toInt(), m.captured(2).toInt());
    }
    // makeRunArea places its marks for an 800x600 picture, so any other size is refused before the
    // store is touched.
    if (parser.isSet(simOpt) && o.planSize != QSize(800, 600)) {
        err() << "Район сбора данных строится на плане 800x600.\n";
        return 2;
    }
    if (parser.isSet(lastOpt)) {
        // Only the ISO form yyyy-MM-dd is read. Any other string gives an invalid date and exit
        // code 2.
        o.lastDay = QDate::fromString(parser.value(lastOpt), Qt::ISODate);
        if (!o.lastDay.isValid()) {
            err() << "Неверная дата: " << parser.value(lastOpt) << '\n';
            return 2;
        }
    }

    QString error;
    std::unique_ptr<polvane::Store> store;
    if (parser.isSet(storeOpt)) {
        store = polvane::Store::createAt(parser.value(storeOpt), &error);
    } else if (parser.isSet(pgOpt)) {
        const QString conn = parser.value(pgOpt);
        // The database name must follow the start of the string, a ';' or whitespace, and may use
        // lowercase Latin letters, digits and '_'. For example, "host=db;dbname=demo_1" captures
        // demo_1, which is needed to create the database when opening fails.
        const auto m = QRegularExpression("(?:^|[;\\s])dbname=([a-z0-9_]+)").match(conn);
        if (!m.hasMatch()) {
            err() << "В строке подключения нужен dbname= (строчные латинские буквы, цифры, _).\n";
            return 2;
        }
        store = polvane::Store::openPostgres(conn, &error);
        // A failed first open leads to creating the database and opening it once more. If either
        // step fails, error holds the last message and the check below reports it.
        if (!store && polvane::storeschema::createPgDatabase(conn, m.captured(1), &error))
            store = polvane::Store::openPostgres(conn, &error);
        // An existing database is refused only when metering already has rows. An empty database,
        // or one without the table, gets the schema installed next.
        if (store && store->hasTable("metering") && store->scalar("SELECT COUNT(*) FROM metering").toLongLong() > 0) {
            err() << "База данных уже содержит показания: " << conn << '\n';
            return 1;
        }
        // If the schema cannot be installed, the store is dropped so that the shared check below
        // prints error and exits with 1.
        if (store && !polvane::storeschema::install(*store, &error))
            store.reset();
    } else {
        err() << "Укажите --store или --pg.\n";
        return 2;
    }
    if (!store) {
        err() << error << '\n';
        return 1;
    }

    out() << "Хранилище: " << store->location().display() << '\n'
          << "Точек: " << o.points << ", дней: " << o.days << ", планов: " << o.plans << " ("
          << o.planSize.width() << 'x' << o.planSize.height() << ")\n";
    out().flush();
    storegen::Totals totals;
    int lastPercent = -1;
    // Prints a line each time the percentage enters a new tens band. For example, day 37 of 365
    // gives 37*100/365 = 10 after 9, so "10%" is printed. lastPercent starts at -1, and -1 / 10 is
    // 0 in integer division, so the first line appears at 10%. The callback always returns true,
    // so fill is never stopped.
    const bool done = storegen::fill(*store, o, &totals, &error, [&lastPercent](int day, int days) {
        const int percent = day * 100 / days;
        if (percent / 10 != lastPercent / 10) {
            out() << "  показания: " << percent << "%\n";
            out().flush();
        }
        lastPercent = percent;
        return true;
    });
    // The report tables are filled only after fill has succeeded, and the extras only after them.
    // error holds the message of whichever step failed.
    if (!done || (parser.isSet(reportsOpt) && !storegen::fillReports(*store, o, &error))
        || (parser.isSet(extrasOpt) && !storegen::fillExtras(*store, &error))) {
        err() << "Ошибка: " << error << '\n';
        return 1;
    }
    if (parser.isSet(simOpt)) {
        // This check runs after the store has been filled, so a run with --plans 0 and --sim
        // leaves a filled store and exits with 2.
        if (o.plans < 1) {
            err() << "Для района сбора данных нужен хотя бы один план.\n";
            return 2;
        }
        if (!storegen::makeRunArea(*store, qMin(o.points, 320), parser.value(simOpt), &error)) {
            err() << "Ошибка: " << error << '\n';
            return 1;
        }
        out() << "Район сбора данных: План 1, файлы имитатора в " << parser.value(simOpt) << '\n';
    }
    // The writing time is taken as at least 1 ms so that the rows-per-second division never
    // divides by zero. For example, 1 825 000 readings in 12 500 ms print 12.5 s and 146000
    // rows/s.
    const double seconds = qMax<qint64>(totals.insertMs, 1) / 1000.0;
    out() << "Точек: " << totals.points << ", счетчиков: " << totals.meters << ", отметок: " << totals.marks
          << ", показаний: " << totals.readings << '\n'
          << "Запись показаний: " << QString::number(seconds, 'f', 1) << " с, "
          << QString::number(totals.readings / seconds, 'f', 0) << " строк/с\n"
          << "Построение индексов: " << QString::number(totals.indexMs / 1000.0, 'f', 1) << " с\n";
    // The broadcast list is written after makeRunArea has given the area's points their
    // broadcasting meter types.
    if (parser.isSet(simOpt)) {
        const QString path = QDir(parser.value(simOpt)).filePath(QStringLiteral("broadcasts.txt"));
        if (!storegen::writeReaderBroadcasts(*store, path, &error)) {
            err() << "Ошибка: " << error << '\n';
            return 1;
        }
        out() << "Передачи радиоридера: " << path << '\n';
    }
    return 0;
}
