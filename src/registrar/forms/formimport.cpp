/*
 * Holds three import dialogs, each built around an ExchangeRun that runs a job with a Store and a
 * JobControl. The configuration dialog parses the XML named in its path field into m_doc and lists
 * its rows, each tagged with its row index; the indices of the selected rows and a copy of m_doc
 * go to ImportConfiguration. The data dialog reads a chosen file's bytes, runs ImportDataDocument,
 * and on finish shows the protocol lines, the written count and the document type. The Tamsk
 * dialog reads the route table of a folder into m_rows and hands copies of the selected rows, with
 * the readings options, to ImportTamsk. In every dialog the buttons are off while a job runs, they
 * come back when it finishes or fails to start, and reject waits for the run to stop.
 */
#include "registrar/forms/formimport.h"

#include "common/lists/reportlist.h"
#include "common/lists/sorting.h"
#include "common/vocab/colors.h"
#include "registrar/exchange/importdata.h"
#include "registrar/forms/exchangerun.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QVBoxLayout>

#include <memory>

namespace registrar {

namespace {

// File filter passed to the file dialogs of the configuration and data imports.
const QString XmlFilter = QStringLiteral("Файлы xml (*.xml)");

// If the file cannot be opened, error becomes "path: reason" and the result is empty. Callers test
// error rather than the bytes, because an empty file also gives empty bytes.
QByteArray readAll(const QString &path, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, f.errorString());
        return {};
    }
    return f.readAll();
}

// Uses d.inform when it is set and d.message otherwise; with neither set, nothing is shown.
void inform(const ExchangeDialogs &d, QWidget *parent, const QString &caption, const QString &text)
{
    if (d.inform)
        d.inform(parent, caption, text);
    else if (d.message)
        d.message(parent, caption, text);
}

// Gives the list a base colour made with TintColor from the window's background colour.
void tintList(QWidget *list, QWidget *window)
{
    QPalette p = list->palette();
    p.setColor(QPalette::Base, polvane::TintColor(window->palette().color(QPalette::Window), 0, 0, -8));
    list->setPalette(p);
}

// Creates the progress bar and the Cancel button through out-parameters, so the caller has both in
// its fields before passing them to ExchangeRun. The bar takes all the spare width of the row.
QHBoxLayout *gaugeRow(QWidget *parent, QProgressBar **gauge, QPushButton **cancel)
{
    auto *row = new QHBoxLayout;
    *gauge = new QProgressBar(parent);
    *cancel = new QPushButton(QStringLiteral("Отмена"), parent);
    row->addWidget(*gauge, 1);
    row->addWidget(*cancel);
    return row;
}

} // namespace

// ---------------------------------------------------------------- configuration

