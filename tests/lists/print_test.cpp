/*
 * Checks the print table layout with a fake text measure, then prints grids to PDF and reads the
 * pages back with the poppler tools pdftotext and pdfinfo. The PDF tests skip when either tool is
 * missing. Text is taken one page at a time in layout mode, so each check sees only what that page
 * shows.
 */
#include "demo_list.h"

#include "common/lists/printlist.h"
#include "test_support.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace polvane;
using namespace polvane::test;

namespace {

// Returns the tool's standard output as UTF-8. A run that does not finish within sixty seconds
// yields an empty string.
QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString pdfPageText(const QString &pdf, int page)
{
    return run("pdftotext", {"-layout", "-f", QString::number(page), "-l", QString::number(page), pdf, "-"});
}

// Reads the count from the "Pages:" line. Output without that line, including the empty string of
// a failed run, gives 0, which fails the page assertion in the test.
int pdfPages(const QString &pdf)
{
    const QString info = run("pdfinfo", {pdf});
    for (const QString &line : info.split('\n'))
        if (line.startsWith("Pages:"))
            return line.mid(6).trimmed().toInt();
    return 0;
}

bool havePoppler()
{
    return !QStandardPaths::findExecutable("pdftotext").isEmpty()
           && !QStandardPaths::findExecutable("pdfinfo").isEmpty();
}

} // namespace

TEST(PrintLayout, WidthsFromTextsWidenedToFourFifths)
{
    ListGrid grid;
    grid.captions = QStringList{"ab", "abcd"};
    grid.rows = {{"abcdef", "a", "hidden cell that is wider than anything"}, {"", "abc"}};
    const auto tenPerChar = [](int, const QString &t) { return int(t.size()) * 10; };

    // Only the two captioned columns get widths, so the uncaptioned third cell is left out. Each
    // width is the longest text plus 16: six letters give 60+16=76, and the four-letter caption
    // gives 40+16=56. The table width adds one unit per column plus one more.
    PrintTableLayout layout = LayoutTable(grid, 1000, tenPerChar);
    EXPECT_EQ(layout.columnWidths, QVector<int>({76, 56}));
    EXPECT_EQ(layout.tableWidth, 1 + 77 + 57);
    EXPECT_FALSE(layout.landscape);

    // Each step scales both widths by about 1.2, dropping fractions, until the table reaches 800,
    // four fifths of the page.
    WidenToPage(layout, 1000);
    // 76,56 -> 91,67 -> 109,80 -> 130,96 -> 156,115 -> 187,138 -> 224,165 -> 268,198
    // -> 321,237 -> 385,284 (table 672) -> 462,340 (table 805 >= 800)
    EXPECT_EQ(layout.columnWidths, QVector<int>({462, 340}));
    EXPECT_EQ(layout.tableWidth, 805);

    // The 135-unit table does not fit a 100-unit page, so the layout asks for landscape.
    PrintTableLayout wide = LayoutTable(grid, 100, tenPerChar);
    EXPECT_TRUE(wide.landscape);
    WidenToPage(wide, 100); // already wider than four fifths: unchanged
    EXPECT_EQ(wide.columnWidths, QVector<int>({76, 56}));
}

TEST(PrintPdf, PagesRepeatTitleAndCaptionsButNotTheHeading)
{
    if (!havePoppler())
        GTEST_SKIP() << "pdftotext/pdfinfo not installed";
    // 150 rows force several pages. The date line and the two subtitle lines belong to the first
    // page only, while the title and captions repeat on every page.
    auto list = makeLongDemoList(150);
    const QString pdf = QDir(sandboxDir()).filePath("list.pdf");
    const QDateTime when(QDate(2026, 12, 13), QTime(1, 2, 3));
    QString error;
    ASSERT_TRUE(PrintGridToPdf(GridOf(*list), pdf, "Ведомость показаний", {"Участок: Лесная", "Оператор: Смирнов"},
                               when, &error))
        << error.toStdString();

    const int pages = pdfPages(pdf);
    ASSERT_GE(pages, 2);
    const QString first = pdfPageText(pdf, 1);
    EXPECT_TRUE(first.contains("13 декабря 2026 г. 01:02:03")) << first.toStdString();
    EXPECT_TRUE(first.contains("Участок: Лесная"));
    EXPECT_TRUE(first.contains("Ведомость показаний"));
    EXPECT_TRUE(first.contains("Адрес"));
    EXPECT_FALSE(first.contains("hidden"));

    // The trailing space on the second address keeps longer house numbers that merely start with 1
    // from being counted.
    int seen = first.count("Лесная 10-11") + first.count("Мира 1 ");
    for (int page = 2; page <= pages; ++page) {
        const QString text = pdfPageText(pdf, page);
        EXPECT_TRUE(text.contains("Ведомость показаний")) << page;
        EXPECT_TRUE(text.contains("Показание")) << page;
        EXPECT_FALSE(text.contains("2026 г.")) << page;
        EXPECT_FALSE(text.contains("Участок: Лесная")) << page;
        seen += text.count("Лесная 10-11") + text.count("Мира 1 ");
    }
    EXPECT_EQ(seen, 60); // every row printed once: 30 of each of those two addresses
}

TEST(PrintPdf, WideTableTurnsToLandscape)
{
    if (!havePoppler())
        GTEST_SKIP() << "pdftotext/pdfinfo not installed";
    // Eight long captions, with one row repeating them, make a table wider than a portrait page.
    ListGrid grid;
    for (int c = 0; c < 8; ++c)
        grid.captions << QStringLiteral("Колонка с длинным заголовком %1").arg(c);
    grid.rows << grid.captions;
    const QString pdf = QDir(sandboxDir()).filePath("wide.pdf");
    ASSERT_TRUE(PrintGridToPdf(grid, pdf, "Широкая", {}));
    const QString info = run("pdfinfo", {pdf});
    EXPECT_TRUE(info.contains("842 x 595")) << info.toStdString(); // A4 landscape, in points
    const QString text = pdfPageText(pdf, 1);
    EXPECT_TRUE(text.contains("заголовком 7")); // scaled to fit, not cut off
}
