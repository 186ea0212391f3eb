/*
 * Tests list export to spreadsheets. ExportGrid and ExportList split a grid into parts under a
 * caption row and hand them to ExportHooks. WriteXlsx writes a single SpreadsheetData to an .xlsx
 * file, which ReadXlsx and ZipEntry read back. Recorder supplies hooks that either keep each part
 * in memory or leave the writer to make real files, and it records split warnings, failures and
 * notes. Tests that write real files first call useExportFolder to point the shared ExportFolder
 * setting at a sandbox folder.
 */
#include "demo_list.h"
#include "xlsx_read.h"

#include "common/lists/exportlist.h"
#include "platform/settings.h"
#include "test_support.h"

#include <QDir>
#include <QRegularExpression>
#include <QDirIterator>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <gtest/gtest.h>

using namespace polvane;
using namespace polvane::test;

namespace {

// Records what the export reports through its hooks, so the tests can count warnings, failures and
// notes.
struct Recorder
{
    // Parts passed to the replaced write hook, in the order they came.
    QVector<SpreadsheetData> parts;
    int warnings = 0;
    // The file count given with each split warning.
    QVector<int> warnedFiles;
    QStringList failures;
    QStringList notes;

    // With write false, each part is kept and reported as written to part1, part2 and so on, so no
    // file is made. With write true, h.write is left as ExportHooks sets it, and real files
    // result.
    ExportHooks hooks(bool write = false)
    {
        ExportHooks h;
        if (!write)
            h.write = [this](const SpreadsheetData &d, int) {
                parts << d;
                SpreadsheetResult r;
                r.ok = true;
                r.path = QStringLiteral("part%1").arg(parts.size());
                return r;
            };
        h.warnSplit = [this](int files) {
            ++warnings;
            warnedFiles << files;
        };
        h.failed = [this](const QString &m) { failures << m; };
        h.inform = [this](const QString &m) { notes << m; };
        return h;
    }
};

// Points the shared ExportFolder setting at a sandbox subfolder. The folder itself is not created
// here.
QString useExportFolder(const QString &name)
{
    const QString folder = QDir(sandboxDir()).filePath(name);
    openSettings()->setValue(QStringLiteral("ExportFolder"), folder);
    return folder;
}

// Every file under folder, subfolders included, so a test can check that a failed write left
// nothing.
QStringList filesBelow(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

} // namespace

TEST(Export, SplitsIntoPartsOfAtMost65520Rows)
{
    struct Case { int rows; QVector<int> rowCounts; bool warned; };
    // Each part holds at most PartRows data rows plus its own caption row. PartRows + 1 data rows
    // therefore give parts of PartRows + 1 and 2 rows. A warning is expected only when there is
    // more than one part.
    const Case cases[] = {
        {0, {}, false}, // nothing to export: no file with the caption row alone
        {1, {2}, false},
        {PartRows, {PartRows + 1}, false},
        {PartRows + 1, {PartRows + 1, 2}, true},
        {2 * PartRows, {PartRows + 1, PartRows + 1}, true}, // no part with the caption row alone
        {2 * PartRows + 1, {PartRows + 1, PartRows + 1, 2}, true},
    };
    for (const auto &c : cases) {
        ListGrid grid;
        grid.captions = QStringList{"№", "Имя"};
        grid.kinds = {SortInteger, SortText};
        for (int r = 0; r < c.rows; ++r)
            grid.rows << QStringList{QString::number(r), "x", "hidden"};
        Recorder rec;
        const ExportReport report = ExportGrid(grid, "Список", {"строка"}, 1, rec.hooks());
        ASSERT_TRUE(report.ok());
        EXPECT_EQ(rec.warnings, c.warned ? 1 : 0) << c.rows;
        // Once per export, naming the number of files.
        if (c.warned)
            EXPECT_EQ(rec.warnedFiles, QVector<int>{int(c.rowCounts.size())}) << c.rows;
        EXPECT_EQ(report.nothing, c.rows == 0);
        // The writer here opens nothing, so where the parts went is said once;
        // an empty list is said instead.
        EXPECT_EQ(rec.notes, QStringList{c.rows == 0 ? NothingToExportText() : WrittenText(report.files)})
            << c.rows;
        ASSERT_EQ(rec.parts.size(), c.rowCounts.size()) << c.rows;
        // next is the number of rows taken by earlier parts. Data rows hold 0, 1, 2 and so on, so
        // a part's first data cell equals next, and its last equals the new next minus one.
        int next = 0;
        for (int p = 0; p < rec.parts.size(); ++p) {
            const SpreadsheetData &d = rec.parts[p];
            EXPECT_EQ(d.rowCount, c.rowCounts[p]);
            EXPECT_EQ(d.columnCount, 2);
            ASSERT_EQ(d.cells.size(), d.rowCount * 2);
            EXPECT_EQ(d.cells.mid(0, 2), grid.captions);
            if (d.rowCount > 1) {
                EXPECT_EQ(d.cells.at(2), QString::number(next));
                next += d.rowCount - 1;
                EXPECT_EQ(d.cells.at(d.cells.size() - 2), QString::number(next - 1));
            }
            // The integer column is marked numeric, and the text column is not.
            EXPECT_EQ(d.numericColumns, QVector<bool>({true, false}));
        }
        // Every row is exported exactly once, with none lost or repeated where parts meet.
        EXPECT_EQ(next, c.rows);
    }
}

TEST(Export, WritesAnXlsxThatReadsBackExactly)
{
    const QString folder = useExportFolder(QStringLiteral("exports"));
    auto list = makeDemoList();
    Recorder rec;
    const QString title = QStringLiteral("Показания / декабрь: \"итог\"");
    // A title containing /, : and quotes is written into the sheet unchanged.
    const ExportReport report = ExportList(*list, title, {"Участок: Лесная", "Всего: 5"}, 1, rec.hooks(true));
    ASSERT_TRUE(report.ok()) << report.error.toStdString();
    ASSERT_EQ(report.files.size(), 1);
    EXPECT_TRUE(rec.failures.isEmpty());
    const QString path = report.files.first();
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(folder).absolutePath()); // the title moves nothing
    EXPECT_TRUE(path.endsWith(".xlsx"));

