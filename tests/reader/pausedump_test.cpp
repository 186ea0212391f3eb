/*
 * Checks that the pause dump keeps data intact. JoinFields and SplitFields must turn a list of
 * strings into one line and back unchanged, and WriteSet and ReadSet must restore every checked
 * part of a PauseSet from a directory. Cyrillic text mixed with the separator, backslashes and
 * line breaks exercises the escaping. Malformed lines and a missing dump file must be reported as
 * failures.
 */
#include "common/pausedump/pausedump.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace reader::pausedump;

TEST(PauseDump, FieldsRoundTrip)
{
    // The fields cover an empty string, the '|' separator, a trailing backslash, LF and CR inside
    // a field, an apostrophe, and text that already looks like an escape sequence, so every escape
    // must survive a round trip.
    const QStringList fields{"", "Ольховая 3|5", "C:\\путь\\", "строка 1\nстрока 2\r", "д'Аргунская", "\\|\\n"};
    const QString line = JoinFields(fields);
    // A joined line may hold no raw newline, so the dump can be read back line by line.
    EXPECT_FALSE(line.contains('\n'));
    QStringList back;
    ASSERT_TRUE(SplitFields(line, &back));
    EXPECT_EQ(back, fields);

    // These strings must make SplitFields fail; they include a lone trailing backslash and an
    // unknown escape. The failing string is printed with the assertion.
    for (const char *bad : {"a|b", "a\\", "a\\x|", "a|\\"})
        EXPECT_FALSE(SplitFields(QString::fromUtf8(bad), &back)) << bad;
}

TEST(PauseDump, SetRoundTripAndMissingFile)
{
    QTemporaryDir dir;
    PauseSet set;
    // The second state has bits above the low 16, and it is checked below to come back unchanged.
    set.marks = {{7, 0x80}, {9, 0xB0FFB4}};
    // The cells contain '|' and an apostrophe, so escaping is tested inside a whole set and not
    // only in JoinFields.
    set.done = {{{"Ольховая 3|5", "200001 Велт KA.2", "1", "10"}, 3, "200001", 0x4005, 3}};
    set.pending = {{{"ул. О'Нила 1", "200004 Велт KA.2", "1", "13"}, 4, "200004", 0x4005, 4}};
    set.results433.captions = {"Точка учета", "Счетчик", "1 т.тек."};
    set.results433.rows = {{"Ольховая 3|5", "200001 Велт KA.2", "1001,00"}};
    // The memo ends in a backslash, the case where an escape could swallow the separator.
    set.results433.memo = {"Ольховая 3|5 200001: Текущие\\"};
    set.results868.captions = {"Точка учета", "Счетчик"};
    set.readerCaptions = {"Точка учета", "Счетчик", "Дата|время"};
    set.readerRows = {{"a", "b", "01.01.2026 00:03:00"}};
    set.boxes433 = {1, 24};
    set.boxes868 = {2};
    QString error;
    // On failure the error text is printed so the broken part can be seen.
    ASSERT_TRUE(WriteSet(dir.path(), set, &error)) << error.toStdString();
    PauseSet back;
    ASSERT_TRUE(ReadSet(dir.path(), &back, &error)) << error.toStdString();
    EXPECT_EQ(back.marks.size(), 2);
    EXPECT_EQ(back.marks[1].point_id, 9);
    EXPECT_EQ(back.marks[1].state, 0xB0FFB4);
    ASSERT_EQ(back.done.size(), 1);
    EXPECT_EQ(back.done[0].cells, set.done[0].cells);
    EXPECT_EQ(back.done[0].possibility, 0x4005);
    EXPECT_EQ(back.pending[0].cells[0], "ул. О'Нила 1");
    EXPECT_EQ(back.results433.captions, set.results433.captions);
    EXPECT_EQ(back.results433.rows, set.results433.rows);
    EXPECT_EQ(back.results433.memo, set.results433.memo);
    EXPECT_EQ(back.readerCaptions, set.readerCaptions);
    EXPECT_EQ(back.readerRows, set.readerRows);
    EXPECT_EQ(back.boxes433, set.boxes433);
    EXPECT_EQ(back.boxes868, set.boxes868);

    // Removing one dump file must make ReadSet fail, and the message must name that file.
    ASSERT_TRUE(QFile::remove(dir.path() + "/Dump_6.dat"));
    EXPECT_FALSE(ReadSet(dir.path(), &back, &error));
    EXPECT_TRUE(error.contains("Dump_6.dat")) << error.toStdString();
}