TFormImportPrell::TFormImportPrell(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Импорт конфигурации"));
    setObjectName(QStringLiteral("FormImportPrell"));
    resize(820, 480);
    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    EditFile = new QLineEdit(this);
    ButtonFile = new QPushButton(QStringLiteral("..."), this);
    ButtonFile->setFixedWidth(30);
    top->addWidget(new QLabel(QStringLiteral("Имя файла:"), this));
    top->addWidget(EditFile, 1);
    top->addWidget(ButtonFile);
    layout->addLayout(top);
    CheckCity = new QCheckBox(QStringLiteral("Добавлять к улице город"), this);
    CheckRfplc = new QCheckBox(QStringLiteral("Формировать адрес RFPLC из номера при отсутствии описания"), this);
    layout->addWidget(CheckCity);
    layout->addWidget(CheckRfplc);
    ListPrell = new polvane::ReportList(this);
    ListPrell->setObjectName(QStringLiteral("ListPrell"));
    ListPrell->SetColumns({{QStringLiteral("Улица"), polvane::SortAddress, 150},
                           {QStringLiteral("Дом"), polvane::SortText, 50},
                           {QStringLiteral("Квартира"), polvane::SortText, 60},
                           {QStringLiteral("№ счетчика"), polvane::SortInteger, 80},
                           {QStringLiteral("Тип счетчика"), polvane::SortText, 100},
                           {QStringLiteral("Группа Plc"), polvane::SortInteger, 70},
                           {QStringLiteral("Адрес Plc"), polvane::SortInteger, 70},
                           {QStringLiteral("ТП"), polvane::SortText, 80}});
    // Extended selection lets the operator narrow the import, because Import acts only on the
    // selected rows.
    ListPrell->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(ListPrell, 1);
    ButtonImport = new QPushButton(QStringLiteral("Импортировать в БД Велт Oskel"), this);
    // Stays off until Load has listed rows and at least one of them is selected.
    ButtonImport->setEnabled(false);
    layout->addWidget(ButtonImport);
    layout->addLayout(gaugeRow(this, &Gauge, &ButtonCancel));
    StatusRows = new QLabel(this);
    layout->addWidget(StatusRows);
    m_run = new ExchangeRun(Gauge, ButtonCancel, this);
    // Load runs on every edit of the path, but it returns early unless the text names an existing
    // file, so partial typing does nothing. The city flag also reloads, because ReadConfiguration
    // uses it while building the rows.
    connect(EditFile, &QLineEdit::textChanged, this, &TFormImportPrell::Load);
    connect(CheckCity, &QCheckBox::toggled, this, &TFormImportPrell::Load);
    connect(ButtonFile, &QPushButton::clicked, this, [this] {
        const QString path = AskExchangeFile(dialogs, this, windowTitle(), XmlFilter, false);
        if (!path.isEmpty())
            EditFile->setText(path);
    });
    // Stays off while a job runs, even if the selection changes.
    connect(ListPrell, &QTreeWidget::itemSelectionChanged, this,
            [this] { ButtonImport->setEnabled(!m_run->isRunning() && !ListPrell->selectedItems().isEmpty()); });
    connect(ButtonImport, &QPushButton::clicked, this, &TFormImportPrell::Import);
    // On finish the list and the button come back, and the operator gets either "Импорт завершен"
    // or the error text.
    connect(m_run, &ExchangeRun::finished, this, [this](bool ok, bool, const QString &error) {
        ListPrell->setEnabled(true);
        ButtonImport->setEnabled(!ListPrell->selectedItems().isEmpty());
        if (ok)
            inform(dialogs, this, QStringLiteral("Импорт данных"), QStringLiteral("Импорт завершен"));
        else if (dialogs.message)
            dialogs.message(this, QStringLiteral("Ошибка"), error);
    });
}

void TFormImportPrell::Load()
{
    const QString path = EditFile->text();
    // A path that is not an existing file leaves the previous list and m_doc untouched.
    if (!QFileInfo(path).isFile())
        return;
    ListPrell->clear();
    ButtonImport->setEnabled(false);
    QString error, caption;
    const QByteArray bytes = readAll(path, &error);
    // Either the file could not be read or ReadConfiguration failed. m_doc is reset and the count
    // shows 0, and a caption from the parser, when it gives one, becomes the title of the message
    // box.
    if (!error.isEmpty() || !exchange::ReadConfiguration(bytes, CheckCity->isChecked(), &m_doc, &error, &caption)) {
        m_doc = {};
        StatusRows->setText(QStringLiteral("0"));
        if (dialogs.message)
            dialogs.message(this, caption.isEmpty() ? QStringLiteral("Ошибка") : caption, error);
        return;
    }
    for (int i = 0; i < m_doc.rows.size(); ++i) {
        const auto &r = m_doc.rows[i];
        QTreeWidgetItem *item = ListPrell->AddRow(
            {r.caption, r.house, r.flat, r.number, r.typeName, r.plcGroup, r.plcAddress, r.station});
        // The row's index in m_doc.rows is kept on the item, so the mapping survives the
        // re-ordering done by SortListView.
        item->setData(0, Qt::UserRole, i);
    }
    ListPrell->SortListView();
    // Every row starts out selected, so Import takes the whole document unless the operator
    // narrows the selection.
    ListPrell->selectAll();
    StatusRows->setText(QString::number(m_doc.rows.size()));
    ButtonImport->setEnabled(!ListPrell->selectedItems().isEmpty());
}

