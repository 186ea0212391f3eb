/*
 * Runs the registrar's exchange jobs against every store engine: configuration export and import,
 * the four kinds of data export, and data import, each driven through a DirectJobControl. SetUp
 * fills the store. The helper methods write documents into a per-test temporary folder and read
 * them back, so the round-trip tests export, clear the tables and import again. Written documents
 * are compared with golden files and checked for owner-only permissions. The failure cases (a
 * blocked side file, a stop request, broken or foreign input) must leave files and tables as they
 * were.
 */
#include "exchange_fixture.h"

#include "common/store/store.h"
#include "platform/folders.h"
#include "registrar/exchange/exportjobs.h"
#include "registrar/exchange/importdata.h"
#include "registrar/exchange/importprell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace registrar::exchange;

namespace registrar::test {

namespace {

// Every export is given this fixed time stamp, so documents written on different runs can match
// the golden files byte for byte.
const QDateTime Moment(QDate(2024, 5, 6), QTime(7, 8, 9));

// Compares a written document with its golden file; POLVANE_UPDATE_GOLDEN
// writes the golden file instead (to be read by eye before it is kept).
void ExpectGolden(const QString &path, const QString &golden)
{
    const QByteArray written = ReadFile(path);
    if (qEnvironmentVariableIsSet("POLVANE_UPDATE_GOLDEN")) {
        // The golden file is written into the source tree named by POLVANE_SOURCE_DIR, not the
        // build folder. The function then returns without comparing, so in update mode every
        // golden check passes.
        WriteFile(qEnvironmentVariable("POLVANE_SOURCE_DIR") + QStringLiteral("/tests/registrar/golden/") + golden,
                  written);
        return;
    }
    EXPECT_EQ(written.toStdString(), Golden(golden).toStdString()) << golden.toStdString();
}

// Fails when the file is missing, or when group or others have a read or write bit; execute bits
// and the owner's own bits are not checked.
void ExpectOwnerOnly(const QString &path)
{
    const auto p = QFileInfo(path).permissions();
    EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_EQ(p & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
              QFileDevice::Permissions()) << path.toStdString();
}

class ExchangeJobsTest : public ExchangeStoreTest
{
protected:
    void SetUp() override
    {
        ExchangeStoreTest::SetUp();
        // When the base fixture gives no store, filling is skipped so that SetUp never
        // dereferences a null db.
        if (!db)
            return;
        fillStore();
    }

    // Exports into config.xml in the test folder and expects success with no warnings. Side files
    // (notes and plan images) land beside the document, and a repeated call overwrites the same
    // path.
    QString exportConfig(const ExportFilter &filter = {})
    {
        const QString path = dir.filePath(QStringLiteral("config.xml"));
        DirectJobControl control;
        QStringList warnings;
        QString error;
        EXPECT_TRUE(ExportConfiguration(*db, {path, filter, Moment}, control, &warnings, &error)) << error.toStdString();
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
        return path;
    }
    // The period is always March 2024 with an empty extra filter. The path is returned even when
    // the export fails, so the caller's later read shows the problem.
    QString exportData(DataKind kind, const QString &name)
    {
        const QString path = dir.filePath(name);
        DirectJobControl control;
        QString error;
        EXPECT_TRUE(ExportData(*db, {path, kind, {}, QDate(2024, 3, 1), QDate(2024, 3, 31), Moment}, control, &error))
            << error.toStdString();
        return path;
    }
    // The test fails whenever success differs from expectOk. The reason is copied out only when a
    // pointer is given, so callers can match the error text.
    DataImportResult importData(const QByteArray &bytes, bool expectOk = true, QString *error = nullptr)
    {
        DirectJobControl control;
        DataImportResult result;
        QString why;
        EXPECT_EQ(ImportDataDocument(*db, bytes, control, &result, &why), expectOk) << why.toStdString();
        if (error)
            *error = why;
        return result;
    }
    // A parse failure returns false before the store is touched. Otherwise every row of the
    // document is selected (indices 0 to n-1), and a local DirectJobControl is used when none is
    // passed in.
    bool importConfig(const QString &path, QStringList *warnings, QString *error, bool rfplc = false,
                      DirectJobControl *control = nullptr)
    {
        ConfigDocument doc;
        if (!ReadConfiguration(ReadFile(path), false, &doc, error))
            return false;
        QVector<int> rows;
        for (int i = 0; i < doc.rows.size(); ++i)
            rows << i;
        DirectJobControl direct;
        // Side-file names in the document are resolved against the document's own folder.
        // ConfigurationImportCases relies on this when it refuses paths that lead outside that
        // folder.
        return ImportConfiguration(*db, doc, rows, {QFileInfo(path).absolutePath(), rfplc}, control ? *control : direct,
                                   warnings, error);
    }