    const XlsxSheet sheet = ReadXlsx(path);
    ASSERT_TRUE(sheet.ok()) << sheet.error.toStdString();
    EXPECT_EQ(sheet.text(0, 0), title);
    EXPECT_EQ(sheet.text(1, 0), QStringLiteral("Участок: Лесная"));
    EXPECT_EQ(sheet.text(2, 0), QStringLiteral("Всего: 5"));
    // The title and the two lines take rows 0 to 2, row 3 stays empty, and the captions are at row
    // 4.
    const int top = sheet.findRow(QStringLiteral("Адрес"));
    ASSERT_EQ(top, 4);
    EXPECT_EQ(sheet.columnCount, 6); // the hidden id cell stays out
    // The caption row plus the five demo rows.
    EXPECT_EQ(sheet.rowCount, top + 6);
    for (int c = 0; c < 6; ++c) {
        // Only the caption row is bold.
        EXPECT_TRUE(sheet.at(top, c).bold) << c;
        EXPECT_FALSE(sheet.at(top + 1, c).bold) << c;
    }
    const ListGrid grid = GridOf(*list);
    EXPECT_EQ(sheet.row(top), grid.captions);

    for (int r = 0; r < grid.rows.size(); ++r) {
        for (int c = 0; c < 6; ++c) {
            const QString cell = grid.rows[r][c];
            const XlsxCell got = sheet.at(top + 1 + r, c);
            // The date column holds serials when the text parses in either Russian format. A
            // numeric column holds numbers when the text parses with its comma read as a dot,
            // except texts starting with 00, such as 000123, which stay text. Everything else must
            // come back as the same text.
            const bool numericColumn = c == DemoReading || c == DemoCount;
            bool isNumber = false;
            QString(cell).replace(',', '.').toDouble(&isNumber);
            // Dates go in as date cells: days since 1899-12-30.
            QDateTime moment = QDateTime::fromString(cell, QStringLiteral("dd.MM.yyyy HH:mm:ss"));
            if (!moment.isValid())
                moment = QDateTime(QDate::fromString(cell, QStringLiteral("dd.MM.yyyy")), QTime(0, 0));
            if (c == 3 && moment.isValid()) {
                EXPECT_TRUE(got.number) << r << "," << c;
                // Whole days from 1899-12-30 plus the fraction of the day, so 10:00:00 adds 10/24,
                // about 0.4167.
                const double serial = QDate(1899, 12, 30).daysTo(moment.date())
                                      + moment.time().msecsSinceStartOfDay() / 86400000.0;
                EXPECT_NEAR(got.text.toDouble(), serial, 1e-9) << r << "," << c;
            } else if (numericColumn && isNumber && !cell.startsWith("00")) {
                EXPECT_TRUE(got.number) << r << "," << c;
                EXPECT_DOUBLE_EQ(got.text.toDouble(), QString(cell).replace(',', '.').toDouble());
            } else {
                // An empty cell may come back either way, but a non-empty one must be text.
                EXPECT_FALSE(got.number && !cell.isEmpty()) << r << "," << c;
                EXPECT_EQ(got.text, cell) << r << "," << c;
            }
        }
    }
}

