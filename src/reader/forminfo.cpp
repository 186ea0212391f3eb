/*
 * Shows, for one account, each of its meters with the date of that meter's latest reading, in a
 * two-column list. Set account_id before showing the dialog: every show calls Refresh, which reads
 * the meters from the current store. Refresh then drops meters by their possibility bits, runs one
 * date query per remaining meter, and finally calls fitTexts. fitTexts widens the columns and the
 * window so that no text is cut.
 */
#include "reader/forminfo.h"

#include "common/store/store.h"
#include "reader/pointrow.h"

#include <QDate>
#include <QLayout>
#include <QScreen>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace reader {

// The column widths set here hold only until the first Refresh, because fitTexts sizes each column
// to its contents.
TFormInfo::TFormInfo(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormInfo"));
    setWindowTitle(QStringLiteral("Инфо"));
    // A small dialog: no minimise or maximise buttons.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    resize(300, 200);
    auto *layout = new QVBoxLayout(this);
    ListInfo = new QTreeWidget(this);
    ListInfo->setRootIsDecorated(false);
    ListInfo->setHeaderLabels({QStringLiteral("Счетчик"), QStringLiteral("Последний опрос")});
    ListInfo->setColumnWidth(0, 150);
    ListInfo->setColumnWidth(1, 120);
    layout->addWidget(ListInfo);
}

void TFormInfo::showEvent(QShowEvent *event)
{
    // Refreshing on every show lets one dialog serve many points. The caller only changes
    // account_id and the title between shows.
    Refresh();
    QDialog::showEvent(event);
}

void TFormInfo::Refresh()
{
    // The list is cleared before the store check, so with no current store the dialog opens empty
    // and does not show stale rows.
    ListInfo->clear();
    polvane::Store *store = polvane::Store::current();
    if (!store)
        return;
    // possibility is kept only so the bit filters below can test it.
    struct Meter
    {
        QString text;
        int unit_id;
        int possibility;
    };
    QVector<Meter> meters;
    store->forEach(QStringLiteral("SELECT unit.number_,type_unit.name,unit.unit_id,type_unit.possibility,"
                                  "unit.report_name "
                                  "FROM unit,type_unit,account_electro "
                                  "WHERE account_electro.account_id = :account_id "
                                  "AND account_electro.unit_id = unit.unit_id "
                                  "AND unit.type_id = type_unit.type_id "
                                  "ORDER BY type_unit.name,unit.number_"),
                   {{QStringLiteral("account_id"), account_id}}, [&](const polvane::StoreRow &row) {
                       // The column order follows the SELECT: number_ is 0, type name is 1,
                       // report_name is 4, unit_id is 2 and possibility is 3.
                       meters.append({MeterText(row.value(0).toString(),
                                                TypeDesignation(row.value(1).toString(), row.value(4).toString())),
                                      row.value(2).toInt(), row.value(3).toInt()});
                       return true;
                   });
    // Meters of bit 15 never show; those of bit 14 only when the point has
    // no other meter.
    meters.erase(std::remove_if(meters.begin(), meters.end(),
                                [](const Meter &m) { return m.possibility & 0x8000; }),
                 meters.end());
    // Example: with possibilities 0x4000 and 0x0001, anyPlain is true and only the second meter
    // remains. With 0x4000 alone, that meter stays.
    const bool anyPlain = std::any_of(meters.begin(), meters.end(),
                                      [](const Meter &m) { return !(m.possibility & 0x4000); });
    if (anyPlain)
        meters.erase(std::remove_if(meters.begin(), meters.end(),
                                    [](const Meter &m) { return m.possibility & 0x4000; }),
                     meters.end());
    for (const Meter &m : std::as_const(meters)) {
        auto *item = new QTreeWidgetItem(ListInfo, {m.text});
        // When the meter has no reading, MAX gives no date and column 1 stays blank.
        const QVariant last = store->scalar(QStringLiteral("SELECT MAX(date_m) FROM metering "
                                                           "WHERE unit_id = :unit_id "
                                                           "AND account_id = :account_id"),
                                            {{QStringLiteral("unit_id"), m.unit_id},
                                             {QStringLiteral("account_id"), account_id}});
        const QDate date = last.toDate();
        if (date.isValid())
            item->setText(1, date.toString(QStringLiteral("dd.MM.yyyy")));
    }
    fitTexts();
}

void TFormInfo::fitTexts()
{
    // Every meter text and date shows whole: the columns take their texts'
    // width and the window grows to hold them (never past the screen).
    int width = 0;
    // Each column gets its contents' width plus 12 pixels of padding, and the sum gives the width
    // the window needs.
    for (int column = 0; column < ListInfo->columnCount(); ++column) {
        ListInfo->resizeColumnToContents(column);
        ListInfo->setColumnWidth(column, ListInfo->columnWidth(column) + 12);
        width += ListInfo->columnWidth(column);
    }
    // The scroll bar's width is counted even when no scroll bar is showing, so one appearing later
    // does not cover the dates.
    width += 2 * ListInfo->frameWidth() + ListInfo->verticalScrollBar()->sizeHint().width();
    const QMargins m = layout()->contentsMargins();
    width += m.left() + m.right();
    if (const QScreen *s = screen())
        width = qMin(width, s->availableGeometry().width());
    // The window only grows here, and it keeps its height.
    if (width > this->width())
        resize(width, height());
}

} // namespace reader