void TFormImportPrell::Import()
{
    QVector<int> rows;
    // Collects indices in the list's current display order, so after sorting by street the rows
    // reach the import in street order, not document order.
    for (int i = 0; i < ListPrell->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = ListPrell->topLevelItem(i);
        if (item->isSelected())
            rows << item->data(0, Qt::UserRole).toInt();
    }
    if (rows.isEmpty())
        return;
    ListPrell->setEnabled(false);
    ButtonImport->setEnabled(false);
    // The document is copied into a shared_ptr, so a later Load that replaces m_doc leaves the
    // running job's data untouched.
    const auto doc = std::make_shared<exchange::ConfigDocument>(m_doc);
    // The folder of the chosen file is passed along with the RFPLC option.
    const exchange::ConfigImport options{QFileInfo(EditFile->text()).absolutePath(), CheckRfplc->isChecked()};
    if (!m_run->start([this, doc, rows, options](polvane::Store &store, exchange::JobControl &control, QString *error) {
            QStringList warnings;
            const bool ok = exchange::ImportConfiguration(store, *doc, rows, options, control, &warnings, error);
            // Warnings are shown only on success, and are posted to the dialog's thread through
            // invokeMethod with this as the context.
            if (ok && !warnings.isEmpty())
                QMetaObject::invokeMethod(this, [this, warnings] {
                    if (dialogs.message)
                        dialogs.message(this, QStringLiteral("Предупреждение"), warnings.join(QLatin1Char('\n')));
                });
            return ok;
        })) {
        // The job did not start, so the list and the button are turned back on here.
        ListPrell->setEnabled(true);
        ButtonImport->setEnabled(true);
    }
}

void TFormImportPrell::reject()
{
    // Waits for the job, which captures this, before closing.
    m_run->stopAndWait();
    QDialog::reject();
}

// ---------------------------------------------------------------- data

TFormImportOskel::TFormImportOskel(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Импорт данных"));
    setObjectName(QStringLiteral("FormImportOskel"));
    resize(600, 420);
    auto *layout = new QVBoxLayout(this);
    ButtonImport = new QPushButton(QStringLiteral("Импортировать в БД Велт Oskel"), this);
    layout->addWidget(ButtonImport);
    Protocol = new QTextEdit(this);
    Protocol->setObjectName(QStringLiteral("Protocol"));
    Protocol->setReadOnly(true);
    Protocol->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette p = Protocol->palette();
    p.setColor(QPalette::Base, QColor(0, 64, 0));
    p.setColor(QPalette::Text, Qt::white);
    Protocol->setPalette(p);
    layout->addWidget(Protocol, 1);
    layout->addLayout(gaugeRow(this, &Gauge, &ButtonCancel));
    auto *status = new QHBoxLayout;
    // Five status panels: a label, the record count (index 1), a label, the document type (index
    // 3) and an empty panel that takes the remaining width.
    const QString texts[5] = {QStringLiteral("Записей:"), QStringLiteral("0"), QStringLiteral("Тип документа:"),
                              QString(), QString()};
    for (int i = 0; i < 5; ++i) {
        Panels[i] = new QLabel(texts[i], this);
        Panels[i]->setFrameShape(QFrame::StyledPanel);
        status->addWidget(Panels[i], i == 4 ? 1 : 0);
    }
    layout->addLayout(status);
    m_run = new ExchangeRun(Gauge, ButtonCancel, this);
    connect(ButtonImport, &QPushButton::clicked, this, &TFormImportOskel::Import);
}

void TFormImportOskel::Import()
{
    const QString path = AskExchangeFile(dialogs, this, windowTitle(), XmlFilter, false);
    if (!path.isEmpty())
        ImportFile(path);
}

