#include "platform/xlsx/spreadsheet.h"

#include "platform/settings.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QUrl>

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <memory>
#include <vector>

namespace polvane {

namespace {

constexpr double kMinWidth = 6;
constexpr double kMaxWidth = 60;
constexpr int kMaxCellChars = 32767;
constexpr size_t kRowBufferSize = 1 << 20;

struct WorkbookCloser
{
    void operator()(lxw_workbook *wb) const
    {
        if (wb)
            workbook_close(wb);
    }
};

// A cell without blanks around it (nearly every one) is taken as it is.
inline QStringView trimmedView(const QString &text)
{
    const QStringView t(text);
    if (!t.isEmpty() && (t.front().isSpace() || t.back().isSpace()))
        return t.trimmed();
    return t;
}

// How a column's cells are written.
enum class ColumnKind : unsigned char { Text, Number, Date };

// A cell of a numeric column written as a number: plain decimal forms only,
// so meter numbers with leading zeros stay texts. decimals gets the count of
// digits after the separator, so the number shows as it was written.
bool readNumber(const QString &text, double *value, int *decimals)
{
    const QStringView t = trimmedView(text);
    if (t.isEmpty() || t.size() > 20)
        return false;
    char buf[24];
    int n = 0;
    int i = 0;
    if (t.at(0) == QLatin1Char('-'))
        buf[n++] = '-', ++i;
    const auto isDigit = [&](int k) { return k < t.size() && t.at(k).unicode() >= '0' && t.at(k).unicode() <= '9'; };
    const int intStart = i;
    while (isDigit(i))
        buf[n++] = char(t.at(i++).unicode());
    const int intDigits = i - intStart;
    if (intDigits == 0 || (intDigits > 1 && t.at(intStart) == QLatin1Char('0')))
        return false;
    int frac = 0;
    if (i < t.size() && (t.at(i) == QLatin1Char('.') || t.at(i) == QLatin1Char(','))) {
        buf[n++] = '.';
        ++i;
        while (isDigit(i)) {
            buf[n++] = char(t.at(i++).unicode());
            ++frac;
        }
        if (frac == 0)
            return false;
    }
    if (i != t.size() || intDigits + frac > 15)
        return false;
    // from_chars ignores the process locale (strtod would want a comma on a
    // Russian workstation).
    const auto [end, ec] = std::from_chars(buf, buf + n, *value);
    *decimals = frac;
    return ec == std::errc() && end == buf + n;
}

// A cell of a date column written as a date: "dd.MM.yyyy" (the suite's
// Russian short date) or "yyyy-MM-dd", then optionally a blank and
// "HH:mm[:ss]"; else the workstation's short date. Other texts stay texts.
bool readDateTime(const QString &text, lxw_datetime *out, bool *hasTime)
{
    const QStringView t = trimmedView(text);
    const auto number = [&t](int from, int count) {
        int v = 0;
        for (int i = from; i < from + count; ++i) {
            if (i >= t.size() || t.at(i).unicode() < '0' || t.at(i).unicode() > '9')
                return -1;
            v = v * 10 + (t.at(i).unicode() - '0');
        }
        return v;
    };
    int y = -1, m = -1, d = -1;
    if (t.size() >= 10 && t.at(2) == QLatin1Char('.') && t.at(5) == QLatin1Char('.')) {
        d = number(0, 2), m = number(3, 2), y = number(6, 4);
    } else if (t.size() >= 10 && t.at(4) == QLatin1Char('-') && t.at(7) == QLatin1Char('-')) {
        y = number(0, 4), m = number(5, 2), d = number(8, 2);
    } else {
        // Only a format with the whole year: "1/12/26" could be any century.
        const QLocale locale;
        if (!locale.dateFormat(QLocale::ShortFormat).contains(QLatin1String("yyyy")))
            return false;
        const QDate date = locale.toDate(t.toString(), QLocale::ShortFormat);
        if (!date.isValid() || date.year() < 1900)
            return false;
        *out = {date.year(), date.month(), date.day(), 0, 0, 0};
        *hasTime = false;
        return true;
    }
    if (!QDate::isValid(y, m, d) || y < 1900)
        return false;
    *out = {y, m, d, 0, 0, 0};
    *hasTime = false;
    if (t.size() == 10)
        return true;
    if (t.size() < 16 || t.at(10) != QLatin1Char(' ') || t.at(13) != QLatin1Char(':'))
        return false;
    const int h = number(11, 2), mi = number(14, 2);
    int sec = 0;
    if (t.size() == 19 && t.at(16) == QLatin1Char(':'))
        sec = number(17, 2);
    else if (t.size() != 16)
        return false;
    if (!QTime::isValid(h, mi, sec))
        return false;
    out->hour = h;
    out->min = mi;
    out->sec = sec;
    *hasTime = true;
    return true;
}

// The UTF-8 form of cell texts, in one buffer reused for every cell (a
// QByteArray per cell costs an allocation each). A spreadsheet cell holds at
// most 32767 characters; a longer text is cut there rather than failing the
// whole file.
class CellText
{
public:
    const char *operator()(const QString &text)
    {
        const QStringView view = QStringView(text).left(kMaxCellChars);
        const qsizetype need = m_encoder.requiredSpace(view.size()) + 1;
        if (qsizetype(m_buffer.size()) < need)
            m_buffer.resize(size_t(need));
        char *end = m_encoder.appendToBuffer(m_buffer.data(), view);
        *end = '\0';
        return m_buffer.data();
    }

private:
    QStringEncoder m_encoder{QStringEncoder::Utf8, QStringConverter::Flag::Stateless};
    std::vector<char> m_buffer;
};

QString sheetName(const QString &title)
{
    QString name = title.trimmed();
    static const QString bad = QStringLiteral("[]:*?/\\'");
    for (QChar &ch : name)
        if (bad.contains(ch) || ch.unicode() < 32)
            ch = QLatin1Char(' ');
    name = name.simplified().left(31);
    return name.isEmpty() ? QStringLiteral("Список") : name;
}

// The file name part of a title: no path separators or characters that
// file systems refuse, so a title never moves the file elsewhere.
QString fileStem(const QString &title)
{
    QString stem = title.trimmed();
    static const QString bad = QStringLiteral("<>:\"/\\|?*");
    for (QChar &ch : stem)
        if (bad.contains(ch) || ch.unicode() < 32)
            ch = QLatin1Char('_');
    stem = stem.simplified().left(80);
    while (stem.startsWith(QLatin1Char('.')))
        stem.remove(0, 1);
    return stem.isEmpty() ? QStringLiteral("Список") : stem;
}

} // namespace

SpreadsheetResult WriteXlsx(const QString &path, const SpreadsheetData &data)
{
    SpreadsheetResult result;
    const int cols = data.columnCount;
    const qint64 held = data.rows ? std::min<qint64>(data.rowCount, 1) : data.rowCount; // rows in cells
    if (cols <= 0 || data.rowCount < 0 || data.cells.size() < qint64(cols) * held) {
        result.error = QStringLiteral("Неверные данные для экспорта: ячеек меньше, чем строк и столбцов.");
        return result;
    }
    if (cols > LXW_COL_MAX || data.rowCount + data.lines.size() + 2 > LXW_ROW_MAX) {
        result.error = QStringLiteral("Список слишком велик для одного листа.");
        return result;
    }
    const QFileInfo target(path);
    const QString dir = target.absolutePath();
    if (!QDir().mkpath(dir) || !QFileInfo(dir).isWritable()) {
        result.error = QStringLiteral("Папка \"%1\" недоступна для записи.").arg(QDir::toNativeSeparators(dir));
        return result;
    }
    const QString temp = target.absoluteFilePath() + QStringLiteral(".part");
    QFile::remove(temp);

    const QByteArray tempName = QFile::encodeName(temp);
    const QByteArray tmpDir = QFile::encodeName(dir);
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE; // rows stream to disk: quicker and small in memory
    options.tmpdir = const_cast<char *>(tmpDir.constData());
    auto rowBuffer = std::make_unique<char[]>(kRowBufferSize); // declared before wb: freed after it
    std::unique_ptr<lxw_workbook, WorkbookCloser> wb(workbook_new_opt(tempName.constData(), &options));
    if (!wb) {
        result.error = QStringLiteral("Не удалось создать файл \"%1\".").arg(QDir::toNativeSeparators(path));
        return result;
    }
    lxw_worksheet *ws = workbook_add_worksheet(wb.get(), sheetName(data.title).toUtf8().constData());
    if (!ws) {
        workbook_close(wb.release());
        QFile::remove(temp);
        result.error = QStringLiteral("Не удалось создать файл \"%1\".").arg(QDir::toNativeSeparators(path));
        return result;
    }
    // The rows go to a temporary file that is read back on close; stdio's
    // default 4 KB buffer costs some 30,000 system calls for 100,000 rows.
    // The file is fresh here (nothing written yet), so its buffer may still be
    // set. The library closes that file when it writes the sheet out, which it
    // does only for a sheet with cells: the caption row always makes some.
    if (ws->optimize_tmpfile && data.rowCount > 0)
        setvbuf(ws->optimize_tmpfile, rowBuffer.get(), _IOFBF, kRowBufferSize);
    lxw_format *bold = workbook_add_format(wb.get());
    format_set_bold(bold);
    format_set_border(bold, LXW_BORDER_THIN);
    format_set_bg_color(bold, 0xEEEEEE);
    lxw_format *titleFormat = workbook_add_format(wb.get());
    format_set_bold(titleFormat);
    format_set_font_size(titleFormat, 13);
    // One format per count of decimals (a number has at most 15 digits).
    std::array<lxw_format *, 16> numberFormats{};
    auto numberFormat = [&](int decimals) {
        lxw_format *&f = numberFormats[size_t(std::clamp(decimals, 0, 15))];
        if (f)
            return f;
        f = workbook_add_format(wb.get());
        const QByteArray pattern = decimals > 0 ? "0." + QByteArray(decimals, '0') : QByteArray("0");
        format_set_num_format(f, pattern.constData());
        return f;
    };

    lxw_format *dateFormat = workbook_add_format(wb.get());
    format_set_num_format(dateFormat, "dd.mm.yyyy");
    lxw_format *dateTimeFormat = workbook_add_format(wb.get());
    format_set_num_format(dateTimeFormat, "dd.mm.yyyy hh:mm:ss");

    // Widths from the longest text of each column (captions included),
    // found while the cells are written: the column widths go into the file
    // only when it is closed, so they may be set after the rows.
    std::vector<int> longest(cols, 0);

    CellText cellText;
    lxw_row_t row = 0;
    lxw_error err = LXW_NO_ERROR;
    if (!data.title.trimmed().isEmpty())
        err = worksheet_write_string(ws, row++, 0, cellText(data.title), titleFormat);
    for (const QString &line : data.lines)
        if (err == LXW_NO_ERROR)
            err = worksheet_write_string(ws, row++, 0, cellText(line), nullptr);
    if (row > 0)
        ++row; // a blank row between the heading and the table
    const lxw_row_t tableTop = row;

    // The caption row, then the rows under it in blocks: from cells, or
    // fetched block by block from the source into one reused list.
    std::vector<ColumnKind> kinds(size_t(cols), ColumnKind::Text);
    for (int c = 0; c < cols; ++c) {
        if (c < data.numericColumns.size() && data.numericColumns.at(c))
            kinds[size_t(c)] = ColumnKind::Number;
        else if (c < data.dateColumns.size() && data.dateColumns.at(c))
            kinds[size_t(c)] = ColumnKind::Date;
    }
    if (data.rowCount > 0) {
        for (int c = 0; c < cols && err == LXW_NO_ERROR; ++c) {
            const QString &cell = data.cells.at(c);
            longest[size_t(c)] = std::max<int>(longest[size_t(c)], int(cell.size()));
            err = worksheet_write_string(ws, row, lxw_col_t(c), cellText(cell), bold);
        }
        ++row;
    }
    const auto writeRow = [&](const QString *cells) {
        for (int c = 0; c < cols && err == LXW_NO_ERROR; ++c) {
            const QString &cell = cells[c];
            if (cell.isEmpty())
                continue;
            int &widest = longest[size_t(c)];
            if (cell.size() > widest)
                widest = int(cell.size());
            switch (kinds[size_t(c)]) {
            case ColumnKind::Number: {
                double number = 0;
                int decimals = 0;
                if (readNumber(cell, &number, &decimals)) {
                    err = worksheet_write_number(ws, row, lxw_col_t(c), number, numberFormat(decimals));
                    continue;
                }
                break;
            }
            case ColumnKind::Date: {
                lxw_datetime moment{};
                bool hasTime = false;
                if (readDateTime(cell, &moment, &hasTime)) {
                    err = worksheet_write_datetime(ws, row, lxw_col_t(c), &moment,
                                                   hasTime ? dateTimeFormat : dateFormat);
                    continue;
                }
                break;
            }
            case ColumnKind::Text:
                break;
            }
            err = worksheet_write_string(ws, row, lxw_col_t(c), cellText(cell), nullptr);
        }
    };
    constexpr int kBlockRows = 256;
    const int below = std::max(data.rowCount - 1, 0);
    QStringList block;
    bool shortRows = false; // the source gave fewer cells than asked for
    for (int start = 0; start < below && err == LXW_NO_ERROR; start += kBlockRows) {
        const int count = std::min(kBlockRows, below - start);
        const QString *cells = nullptr;
        if (data.rows) {
            block.clear();
            data.rows(start, count, &block);
            if (block.size() < qsizetype(count) * cols) {
                shortRows = true;
                break;
            }
            cells = block.constData();
        } else {
            cells = data.cells.constData() + qsizetype(start + 1) * cols;
        }
        for (int r = 0; r < count && err == LXW_NO_ERROR; ++r, ++row)
            writeRow(cells + qsizetype(r) * cols);
    }
    if (err == LXW_NO_ERROR && data.rowCount > 0)
        worksheet_freeze_panes(ws, tableTop + 1, 0);
    for (int c = 0; c < cols && err == LXW_NO_ERROR; ++c) {
        const double w = std::clamp(longest[size_t(c)] * 1.1 + 2, kMinWidth, kMaxWidth);
        err = worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), w, nullptr);
    }

    const lxw_error closeErr = workbook_close(wb.release());
    if (err != LXW_NO_ERROR || closeErr != LXW_NO_ERROR || shortRows) {
        // A close that failed early may leave the row file open on the
        // buffer; the buffer is kept rather than freed under it.
        (void)rowBuffer.release();
    }
    if (shortRows) {
        QFile::remove(temp);
        result.error = QStringLiteral("Неверные данные для экспорта: ячеек меньше, чем строк и столбцов.");
        return result;
    }
    if (err != LXW_NO_ERROR || closeErr != LXW_NO_ERROR) {
        QFile::remove(temp);
        result.error = QStringLiteral("Не удалось записать файл \"%1\": %2")
                           .arg(QDir::toNativeSeparators(path),
                                QString::fromUtf8(lxw_strerror(err != LXW_NO_ERROR ? err : closeErr)));
        return result;
    }
    QFile::remove(path);
    if (!QFile::rename(temp, path)) {
        QFile::remove(temp);
        result.error = QStringLiteral("Не удалось записать файл \"%1\".").arg(QDir::toNativeSeparators(path));
        return result;
    }
    result.ok = true;
    result.path = path;
    return result;
}