TEST(Export, SplitWarningNamesTheFiles)
{
    // The warning text includes the file count.
    EXPECT_EQ(SplitWarningText(3), QStringLiteral("Сохранение более, чем в 1 файл. Число файлов: 3."));
    // One file whatever the size when the caller asks for it.
    ListGrid grid;
    grid.captions = QStringList{"№"};
    for (int r = 0; r < PartRows + 5; ++r)
        grid.rows << QStringList{QString::number(r)};
    Recorder rec;
    // With the file name Отчет and 0 as the second value, all PartRows + 5 data rows and the
    // caption go into one part, without a warning.
    const ExportReport report = ExportGrid(grid, QString(), {}, 1, rec.hooks(), {QStringLiteral("Отчет"), 0});
    EXPECT_TRUE(report.ok());
    ASSERT_EQ(rec.parts.size(), 1);
    EXPECT_EQ(rec.parts[0].rowCount, PartRows + 6);
    EXPECT_EQ(rec.parts[0].fileName, QStringLiteral("Отчет"));
    EXPECT_EQ(rec.warnings, 0);
}

// Date columns hold date cells (with their time when the text has one), in
// the suite's Russian formats; other texts of such a column stay texts.
TEST(Export, DateColumnsAreDateCells)
{
    const QString folder = useExportFolder(QStringLiteral("dates"));
    const QLocale before;
    // The Russian default locale is set only for the export and restored before any ASSERT could
    // leave the test early.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    ListGrid grid;
    grid.captions = QStringList{"Дата", "Текст"};
    grid.kinds = {SortDateTime, SortText};
    // dd.MM.yyyy gives a whole-day serial, and a time of 08:30 adds 8.5/24. The ISO date
    // 2026-12-02 gives the next day's serial. Text that is not a date, or an impossible date such
    // as 31 February, stays text.
    grid.rows = {{"01.12.2026", "01.12.2026"},
                 {"01.12.2026 08:30:00", "x"},
                 {"2026-12-02", "y"},
                 {"не дата", "z"},
                 {"31.02.2026", "w"}};
    Recorder rec;
    // Only the name prefix Даты is given, and the written file name starts with it and a space.
    const ExportReport report = ExportGrid(grid, QString(), {}, 1, rec.hooks(true), {QStringLiteral("Даты")});
    QLocale::setDefault(before);
    ASSERT_TRUE(report.ok()) << report.error.toStdString();
    ASSERT_EQ(report.files.size(), 1);
    EXPECT_TRUE(QFileInfo(report.files[0]).fileName().startsWith(QStringLiteral("Даты ")));
    EXPECT_EQ(QFileInfo(report.files[0]).absolutePath(), QDir(folder).absolutePath());
    const XlsxSheet sheet = ReadXlsx(report.files[0]);
    ASSERT_TRUE(sheet.ok()) << sheet.error.toStdString();
    // Spreadsheet days count from 1899-12-30.
    const double dec1 = QDate(1899, 12, 30).daysTo(QDate(2026, 12, 1));
    EXPECT_TRUE(sheet.at(1, 0).number);
    EXPECT_DOUBLE_EQ(sheet.text(1, 0).toDouble(), dec1);
    EXPECT_TRUE(sheet.at(2, 0).number);
    EXPECT_NEAR(sheet.text(2, 0).toDouble(), dec1 + 8.5 / 24, 1e-9);
    EXPECT_DOUBLE_EQ(sheet.text(3, 0).toDouble(), dec1 + 1);
    EXPECT_FALSE(sheet.at(4, 0).number);
    EXPECT_EQ(sheet.text(4, 0), QStringLiteral("не дата"));
    EXPECT_FALSE(sheet.at(5, 0).number);
    EXPECT_FALSE(sheet.at(1, 1).number); // a text column keeps its date text
    EXPECT_EQ(sheet.text(1, 1), QStringLiteral("01.12.2026"));
}