void TFormImportOskel::ImportFile(const QString &path)
{
    // Ignores a second call while a job is still running.
    if (m_run->isRunning())
        return;
    Protocol->clear();
    QString error;
    const QByteArray bytes = readAll(path, &error);
    // A read error goes into the protocol view, not into a message box, and no job is started.
    if (!error.isEmpty()) {
        Protocol->append(error);
        return;
    }
    ButtonImport->setEnabled(false);
    // The job fills this result and the finished handler reads it afterwards; the shared_ptr keeps
    // it alive for both lambdas.
    const auto result = std::make_shared<exchange::DataImportResult>();
    const QString name = QFileInfo(path).fileName();
    // Drops the previous finished handler before connecting the new one. Without this, each import
    // would add a handler, and the old ones would report with an old result and file name.
    disconnect(m_run, &ExchangeRun::finished, this, nullptr);
    connect(m_run, &ExchangeRun::finished, this, [this, result, name](bool ok, bool, const QString &why) {
        ButtonImport->setEnabled(true);
        // The count and the type are updated only once a document kind has been set. The count is
        // the written total on success and 0 on failure.
        if (result->kind) {
            Panels[1]->setText(QString::number(ok ? result->written : 0));
            Panels[3]->setText(result->kindText);
        }
        for (const QString &line : std::as_const(result->protocol))
            Protocol->append(line);
        // On failure one line naming the file and the reason is added after the protocol, saying
        // nothing was written.
        if (!ok)
            Protocol->append(QStringLiteral("Ошибка импорта %1: %2. Ничего не записано.").arg(name, why));
    });
    // The bytes are captured by value; if start fails, the button comes back at once.
    if (!m_run->start([bytes, result](polvane::Store &store, exchange::JobControl &control, QString *why) {
            return exchange::ImportDataDocument(store, bytes, control, result.get(), why);
        }))
        ButtonImport->setEnabled(true);
}

void TFormImportOskel::reject()
{
    m_run->stopAndWait();
    QDialog::reject();
}

// ---------------------------------------------------------------- Tamsk

TFormImportTamsk::TFormImportTamsk(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Импорт данных из Tamsk"));
    setObjectName(QStringLiteral("FormImportTamsk"));
    resize(720, 480);
    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    EditFolder = new QLineEdit(this);
    ButtonFolder = new QPushButton(QStringLiteral("..."), this);
    ButtonFolder->setFixedWidth(30);
    top->addWidget(new QLabel(QStringLiteral("Папка с Tamsk:"), this));
    top->addWidget(EditFolder, 1);
    top->addWidget(ButtonFolder);
    layout->addLayout(top);
    ListTamsk = new polvane::ReportList(this);
    ListTamsk->setObjectName(QStringLiteral("ListTamsk"));
    ListTamsk->SetColumns({{QStringLiteral("Л/сч."), polvane::SortInteger, 100},
                           {QStringLiteral("Улица"), polvane::SortText, 120},
                           {QStringLiteral("Дом"), polvane::SortText, 50},
                           {QStringLiteral("№ счетчика"), polvane::SortInteger, 80},
                           {QStringLiteral("Тип счетчика"), polvane::SortText, 80},
                           {QStringLiteral("Абонент"), polvane::SortText, 100},
                           {QStringLiteral("Маршрут"), polvane::SortText, 80}});
    ListTamsk->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListTamsk->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Sets the list's initial sort state.
    ListTamsk->SetSortState(1);
    tintList(ListTamsk, this);
    layout->addWidget(ListTamsk, 1);
    auto *group = new QGroupBox(this);
    auto *grid = new QHBoxLayout(group);
    CheckReadings = new QCheckBox(QStringLiteral("Импортировать показания"), group);
    LabelDay = new QLabel(QStringLiteral("Расчетный день"), group);
    SpinDay = new QSpinBox(group);
    // The day runs from 1 to 28, and the hour below from 0 to 23.
    SpinDay->setRange(1, 28);
    LabelHour = new QLabel(QStringLiteral("час"), group);
    SpinHour = new QSpinBox(group);
    SpinHour->setRange(0, 23);
    grid->addWidget(CheckReadings);
    grid->addWidget(LabelDay);
    grid->addWidget(SpinDay);
    grid->addWidget(LabelHour);
    grid->addWidget(SpinHour);
    grid->addStretch();
    layout->addWidget(group);
    // Day and hour start out disabled and follow the readings checkbox, whose toggled value feeds
    // setEnabled directly.
    for (QWidget *w : {static_cast<QWidget *>(LabelDay), static_cast<QWidget *>(SpinDay),
                       static_cast<QWidget *>(LabelHour), static_cast<QWidget *>(SpinHour)}) {
        w->setEnabled(false);
        connect(CheckReadings, &QCheckBox::toggled, w, &QWidget::setEnabled);
    }
    ButtonImport = new QPushButton(QStringLiteral("Импортировать в БД Велт Oskel"), this);
    ButtonImport->setEnabled(false);
    layout->addWidget(ButtonImport);
    layout->addLayout(gaugeRow(this, &Gauge, &ButtonCancel));
    m_run = new ExchangeRun(Gauge, ButtonCancel, this);
    connect(EditFolder, &QLineEdit::textChanged, this, &TFormImportTamsk::Load);
    connect(ButtonFolder, &QPushButton::clicked, this, [this] {
        const QString path =
            AskExchangeFile(dialogs, this, windowTitle(), QStringLiteral("Tamsk (route.dbf ROUTE.DBF Route.dbf)"), false);
        if (!path.isEmpty())
            EditFolder->setText(QFileInfo(path).absolutePath());
    });
    connect(ListTamsk, &QTreeWidget::itemSelectionChanged, this, &TFormImportTamsk::updateButton);
    connect(ButtonImport, &QPushButton::clicked, this, &TFormImportTamsk::Import);
    connect(m_run, &ExchangeRun::finished, this, [this](bool ok, bool, const QString &error) {
        ListTamsk->setEnabled(true);
        updateButton();
        if (ok)
            inform(dialogs, this, QStringLiteral("Импорт данных"), QStringLiteral("Импорт завершен"));
        else if (dialogs.message)
            dialogs.message(this, QStringLiteral("Ошибка"), error);
    });
}