QString ExportFolder()
{
    const auto settings = openSettings();
    const QString configured = settings->value(QStringLiteral("ExportFolder")).toString().trimmed();
    if (!configured.isEmpty())
        return QDir::cleanPath(configured);
    QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty())
        docs = QDir::homePath();
    return QDir(docs).filePath(QStringLiteral("Polvane"));
}

bool ShouldOpenExports()
{
    if (qEnvironmentVariableIntValue("POLVANE_NO_OPEN") != 0)
        return false;
    const auto settings = openSettings();
    if (!ReadBoolSetting(*settings, QStringLiteral("OpenExports")).value_or(true))
        return false;
    const QString platform = QGuiApplication::platformName();
    return !platform.isEmpty() && platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

SpreadsheetResult newStringListToExcel(const SpreadsheetData &data, int flag)
{
    Q_UNUSED(flag);
    const QDir folder(ExportFolder());
    const QString base = fileStem(data.fileName.trimmed().isEmpty() ? data.title : data.fileName) + QLatin1Char(' ')
                         + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    QString path = folder.filePath(base + QStringLiteral(".xlsx"));
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = folder.filePath(QStringLiteral("%1 (%2).xlsx").arg(base).arg(n));
    SpreadsheetResult result = WriteXlsx(path, data);
    if (result.ok && ShouldOpenExports())
        result.opened = QDesktopServices::openUrl(QUrl::fromLocalFile(result.path));
    return result;
}

SpreadsheetResult newStringListToExcel(const QStringList &cells, int columnCount, int rowCount,
                                       const QString &title, const QStringList &lines, int flag,
                                       const QVector<bool> &numericColumns)
{
    SpreadsheetData data;
    data.cells = cells;
    data.columnCount = columnCount;
    data.rowCount = rowCount;
    data.title = title;
    data.lines = lines;
    data.numericColumns = numericColumns;
    return newStringListToExcel(data, flag);
}

} // namespace polvane