    // Each test gets a fresh folder, which is removed with the fixture.
    QTemporaryDir dir;
};

TEST_P(ExchangeJobsTest, ConfigurationExport)
{
    // A plan file already in the folder is kept as it is.
    WriteFile(dir.filePath(QStringLiteral("Восток.jpg")), "old");
    ExportFilter filter;
    // With addCity set, the given city name is written into the document, as the golden file
    // shows.
    filter.addCity = true;
    filter.city = QStringLiteral("Город");
    const QString path = exportConfig(filter);
    ExpectGolden(path, QStringLiteral("prell01.xml"));
    ExpectOwnerOnly(path);
    ExpectOwnerOnly(dir.filePath(QStringLiteral("1.txt")));
    ExpectOwnerOnly(dir.filePath(QStringLiteral("a_b.jpg")));
    EXPECT_EQ(ReadFile(dir.filePath(QStringLiteral("Восток.jpg"))), QByteArray("old"));
    EXPECT_TRUE(ReadFile(dir.filePath(QStringLiteral("a_b.jpg"))).startsWith("\xFF\xD8")); // PNG re-encoded
    // The note is written as UTF-8 and its line break is kept.
    EXPECT_EQ(QString::fromUtf8(ReadFile(dir.filePath(QStringLiteral("1.txt")))), QStringLiteral("Описание\nвторая строка"));

    // One street and house: the filter values are bound, quotes and all.
    filter = {};
    // The street holds a single quote, a double quote, an ampersand and a less-than sign, which
    // both XML escaping and SQL binding must carry through unchanged.
    filter.street = QStringLiteral("Ул. 'Кв\"&<☺");
    const QString one = exportConfig(filter);
    const QByteArray text = ReadFile(one);
    // Only the point on that street is exported: its counter 44 appears and counter 000042, which
    // belongs to another point, does not.
    EXPECT_TRUE(text.contains("number=\"44\""));
    EXPECT_FALSE(text.contains("number=\"000042\""));
}

// A side file that cannot be put in place (a folder holds its name) fails
// the export as a whole: the document and every other file are as before,
// whichever of the files comes later than the others.
TEST_P(ExchangeJobsTest, ConfigurationExportAllOrNothing)
{
    // A second note makes the export write two text files, 1.txt and 2.txt; the loop blocks each
    // of them in turn, so the failure is seen whichever file is written later.
    exec("INSERT INTO additional_account(account_id,additional) VALUES(2,'Второе')");
    const QString path = exportConfig();
    const QStringList texts{QStringLiteral("1.txt"), QStringLiteral("2.txt")};
    for (const QString &blocked : texts) {
        SCOPED_TRACE(blocked.toStdString());
        // Each round starts from a document with known content, so the check after the failed
        // export can prove it was not replaced.
        WriteFile(path, "earlier document");
        for (const QString &t : texts) {
            // Both calls are needed because the previous round may have left either a file or a
            // folder under this name.
            QFile::remove(dir.filePath(t));
            QDir(dir.path()).rmdir(t);
            if (t == blocked)
                ASSERT_TRUE(QDir(dir.path()).mkdir(t));
            else
                WriteFile(dir.filePath(t), "earlier " + t.toUtf8());
        }
        // The listing is taken after setup; comparing it after the failure shows that no temporary
        // or renamed file was left behind.
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        DirectJobControl control;
        QStringList warnings;
        QString error;
        EXPECT_FALSE(ExportConfiguration(*db, {path, {}, Moment}, control, &warnings, &error));
        EXPECT_TRUE(error.contains(blocked)) << error.toStdString();
        EXPECT_EQ(ReadFile(path), QByteArray("earlier document"));
        for (const QString &t : texts) {
            if (t != blocked) {
                EXPECT_EQ(ReadFile(dir.filePath(t)), "earlier " + t.toUtf8()) << t.toStdString();
            }
        }
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    }
}

TEST_P(ExchangeJobsTest, DataExports)
{
    // Each data kind has its own golden document; all four use the same March period and time
    // stamp.
    ExpectGolden(exportData(DataKind::Tariff, QStringLiteral("p2.xml")), QStringLiteral("prell02.xml"));
    ExpectGolden(exportData(DataKind::Service, QStringLiteral("p3.xml")), QStringLiteral("prell03.xml"));
    ExpectGolden(exportData(DataKind::NonTariff, QStringLiteral("p4.xml")), QStringLiteral("prell04.xml"));
    ExpectGolden(exportData(DataKind::Influence, QStringLiteral("p5.xml")), QStringLiteral("prell05.xml"));
    ExpectOwnerOnly(dir.filePath(QStringLiteral("p2.xml")));
    // No instance identifier: no attribute.
    exec("DELETE FROM system_info");
    EXPECT_FALSE(ReadFile(exportData(DataKind::Tariff, QStringLiteral("p2b.xml"))).contains("instance_id"));
}

TEST_P(ExchangeJobsTest, StoppedExportLeavesNoFile)
{
    const QString path = dir.filePath(QStringLiteral("stopped.xml"));
    // The callback returns true once at least one step is done, which stops the export after its
    // first step.
    DirectJobControl control([](int done, int) { return done >= 1; });
    QString error;
    EXPECT_FALSE(ExportData(*db, {path, DataKind::Tariff, {}, QDate(2024, 3, 1), QDate(2024, 3, 31), Moment}, control,
                            &error));
    EXPECT_FALSE(QFileInfo::exists(path));
    // Listing every file, not just the target, catches a temporary file left under another name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

TEST_P(ExchangeJobsTest, ConfigurationRoundTrip)
{
    // The snapshot is taken before export, so the comparison after import covers everything the
    // document carries.
    QStringList before = configuration();
    // The plan's name becomes one file-name component on the way.
    before.replaceInStrings(QStringLiteral("a/b|"), QStringLiteral("a_b|"));
    const QString path = exportConfig();
    // The tables are emptied so that the import, not the leftover data, has to rebuild the
    // configuration.
    clearConfiguration();
    QStringList warnings;
    QString error;
    ASSERT_TRUE(importConfig(path, &warnings, &error)) << error.toStdString();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    EXPECT_EQ(configuration(), before);
    // Twice: nothing new.
    ASSERT_TRUE(importConfig(path, &warnings, &error)) << error.toStdString();
    EXPECT_EQ(configuration(), before);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM account_electro").toInt(), 4);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM map").toInt(), 2);
}

TEST_P(ExchangeJobsTest, DataRoundTrip)
{
    const QByteArray p2 = ReadFile(exportData(DataKind::Tariff, QStringLiteral("p2.xml")));
    const QByteArray p3 = ReadFile(exportData(DataKind::Service, QStringLiteral("p3.xml")));
    const QByteArray p4 = ReadFile(exportData(DataKind::NonTariff, QStringLiteral("p4.xml")));
    // The exports cover March only. Readings after March would be lost by the round trip, so they
    // are removed before the snapshot is taken.
    exec("DELETE FROM metering WHERE date_m > '2024-03-31'");
    const QStringList before = readings();
    clearReadings();
    EXPECT_EQ(importData(p2).written, 5); // four readings and a replacement
    EXPECT_EQ(importData(p3).written, 2);
    EXPECT_EQ(importData(p4).written, 1);
    EXPECT_EQ(readings(), before);
    // Importing each document again writes nothing, because every reading it carries is already
    // stored.
    for (const QByteArray &doc : {p2, p3, p4}) {
        const auto again = importData(doc);
        EXPECT_EQ(again.written, 0);
    }
    EXPECT_EQ(readings(), before);
}

TEST_P(ExchangeJobsTest, DataImportCases)
{
    // The declared encoding is windows-1251, and the byte strings in the account element are in
    // that encoding.
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n";
    const QByteArray account = "<account street=\"\xCB\xE5\xF1\xED\xE0\xFF\" house=\"5\" flat=\"1\">"
                               "<counter number=\"000042\" typeid=\"9001\" typename=\"T\">";
    // Wraps the given measure elements in a Prell02 document with one account and one counter.
    const auto p2 = [&](const QByteArray &measures) {
        return head + "<message class=\"Prell02\">" + account + measures + "</counter></account></message>";
    };
    // Each case holds a document, the number of values it should write, and the protocol lines
    // expected before the closing line. The first case shows that spaces around "=" and a comma
    // decimal separator are accepted.
    const struct
    {
        QByteArray doc;
        int written;
        QStringList protocol;
    } cases[] = {
        {p2("<measure datetime=\"01.02.24 00:00:00\" tariff = \"1\" value=\"1,5\"/>"), 1, {}},
        {p2("<measure datetime=\"31.02.24 00:00:00\" tariff=\"1\" value=\"1\"/>"), 0, {"Неверное время 31.02.24 00:00:00"}},
        {p2("<measure datetime=\"01.02.24 00:00:00\" tariff=\"0\" value=\"1\"/>"), 0, {"Неверный тариф 0"}},
        {p2("<measure datetime=\"01.02.24 00:00:00\" tariff=\"9\" value=\"1\"/>"), 0, {"Неверный тариф 9"}},
        {p2("<measure datetime=\"01.02.24 00:00:00\" tariff=\"1\" value=\"abc\"/>"), 0, {"Неверные показания abc"}},
        {p2("<measure datetime=\"01.02.24 00:00:00\" tariff=\"1\" value=\"-1\"/>"), 0, {"Неверные показания -1"}},
        {head + "<message class=\"Prell02\"><account street=\"\xCD\xE5\xF2\" house=\"\" flat=\"\"/></message>", 0,
         {"Точка учета Нет   не найдена."}},
        {head + "<message class=\"Prell02\"><account street=\"\xCB\xE5\xF1\xED\xE0\xFF\" house=\"7\" flat=\"\">"
                "<counter number=\"1\" typeid=\"9001\" typename=\"X\"/></account></message>",
         0, {"Счетчик 1 Xне найден."}},
        // An address with empty house and flat matches a point whose flat is NULL.
        {head + "<message class=\"Prell02\"><account street=\"\xCB\xE5\xF1\xED\xE0\xFF\" house=\"7\" flat=\"\">"
                "<counter number=\"45\" typeid=\"9001\"><measure datetime=\"01.02.24 00:00:00\" tariff=\"1\" "
                "value=\"2\"/></counter></account></message>",
         1, {}},
        {head + "<message class=\"Prell01\"/>", 0, {"Неверный тип документа"}},
        // Older documents wrote "&" bare.
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<message class=\"Prell02\"><account street=\"Ул. 'Кв&quot;&&lt;☺\" house=\"3\" flat=\"\">"
                "<counter number=\"44\" typeid=\"9001\"><measure datetime=\"01.02.24 00:00:00\" tariff=\"1\" "
                "value=\"2\"/></counter></account></message>",
         1, {}},
        // States and bare statuses are not service data.
        {head + "<message class=\"Prell03\"><counter number=\"123400\" typeid=\"9002\">"
                "<servicedata datetime=\"01.02.24 00:00:00\" status=\"1\" delta=\"3\" />"
                "<servicedata datetime=\"01.02.24 00:00:01\" status=\"1\" />"
                "<servicedata datetime=\"01.02.24 00:00:02\" works=\"0\" correction=\"0\" err=\"x\" />"
                "</counter></message>",
         1, {"Пропущено записей состояния счетчиков: 2"}},
        {head + "<message class=\"Prell04\">" + account
             + "<measure datetime=\"01.02.24 00:00:00\" type=\"-1\" phase=\"1\" value=\"1\"/>"
               "<measure datetime=\"01.02.24 00:00:00\" type=\"1\" phase=\"x\" value=\"1\"/>"
               "<measure datetime=\"01.02.24 00:00:00\" type=\"1\" phase=\"1\" value=\"2,5\"/>"
               "</counter></account></message>",
         1, {"Неверный тип измерений -1", "Неверная фаза x"}},
    };
    // Every protocol ends with the completion line, even when nothing was written or every record
    // was refused.
    for (const auto &c : cases) {
        const auto result = importData(c.doc);
        EXPECT_EQ(result.written, c.written) << c.doc.constData();
        QStringList expected = c.protocol;
        expected << QStringLiteral("Импорт завершен.");
        EXPECT_EQ(result.protocol, expected) << c.doc.constData();
    }
    // The ampersand case wrote into the right point.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM metering WHERE account_id = 2 AND date_m = '2024-02-01'").toInt(), 1);
    // Checks the service row that the Prell03 case left for that date.
    EXPECT_TRUE(db->scalar("SELECT works FROM additional_info WHERE unit_id = 12 AND date_m = '2024-02-01'").isNull());
    // (a works of 0 is stored empty)
    EXPECT_EQ(db->scalar("SELECT correction FROM additional_info WHERE unit_id = 12 AND date_m = '2024-02-01'").toInt(), 0);
}

