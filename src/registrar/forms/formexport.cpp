/*
 * Builds the two export dialogs, one for configuration and one for meter data, and the filter
 * panel they share. ExportFilterPanel fills its street, substation and route lists through Prepare
 * and loads the house list from the store when a street is picked. It also writes the city options
 * back to Registrar's settings on every change, and Filter() turns its current choices into an
 * exchange::ExportFilter. Each dialog asks for a target file through AskExchangeFile, builds a
 * request by value, disables its buttons and hands a job to ExchangeRun. The run's finished signal
 * turns the buttons back on and reports any error through dialogs.message, and reject waits for
 * the run to stop before closing.
 */
#include "registrar/forms/formexport.h"

#include "common/reports/reportrows.h"
#include "common/store/store.h"
#include "common/vocab/colors.h"
#include "platform/settings.h"
#include "registrar/forms/exchangerun.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace registrar {

namespace {

// First item of the house list. It sits at index 0, so chosen() reads it as no house filter.
const QString AllHouses = QStringLiteral("для всех");
const QString XmlFilter = QStringLiteral("Файлы xml (*.xml)");

// Paints the widget's background with TintColor of its own button colour. setAutoFillBackground is
// needed, because without it the Window colour set here is not drawn.
void tint(QWidget *w)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Window, polvane::TintColor(p.color(QPalette::Button), 0, 0, -8));
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

// Index 0 (the "all" item that Prepare puts first) and -1 (an empty list) both give an empty
// string, which Filter treats as no restriction. For example, with items ["все", "Ленина"], index
// 1 gives "Ленина" and index 0 gives "".
QString chosen(const QComboBox *combo)
{
    return combo->currentIndex() > 0 ? combo->currentText() : QString();
}

} // namespace