TEST(Export, UnwritableFolderGivesAMessageAndNoFile)
{
    // A plain file named blocker makes the folder blocker/exports impossible to create.
    const QString blocker = QDir(sandboxDir()).filePath(QStringLiteral("blocker"));
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    useExportFolder(QStringLiteral("blocker/exports"));

    auto list = makeDemoList();
    Recorder rec;
    const ExportReport report = ExportList(*list, "Список", {}, 1, rec.hooks(true));
    EXPECT_FALSE(report.ok());
    EXPECT_TRUE(report.files.isEmpty());
    ASSERT_EQ(rec.failures.size(), 1);
    // The single failure message names the path that could not be used.
    EXPECT_TRUE(rec.failures.first().contains("blocker")) << rec.failures.first().toStdString();
}

TEST(Export, OverlongCellIsCutNotFatal)
{
    const QString folder = useExportFolder(QStringLiteral("long"));
    SpreadsheetData data;
    data.columnCount = 1;
    data.rowCount = 2;
    // 40000 copies of one Cyrillic letter, more than the 32767 characters an xlsx cell can hold.
    // The writer cuts the text to that limit and still succeeds.
    data.cells = QStringList{"Текст", QString(40000, QChar(0x0416))};
    const SpreadsheetResult r = WriteXlsx(QDir(folder).filePath("long.xlsx"), data);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(ReadXlsx(r.path).text(1, 0), QString(32767, QChar(0x0416)));
}

TEST(Export, WriterLeavesNoPartialFileOnBadInput)
{
    const QString folder = useExportFolder(QStringLiteral("bad"));
    QDir().mkpath(folder);
    SpreadsheetData data;
    data.columnCount = 3;
    data.rowCount = 2;
    // Three columns by two rows need six cells, but only four are given. The write must fail, and
    // no file may remain in the folder.
    data.cells = QStringList{"a", "b", "c", "1"}; // one row short
    const SpreadsheetResult r = WriteXlsx(QDir(folder).filePath("x.xlsx"), data);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_TRUE(filesBelow(folder).isEmpty());
}

// Rows fetched from a source block by block while the writer writes give
// the same sheet as the same rows in cells, the last short block included; a
// source that gives too few cells fails the file and leaves nothing.
TEST(Export, RowsFromASourceWriteLikeCells)
{
    const QString folder = useExportFolder(QStringLiteral("source"));
    QStringList rows; // 700 rows of two cells: several blocks, the last one short
    for (int r = 0; r < 700; ++r)
        rows << QStringLiteral("Лесная %1").arg(r) << QString::number(r * 3) + ",5";
    SpreadsheetData cells;
    cells.columnCount = 2;
    cells.rowCount = 701;
    cells.numericColumns = {false, true};
    cells.cells = QStringList{"Адрес", "Показание"} + rows;
    // source keeps only the caption row in cells and gets its data rows from the callback. The
    // callback checks that rows are asked for in consecutive ranges from data row 0, where start
    // counts data rows, not cells.
    SpreadsheetData source = cells;
    source.cells = cells.cells.mid(0, 2);
    int fetched = 0;
    source.rows = [&](int start, int count, QStringList *out) {
        EXPECT_EQ(start, fetched);
        fetched += count;
        *out << rows.mid(start * 2, count * 2);
    };
    const SpreadsheetResult a = WriteXlsx(QDir(folder).filePath("cells.xlsx"), cells);
    const SpreadsheetResult b = WriteXlsx(QDir(folder).filePath("source.xlsx"), source);
    ASSERT_TRUE(a.ok && b.ok) << a.error.toStdString() << b.error.toStdString();
    EXPECT_EQ(fetched, 700);
    // The worksheet XML of both files must match byte for byte.
    EXPECT_EQ(ZipEntry(a.path, "xl/worksheets/sheet1.xml"), ZipEntry(b.path, "xl/worksheets/sheet1.xml"));
    const XlsxSheet sheet = ReadXlsx(b.path);
    ASSERT_EQ(sheet.rowCount, 701);
    EXPECT_EQ(sheet.text(700, 0), QStringLiteral("Лесная 699"));
    EXPECT_TRUE(sheet.at(700, 1).number);

    // This source gives one cell too few for every block whose start lies past data row 300.
    source.rows = [&](int start, int count, QStringList *out) {
        *out << rows.mid(start * 2, count * 2 - (start > 300 ? 1 : 0));
    };
    const SpreadsheetResult c = WriteXlsx(QDir(folder).filePath("short.xlsx"), source);
    EXPECT_FALSE(c.ok);
    EXPECT_FALSE(c.error.isEmpty());
    // Neither the target file nor a file with .part appended may be left after the failure.
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath("short.xlsx")));
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath("short.xlsx.part")));
}