void TFormImportTamsk::updateButton()
{
    // Enabled only when no job is running and at least one row is selected.
    ButtonImport->setEnabled(!m_run->isRunning() && !ListTamsk->selectedItems().isEmpty());
}

void TFormImportTamsk::Load()
{
    QVector<exchange::TamskRow> rows;
    QString error;
    if (!exchange::ReadTamskRoute(EditFolder->text(), &rows, &error)) {
        // A folder without the table changes nothing; a broken one is named.
        if (!error.isEmpty() && dialogs.message)
            dialogs.message(this, QStringLiteral("Ошибка"), error);
        return;
    }
    // m_rows and the list are replaced only when the table was read successfully.
    m_rows = rows;
    ListTamsk->clear();
    for (int i = 0; i < m_rows.size(); ++i) {
        const auto &r = m_rows[i];
        QTreeWidgetItem *item =
            ListTamsk->AddRow({r.pers, r.street, r.house, r.number, r.kindText, r.subscriber, r.route});
        // The index into m_rows is kept on the item, so Import finds the right row after sorting.
        item->setData(0, Qt::UserRole, i);
    }
    ListTamsk->SortListView();
    ListTamsk->selectAll();
    updateButton();
}

void TFormImportTamsk::Import()
{
    QVector<exchange::TamskRow> chosen;
    for (int i = 0; i < ListTamsk->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = ListTamsk->topLevelItem(i);
        if (item->isSelected())
            chosen << m_rows.value(item->data(0, Qt::UserRole).toInt());
    }
    if (chosen.isEmpty())
        return;
    // Readings options are read when the button is clicked; the day and hour matter only when the
    // checkbox is on.
    const exchange::TamskImport options{EditFolder->text(), CheckReadings->isChecked(), SpinDay->value(),
                                        SpinHour->value()};
    ListTamsk->setEnabled(false);
    ButtonImport->setEnabled(false);
    // If the job does not start, the list comes back and updateButton restores the button.
    if (!m_run->start([chosen, options](polvane::Store &store, exchange::JobControl &control, QString *error) {
            return exchange::ImportTamsk(store, chosen, options, control, error);
        })) {
        ListTamsk->setEnabled(true);
        updateButton();
    }
}

void TFormImportTamsk::reject()
{
    // Waits for any running Tamsk import to end before the dialog closes.
    m_run->stopAndWait();
    QDialog::reject();
}

} // namespace registrar