TEST_P(ExchangeJobsTest, BrokenDataDocumentsChangeNothing)
{
    const QStringList before = readings();
    // A valid UTF-8 start with no XML declaration; each case breaks the document at a later point,
    // so earlier valid measures must not be kept either.
    const QByteArray good = "<message class=\"Prell02\"><account street=\"\xD0\x9B\xD0\xB5\xD1\x81\xD0\xBD\xD0\xB0\xD1\x8F\" "
                            "house=\"5\" flat=\"1\"><counter number=\"42\" typeid=\"9001\">"
                            "<measure datetime=\"01.01.24 00:00:00\" tariff=\"1\" value=\"1\"/>\n";
    const struct
    {
        QByteArray doc;
        const char *fault;
    } cases[] = {
        {good + "<measure>\n</counter>", "строка 3"},
        {good + "<measure datetime=\"01.01.24 00:00:01\" tariff=\"1\" value=\"1\"/></counter>"
                "<counter number=\"4x\" typeid=\"9001\"/></account></message>",
         "number \"4x\""},
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE message [<!ENTITY e \"x\">]>\n" + good + "</counter></account></message>",
         "DTD"},
        {"", "Xml"},
    };
    for (const auto &c : cases) {
        QString error;
        importData(c.doc, false, &error);
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.fault))) << error.toStdString();
        // After every failed case the readings are compared again, so one case cannot mask
        // another.
        EXPECT_EQ(readings(), before);
    }
    // Stopped half-way: nothing stays, the line is named.
    const QByteArray p2 = ReadFile(exportData(DataKind::Service, QStringLiteral("p3.xml")));
    clearReadings();
    // The stop is requested after the first step, so at least one row would already be written if
    // nothing were rolled back.
    DirectJobControl control([](int done, int) { return done >= 1; });
    DataImportResult result;
    QString error;
    EXPECT_FALSE(ImportDataDocument(*db, p2, control, &result, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("строка"))) << error.toStdString();
    // An empty additional_info proves that the rows written before the stop were undone.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM additional_info").toInt(), 0);
}