// Cell texts go through one reused UTF-8 buffer: a short text after a long
// one, texts outside the basic plane, XML characters and repeated texts must
// all come back as they were.
TEST(Export, CellTextsOfMixedLengthsReadBackExactly)
{
    const QString folder = useExportFolder(QStringLiteral("mixed"));
    // Nine texts are cycled over 40 rows of three cells, with (r*3 + c) mod 9 choosing each one.
    // The long text is therefore followed by short and empty ones in the same buffer, and repeated
    // texts recur.
    const QStringList texts = {
        QString(5000, QChar(0x0416)), QStringLiteral("a"), QString(),
        QStringLiteral("Щит №7 \U0001D11E"), QStringLiteral("<b>&amp;\"'</b>"), QStringLiteral("  отступ  "),
        QStringLiteral("007"), QStringLiteral("Лесная 12-4"), QStringLiteral("Лесная 12-4"),
    };
    SpreadsheetData data;
    data.columnCount = 3;
    data.cells = QStringList{"Адрес", "Абонент", "Номер"};
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 3; ++c)
            data.cells << texts.at((r * 3 + c) % texts.size());
    data.rowCount = data.cells.size() / 3;
    // No column is numeric, so 007 must come back as text with its zeros.
    data.numericColumns = {false, false, false};
    const SpreadsheetResult r = WriteXlsx(QDir(folder).filePath("mixed.xlsx"), data);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    const XlsxSheet sheet = ReadXlsx(r.path);
    ASSERT_TRUE(sheet.ok()) << sheet.error.toStdString();
    for (int row = 0; row < data.rowCount; ++row)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(sheet.text(row, c), data.cells.at(row * 3 + c)) << row << "," << c;
}

// Column widths follow the longest text of each column, the last row's
// included (they are set after the rows are written).
TEST(Export, ColumnWidthsFollowTheLongestText)
{
    const QString folder = useExportFolder(QStringLiteral("widths"));
    SpreadsheetData data;
    data.columnCount = 2;
    data.cells = QStringList{"Адрес", "Номер"};
    for (int r = 0; r < 50; ++r)
        data.cells << QStringLiteral("Лесная %1").arg(r) << QString::number(r);
    data.cells << QString(40, QChar(0x0416)) << "7";
    data.rowCount = data.cells.size() / 2;
    const SpreadsheetResult r = WriteXlsx(QDir(folder).filePath("widths.xlsx"), data);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    const QString xml = QString::fromUtf8(ZipEntry(r.path, "xl/worksheets/sheet1.xml"));
    QList<double> widths;
    // Captures the width attribute of each col element in the sheet XML.
    static const QRegularExpression col(R"re(<col min="(\d+)" max="\d+" width="([0-9.]+)")re");
    for (auto it = col.globalMatch(xml); it.hasNext();)
        widths << it.next().captured(2).toDouble();
    ASSERT_EQ(widths.size(), 2) << xml.left(400).toStdString();
    // The 40-letter text in the last row widens column 0 past 40. Column 1 holds at most two
    // digits plus its short caption.
    EXPECT_GT(widths[0], 40.0);
    EXPECT_LT(widths[1], 10.0);
}

// A sheet with a column count but no table rows is still written, whether it has a title, only
// lines, or nothing. Read back, it has exactly the title and the lines, one per row in column 0.
TEST(Export, SheetsWithoutTableRowsAreWritten)
{
    const QString folder = useExportFolder(QStringLiteral("bare"));
    struct Case
    {
        const char *name;
        QString title;
        QStringList lines;
    };
    const Case cases[] = {
        {"nothing", QString(), {}},
        {"title", QStringLiteral("Ведомость"), {}},
        {"lines", QString(), {QStringLiteral("Участок: все")}},
    };
    for (const Case &c : cases) {
        SpreadsheetData data;
        data.columnCount = 2;
        data.title = c.title;
        data.lines = c.lines;
        const SpreadsheetResult r = WriteXlsx(QDir(folder).filePath(QString::fromLatin1(c.name) + ".xlsx"), data);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error.toStdString();
        const XlsxSheet sheet = ReadXlsx(r.path);
        ASSERT_TRUE(sheet.ok()) << c.name << ": " << sheet.error.toStdString();
        const QStringList expected = c.title.isEmpty() ? c.lines : QStringList{c.title} + c.lines;
        EXPECT_EQ(sheet.rowCount, expected.size()) << c.name;
        for (int row = 0; row < expected.size(); ++row)
            EXPECT_EQ(sheet.text(row, 0), expected.at(row)) << c.name;
    }
}
