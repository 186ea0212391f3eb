#include "tools/common/reportwindow.h"

#include "common/lists/reportlist.h"
#include "tools/common/toolstore.h"

#include <QApplication>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace polvane::tools {

ReportHead makeReportHead(QWidget &window, const QString &title, const QStringList &dateCaptions)
{
    window.setWindowTitle(title);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(13);
    window.setFont(f);
    window.resize(905, 398);

    // Made in the order of the row, which is the order of the focus chain.
    ReportHead head;
    head.execute = new QPushButton(QStringLiteral("Запрос"), &window);
    for (int i = 0; i < dateCaptions.size(); ++i)
        head.dates << polvane::newDateEdit(&window);
    head.excel = new QPushButton(QStringLiteral("В Excel"), &window);
    head.row = new QHBoxLayout;
    head.row->addWidget(head.execute);
    head.row->addSpacing(12);
    for (int i = 0; i < dateCaptions.size(); ++i) {
        head.row->addWidget(new QLabel(dateCaptions.at(i), &window));
        head.row->addWidget(head.dates.at(i));
    }
    head.row->addSpacing(12);
    head.row->addWidget(head.excel);
    head.row->addStretch(1);
    return head;
}

void layOutReport(QWidget &window, const ReportHead &head, ReportList *list)
{
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(head.row);
    layout->addWidget(list, 1);
}

void setFixedOrderColumns(ReportList &list, const QVector<ReportColumn> &columns)
{
    list.SetColumns(columns);
    list.header()->setSectionsClickable(false);
    QObject::disconnect(list.header(), nullptr, &list, nullptr);
    list.headerItem()->setIcon(0, QIcon());
}

void runReport(QWidget &window, ReportList &list, bool tips, const ReportQuery &query)
{
    list.clear();
    QString error;
    Store *db = toolStore(&error);
    if (!db) {
        QMessageBox::critical(&window, QStringLiteral("Ошибка"), error);
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto rows = query(*db, &error);
    QApplication::restoreOverrideCursor();
    if (!rows) {
        QMessageBox::critical(&window, QStringLiteral("Ошибка"), error);
        return;
    }
    showRows(list, *rows, tips);
}

} // namespace polvane::tools