TEST_P(ExchangeJobsTest, ConfigurationImportCases)
{
    clearConfiguration();
    // x.txt lies outside the document's folder, and link.txt inside it is a symbolic link to that
    // file. Both must be refused, giving three warnings: the note with "..", the plan with a
    // backslash path, and the link.
    QDir(dir.path()).mkdir(QStringLiteral("doc"));
    const QString folder = dir.filePath(QStringLiteral("doc"));
    WriteFile(dir.filePath(QStringLiteral("x.txt")), "secret");
    QFile::link(dir.filePath(QStringLiteral("x.txt")), folder + QStringLiteral("/link.txt"));
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<message class=\"Prell01\">\n"
                            "<trans_station name=\"T\">\n";
    const QByteArray doc = head
        + "<account street=\"S\" house=\"1\" flat=\"\" note=\"../x.txt\" id=\"7\">\n"
          "<counter number=\"123400\" typename=\"A\" typeid=\"9001\" possibility=\"0\"/>\n"
          "<counter number=\"123400\" typename=\"B\" typeid=\"9002\" possibility=\"0\"/>\n"
          "<counter number=\"555\" typename=\"B\" typeid=\"9002\" possibility=\"32768\"/>\n"
          "<point filename=\"..\\x.txt\" x=\"1\" y=\"2\" x_coord=\"\" y_coord=\"\"/>\n"
          "</account>\n"
          "<account street=\"S\" house=\"2\" flat=\"\" note=\"link.txt\">\n"
          "<counter number=\"556\" typename=\"B\" typeid=\"9002\" possibility=\"1\" plc_group=\"3\" plc_address=\"4\">"
          "<crypto level_access=\"1\" mode=\"2\" e-key=\"k1\" a-key=\"k2\"/></counter>\n"
          "</account>\n</trans_station>\n</message>\n";
    WriteFile(folder + QStringLiteral("/c.xml"), doc);
    QStringList warnings;
    QString error;
    // The RFPLC flag is on, so counters get plm_net addresses.
    ASSERT_TRUE(importConfig(folder + QStringLiteral("/c.xml"), &warnings, &error, true)) << error.toStdString();
    // The second counter of the same number is left out; the RFPLC address
    // comes from the number unless bit 15 says otherwise.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM unit").toInt(), 3);
    // The check combines group and address as l_group * 1000 + l_address. Counter 123400 has no
    // address attributes and yields 34100, while counter 556 with plc_group 3 and plc_address 4
    // yields 3 * 1000 + 4 = 3004.
    EXPECT_EQ(db->scalar("SELECT l_group * 1000 + l_address FROM plm_net,unit WHERE unit.unit_id = plm_net.unit_id "
                         "AND unit.number_ = 123400").toInt(),
              34100);
    // Counter 555 has possibility 32768 and gets no plm_net row at all.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM plm_net,unit WHERE unit.unit_id = plm_net.unit_id "
                         "AND unit.number_ = 555").toInt(),
              0);
    EXPECT_EQ(db->scalar("SELECT l_group * 1000 + l_address FROM plm_net,unit WHERE unit.unit_id = plm_net.unit_id "
                         "AND unit.number_ = 556").toInt(),
              3004);
    EXPECT_EQ(db->scalar("SELECT e_key FROM crypto").toString(), QStringLiteral("k1"));
    // Files outside the document's folder are not read, each named once.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM additional_account").toInt(), 0);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM map").toInt(), 0);
    EXPECT_EQ(warnings.size(), 3) << warnings.join('\n').toStdString();
    // The account's id attribute is stored as account_xml.
    EXPECT_EQ(db->scalar("SELECT account_xml FROM account WHERE house = '1'").toInt(), 7);
    // With no name given, the point is named from street and house: "S" and "1" give "S 1".
    EXPECT_EQ(db->scalar("SELECT name FROM point,account WHERE point.point_id = account.point_id AND house = '1'")
                  .toString(),
              QStringLiteral("S 1"));

    // A bad capability word in the third counter: nothing is read.
    ConfigDocument bad;
    QString caption;
    EXPECT_FALSE(ReadConfiguration(head + "<account street=\"S\" house=\"9\">\n<counter number=\"1\" typeid=\"1\" "
                                          "possibility=\"1\"/>\n<counter number=\"2\" typeid=\"1\" possibility=\"1\"/>\n"
                                          "<counter number=\"3\" typeid=\"1\" possibility=\"x1\"/>\n</account>",
                                   false, &bad, &error, &caption));
    EXPECT_TRUE(error.contains(QStringLiteral("строка 7"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("possibility"))) << error.toStdString();
    // No rows are kept, even though the first two counters were valid.
    EXPECT_TRUE(bad.rows.isEmpty());
    // Each format error gets the same caption. "MESSAGE" in upper case passes the root check and
    // fails only on its class, so the root name is matched without regard to case.
    for (const auto &c : {std::pair<QByteArray, const char *>{"", "Документ не \"Xml\"."},
                          {"<other/>", "Не найден корневой элемент \"message\"."},
                          {"<MESSAGE class=\"Prell02\"/>", "Документ не типа Prell01."}}) {
        EXPECT_FALSE(ReadConfiguration(c.first, false, &bad, &error, &caption));
        EXPECT_EQ(error, QString::fromUtf8(c.second));
        EXPECT_EQ(caption, QStringLiteral("Неверный формат"));
    }
}

TEST_P(ExchangeJobsTest, StoppedConfigurationImportChangesNothing)
{
    const QString path = exportConfig();
    clearConfiguration();
    QStringList warnings;
    QString error;
    // The stop comes after the second step, partway through the document's rows.
    DirectJobControl control([](int done, int) { return done >= 2; });
    EXPECT_FALSE(importConfig(path, &warnings, &error, false, &control));
    EXPECT_TRUE(error.contains(QStringLiteral("строка"))) << error.toStdString();
    // Neither accounts nor points remain, so the rows imported before the stop were undone.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM account").toInt(), 0);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM point").toInt(), 0);
}

// Runs every test of the suite once per store engine, each named by storeEngineName.
INSTANTIATE_TEST_SUITE_P(Engines, ExchangeJobsTest, polvane::test::storeEngines(), polvane::test::storeEngineName);

} // namespace

} // namespace registrar::test