// If the hook d.file is set, it alone picks the file. Otherwise opening uses the static Qt dialog,
// while saving builds a dialog object so that a default suffix can be set: typing "report" gives
// "report.xml". Cancelling, or accepting with no file selected, returns an empty string.
QString AskExchangeFile(const ExchangeDialogs &d, QWidget *parent, const QString &title, const QString &filter,
                        bool save)
{
    if (d.file)
        return d.file(parent, title, filter, save);
    if (!save)
        return QFileDialog::getOpenFileName(parent, title, QString(), filter);
    QFileDialog dialog(parent, title, QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("xml"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

ExportFilterPanel::ExportFilterPanel(QWidget *parent) : QWidget(parent)
{
    auto *grid = new QGridLayout(this);
    // Puts the label at the given column and the combo at column + 1, so each grid row holds two
    // label/combo pairs across four columns.
    const auto combo = [&](const QString &label, int row, int column) {
        auto *c = new QComboBox(this);
        c->setMinimumWidth(150);
        grid->addWidget(new QLabel(label, this), row, column);
        grid->addWidget(c, row, column + 1);
        return c;
    };
    ComboStreet = combo(QStringLiteral("Улица:"), 0, 0);
    ComboHouse = combo(QStringLiteral("Дом:"), 0, 2);
    ComboTp = combo(QStringLiteral("ТП:"), 1, 0);
    ComboRoute = combo(QStringLiteral("Маршрут:"), 1, 2);
    CheckCity = new QCheckBox(QStringLiteral("Добавлять к адресу город"), this);
    EditCity = new QLineEdit(this);
    grid->addWidget(CheckCity, 2, 0, 1, 2);
    grid->addWidget(EditCity, 2, 2, 1, 2);
    // Settings are read once, here. The handlers below write them back on every toggle and every
    // keystroke, so the next panel created in either export dialog starts from the latest values.
    const auto settings = polvane::openSettings(QStringLiteral("Registrar"));
    CheckCity->setChecked(polvane::ReadBoolSetting(*settings, QStringLiteral("AddCity")).value_or(false));
    EditCity->setText(settings->value(QStringLiteral("NameCity")).toString());
    // The city name can be edited only while the checkbox is on; the toggled handler keeps the two
    // in step.
    EditCity->setEnabled(CheckCity->isChecked());
    connect(CheckCity, &QCheckBox::toggled, this, [this](bool on) {
        EditCity->setEnabled(on);
        polvane::openSettings(QStringLiteral("Registrar"))->setValue(QStringLiteral("AddCity"), on);
    });
    connect(EditCity, &QLineEdit::textChanged, this, [](const QString &text) {
        polvane::openSettings(QStringLiteral("Registrar"))->setValue(QStringLiteral("NameCity"), text);
    });
    // Picking a street reloads the house list. Prepare blocks this signal while it refills the
    // lists, so it clears the houses itself.
    connect(ComboStreet, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { ComboStreetChange(); });
}

void ExportFilterPanel::Prepare(const QStringList &streets, const QStringList &stations, const QStringList &routes)
{
    // QSignalBlocker stops clear/addItems from firing currentIndexChanged into ComboStreetChange
    // during the refill. The index then lands on 0 (the "all" item), or on -1 when the list is
    // empty.
    const auto fill = [](QComboBox *c, const QStringList &items) {
        const QSignalBlocker block(c);
        c->clear();
        c->addItems(items);
        c->setCurrentIndex(items.isEmpty() ? -1 : 0);
    };
    fill(ComboStreet, streets);
    fill(ComboTp, stations);
    fill(ComboRoute, routes);
    // The street is now at "all", and for that no house list applies.
    ComboHouse->clear();
}

void ExportFilterPanel::ComboStreetChange()
{
    // Cleared first, so a street of "all", an empty list or a missing store each leave the house
    // combo empty.
    ComboHouse->clear();
    polvane::Store *store = polvane::Store::current();
    if (ComboStreet->currentIndex() <= 0 || !store)
        return;
    ComboHouse->addItem(AllHouses);
    // The street is bound as a named parameter. If the query gives no result, only the AllHouses
    // item stays in the list.
    const auto rows = store->select(QStringLiteral("SELECT DISTINCT(house) FROM account WHERE street = :street\n"
                                                   "ORDER BY house"),
                                    {{QStringLiteral("street"), ComboStreet->currentText()}});
    if (rows)
        for (const auto &r : *rows)
            ComboHouse->addItem(r[0].toString());
    // Selects AllHouses, so Filter sends no house until the operator picks one.
    ComboHouse->setCurrentIndex(0);
}

exchange::ExportFilter ExportFilterPanel::Filter() const
{
    exchange::ExportFilter f;
    f.street = chosen(ComboStreet);
    // A house is taken only together with a street; with no street it keeps its default value in
    // the filter.
    if (!f.street.isEmpty())
        f.house = chosen(ComboHouse);
    f.transStation = chosen(ComboTp);
    f.route = chosen(ComboRoute);
    f.addCity = CheckCity->isChecked();
    // The city text is passed even when addCity is off; the flag decides whether it is used.
    f.city = EditCity->text();
    return f;
}

// ---------------------------------------------------------------- configuration

TFormExportOskel::TFormExportOskel(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Экспорт конфигурации"));
    setObjectName(QStringLiteral("FormExportOskel"));
    auto *layout = new QVBoxLayout(this);
    Panel = new ExportFilterPanel(this);
    layout->addWidget(Panel);
    ButtonExport = new QPushButton(QStringLiteral("Экспортировать конфигурацию"), this);
    layout->addWidget(ButtonExport);
    auto *bottom = new QHBoxLayout;
    Gauge = new QProgressBar(this);
    ButtonCancel = new QPushButton(QStringLiteral("Отмена"), this);
    bottom->addWidget(Gauge, 1);
    bottom->addWidget(ButtonCancel);
    layout->addLayout(bottom);
    tint(this);
    // SetFixedSize pins the dialog to its layout's size hint, so the operator cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // ExchangeRun takes over the gauge and the Cancel button. The finished handler below ignores
    // the second flag and only turns Export back on and shows the error text.
    m_run = new ExchangeRun(Gauge, ButtonCancel, this);
    connect(ButtonExport, &QPushButton::clicked, this, &TFormExportOskel::Export);
    connect(m_run, &ExchangeRun::finished, this, [this](bool ok, bool, const QString &error) {
        ButtonExport->setEnabled(true);
        if (!ok && dialogs.message)
            dialogs.message(this, QStringLiteral("Ошибка"), error);
    });
}

void TFormExportOskel::Export()
{
    // An empty path means the operator cancelled; nothing changes.
    const QString path = AskExchangeFile(dialogs, this, windowTitle(), XmlFilter, true);
    if (path.isEmpty())
        return;
    // The request is filled now and captured by value, so changing the panel while the job runs
    // does not affect it. The timestamp is the moment of the click.
    exchange::ConfigExport request{path, Panel->Filter(), QDateTime::currentDateTime()};
    ButtonExport->setEnabled(false);
    // The job captures this so that it can post warnings back. This is why reject must wait for
    // the run before the dialog goes away.
    const bool started = m_run->start([this, request](polvane::Store &store, exchange::JobControl &control, QString *error) {
        QStringList warnings;
        const bool ok = exchange::ExportConfiguration(store, request, control, &warnings, error);
        // Warnings are shown only on success. invokeMethod with this as the context runs the
        // message box in the dialog's thread.
        if (ok && !warnings.isEmpty())
            QMetaObject::invokeMethod(this, [this, warnings] {
                if (dialogs.message)
                    dialogs.message(this, QStringLiteral("Предупреждение"), warnings.join(QLatin1Char('\n')));
            });
        return ok;
    });
    // The run did not start, so the button is turned back on here.
    if (!started)
        ButtonExport->setEnabled(true);
}

void TFormExportOskel::reject()
{
    // Waits for any running job to end before closing, because the jobs capture the dialog.
    m_run->stopAndWait();
    QDialog::reject();
}

// ---------------------------------------------------------------- data

TFormExportPrell::TFormExportPrell(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Экспорт данных"));
    setObjectName(QStringLiteral("FormExportPrell"));
    auto *layout = new QVBoxLayout(this);
    auto *period = new QHBoxLayout;
    DateFrom = polvane::newDateEdit(this);
    DateTo = polvane::newDateEdit(this);
    const QDate today = QDate::currentDate();
    // The default period runs from the first day of the current month to today: on the 17th it
    // covers the 1st to the 17th.
    DateFrom->setDate(QDate(today.year(), today.month(), 1));
    DateTo->setDate(today);
    period->addWidget(new QLabel(QStringLiteral("Экспортировать данные счетчиков с "), this));
    period->addWidget(DateFrom);
    period->addWidget(new QLabel(QStringLiteral("по"), this));
    period->addWidget(DateTo);
    period->addStretch();
    layout->addLayout(period);
    Panel = new ExportFilterPanel(this);
    layout->addWidget(Panel);
    const auto button = [&](const QString &text) {
        auto *b = new QPushButton(text, this);
        layout->addWidget(b);
        return b;
    };
    ButtonTariff = button(QStringLiteral("Экспортировать тарифицируемые показания"));
    ButtonNonTariff = button(QStringLiteral("Экспортировать нетарифицируемые показания"));
    ButtonTamper = button(QStringLiteral("Экспортировать внешние воздействия"));
    ButtonService = button(QStringLiteral("Экспортировать служебные данные"));
    auto *bottom = new QHBoxLayout;
    Gauge = new QProgressBar(this);
    ButtonCancel = new QPushButton(QStringLiteral("Отмена"), this);
    bottom->addWidget(Gauge, 1);
    bottom->addWidget(ButtonCancel);
    layout->addLayout(bottom);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_run = new ExchangeRun(Gauge, ButtonCancel, this);
    // Each button starts the same Export with its own DataKind; the "внешние воздействия" button
    // maps to Influence.
    connect(ButtonTariff, &QPushButton::clicked, this, [this] { Export(exchange::DataKind::Tariff); });
    connect(ButtonNonTariff, &QPushButton::clicked, this, [this] { Export(exchange::DataKind::NonTariff); });
    connect(ButtonTamper, &QPushButton::clicked, this, [this] { Export(exchange::DataKind::Influence); });
    connect(ButtonService, &QPushButton::clicked, this, [this] { Export(exchange::DataKind::Service); });
    connect(m_run, &ExchangeRun::finished, this, [this](bool ok, bool, const QString &error) {
        setBusy(false);
        if (!ok && dialogs.message)
            dialogs.message(this, QStringLiteral("Ошибка"), error);
    });
}

// Turns all four export buttons off or on together, so no second export can be started while one
// is busy.
void TFormExportPrell::setBusy(bool busy)
{
    for (QPushButton *b : {ButtonTariff, ButtonNonTariff, ButtonTamper, ButtonService})
        b->setEnabled(!busy);
}

void TFormExportPrell::Export(exchange::DataKind kind)
{
    const QString path = AskExchangeFile(dialogs, this, windowTitle(), XmlFilter, true);
    if (path.isEmpty())
        return;
    // Dates and filter are copied into the request when the button is clicked; later edits do not
    // reach a running job.
    exchange::DataExport request{path, kind, Panel->Filter(), DateFrom->date(), DateTo->date(),
                                 QDateTime::currentDateTime()};
    setBusy(true);
    // This job captures only the request, not the dialog, since it posts no warnings. If start
    // fails, the buttons are turned back on at once.
    if (!m_run->start([request](polvane::Store &store, exchange::JobControl &control, QString *error) {
            return exchange::ExportData(store, request, control, error);
        }))
        setBusy(false);
}

void TFormExportPrell::reject()
{
    // Stops and waits for the running export before the dialog closes.
    m_run->stopAndWait();
    QDialog::reject();
}

} // namespace registrar
