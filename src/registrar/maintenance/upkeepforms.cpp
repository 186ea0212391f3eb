/*
 * Small windows for store upkeep: deleting an old period, choosing the working folder, renaming a
 * street, editing system_info values and listing a point's meters. Each window bound to a store
 * keeps a reference to it and an UpkeepHooks value: messages go through say, questions through the
 * ask hook, and the deletion through runJob. The windows read their data through the upkeep
 * functions when built and read it again after each change, so what they show follows the store.
 * TFormWorkDir never touches the store; it only writes or removes the "DbPath" setting.
 */
#include "registrar/maintenance/upkeepforms.h"

#include "common/lists/reportlist.h"
#include "common/startup/storepaths.h"
#include "common/store/storecopy.h"
#include "platform/settings.h"
#include "registrar/maintenance/upkeep.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace registrar {

namespace {

// Text is shown only when a message hook is set; with an empty hook the text is dropped and the
// caller goes on as if it had been shown.
void say(const UpkeepHooks &hooks, QWidget *parent, const QString &caption, const QString &text)
{
    if (hooks.message)
        hooks.message(parent, caption, text);
}

// A set run hook replaces RunStoreJob completely, and its result and error come back unchanged.
// Otherwise RunStoreJob gets the store's location rather than the store object, together with the
// ask hook.
bool runJob(const UpkeepHooks &hooks, QWidget *parent, polvane::Store &store, const QString &caption,
            const StoreJob &job, QString *error)
{
    if (hooks.run)
        return hooks.run(caption, job, error);
    return RunStoreJob(parent, caption, store.location(), job, error, hooks.ask);
}

// Cells are read-only unless asked otherwise. Only the value column of TFormSystemInfo is
// editable, so that is the only place where the operator can change an item.
QTableWidgetItem *cell(const QString &text, bool editable = false)
{
    auto *item = new QTableWidgetItem(text);
    if (!editable)
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

} // namespace

// ---------------------------------------------------------------- TFormDelOld

TFormDelOld::TFormDelOld(polvane::Store &store, UpkeepHooks hooks, QWidget *parent)
    : QDialog(parent), m_store(store), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("FormDelOld"));
    setWindowTitle(QStringLiteral("Удаление устаревних данных"));
    resize(520, 240);
    auto *layout = new QVBoxLayout(this);
    // One row for each span that ReadSpans returns; Refill writes at most the first two.
    Grid = new QTableWidget(2, 4, this);
    Grid->setHorizontalHeaderLabels({QStringLiteral("Данные "), QStringLiteral("Записей"), QStringLiteral("Самая ранняя"),
                                     QStringLiteral("Самая поздняя")});
    Grid->verticalHeader()->hide();
    Grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    layout->addWidget(Grid);
    auto *row = new QHBoxLayout;
    DateFrom = new QDateEdit(this);
    DateTo = new QDateEdit(this);
    // Both date fields use the same dd.MM.yyyy format as the grid's date columns.
    for (QDateEdit *d : {DateFrom, DateTo}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    }
    row->addWidget(new QLabel(QStringLiteral("Удалить с"), this));
    row->addWidget(DateFrom);
    row->addWidget(new QLabel(QStringLiteral("по"), this));
    row->addWidget(DateTo);
    row->addStretch();
    BtnDelete = new QPushButton(QStringLiteral("Удалить"), this);
    row->addWidget(BtnDelete);
    layout->addLayout(row);
    connect(BtnDelete, &QPushButton::clicked, this, &TFormDelOld::BtnDeleteClick);
    // Filling the grid here also proposes the dates before the window is first shown.
    Refill();
}

void TFormDelOld::Refill()
{
    QString error;
    const auto spans = upkeep::ReadSpans(m_store, &error);
    // On a read error the grid and the date fields keep what they already held.
    if (!spans) {
        say(m_hooks, this, QStringLiteral("Ошибка"), error);
        return;
    }
    // The i < 2 bound keeps the writes inside the grid's two fixed rows even if more spans come
    // back.
    for (int i = 0; i < spans->size() && i < 2; ++i) {
        const upkeep::DataSpan &s = spans->at(i);
        Grid->setItem(i, 0, cell(s.caption));
        Grid->setItem(i, 1, cell(QString::number(s.count)));
        // Dates are written only for a span that has rows; with count 0 both date cells stay
        // empty.
        Grid->setItem(i, 2, cell(s.count > 0 ? s.first.toString(QStringLiteral("dd.MM.yyyy")) : QString()));
        Grid->setItem(i, 3, cell(s.count > 0 ? s.last.toString(QStringLiteral("dd.MM.yyyy")) : QString()));
    }
    // Without any rows ProposeRange gives nullopt and the date fields keep their values.
    // Otherwise, for example, an earliest date of 15.03.2019 proposes 15.03.2019 to 31.12.2019.
    if (const auto range = upkeep::ProposeRange(*spans)) {
        DateFrom->setDate(range->first);
        DateTo->setDate(range->second);
    }
}

void TFormDelOld::BtnDeleteClick()
{
    // Any answer other than Ok, closing the box included, leaves the data untouched.
    if (polvane::AskOperator(m_hooks.ask, this, QMessageBox::Question, QStringLiteral("Удаление"),
                             QStringLiteral("Вы подтверждаете удаление данных?"), QMessageBox::Ok | QMessageBox::Cancel)
        != QMessageBox::Ok)
        return;
    // The dates are read here on the window's thread and captured by value, so the job never
    // touches the widgets.
    const QDate from = DateFrom->date();
    const QDate to = DateTo->date();
    QString error;
    const bool ok = runJob(m_hooks, this, m_store, QStringLiteral("Удаление"),
                           [from, to](polvane::Store &store, upkeep::JobControl &control, QString *jobError) {
                               // Only success reaches the caller; the number of deleted rows is
                               // dropped.
                               return upkeep::DeleteOld(store, from, to, &control, jobError).has_value();
                           },
                           &error);
    // The message uses the error text that the job or the run hook left behind.
    if (!ok)
        say(m_hooks, this, QStringLiteral("Удаление"), error);
    // The grid is refilled even after a failure, because a stopped deletion keeps the chunks it
    // already finished.
    Refill();
}

// ---------------------------------------------------------------- TFormWorkDir

TFormWorkDir::TFormWorkDir(const polvane::StoreLocation &current, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormWorkDir"));
    setWindowTitle(QStringLiteral("Рабочая папка"));
    resize(480, 160);
    // Whether the store is on a server is decided only by its engine; in that case the folder
    // controls are hidden below.
    m_server = current.engine == polvane::StoreLocation::Engine::PostgreSQL;
    auto *layout = new QVBoxLayout(this);
    ComboChoice = new QComboBox(this);
    ComboChoice->addItems({QStringLiteral("Использовать локальную папку"), QStringLiteral("Использовать сетевую папку")});
    layout->addWidget(ComboChoice);
    auto *row = new QHBoxLayout;
    EditFolder = new QLineEdit(this);
    BtnBrowse = new QToolButton(this);
    BtnBrowse->setText(QStringLiteral("..."));
    BtnBrowse->setToolTip(QStringLiteral("Выбор рабочей папки"));
    row->addWidget(EditFolder);
    row->addWidget(BtnBrowse);
    layout->addLayout(row);
    LabelNote = new QLabel(QStringLiteral("Изменения вступят в силу после перезапуска приложения"), this);
    LabelNote->setWordWrap(true);
    layout->addWidget(LabelNote);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    BtnOk = new QPushButton(QStringLiteral("Ok"), this);
    auto *cancel = new QPushButton(QStringLiteral("Отмена"), this);
    buttons->addWidget(BtnOk);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    if (m_server) {
        // The store is on a server: the folder choice does not apply.
        ComboChoice->setEnabled(false);
        EditFolder->setVisible(false);
        BtnBrowse->setVisible(false);
        LabelNote->setText(QStringLiteral("Используется БД на сервере PostgreSQL (%1); рабочая папка не применяется.")
                               .arg(current.display()));
    } else {
        // The network choice is preselected only when the current folder is not the default folder
        // by SameFolder's test, and only then is the folder put in the field.
        const bool other = !polvane::storecopy::SameFolder(current.folder, polvane::defaultStoreFolder());
        ComboChoice->setCurrentIndex(other ? 1 : 0);
        if (other)
            EditFolder->setText(QDir::toNativeSeparators(current.folder));
    }
    // Changing either the choice or the text re-evaluates visibility and the Ok button.
    connect(ComboChoice, &QComboBox::currentIndexChanged, this, &TFormWorkDir::UpdateOk);
    connect(EditFolder, &QLineEdit::textChanged, this, &TFormWorkDir::UpdateOk);
    connect(BtnBrowse, &QToolButton::clicked, this, [this] {
        const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("Рабочая папка"), EditFolder->text());
        if (!dir.isEmpty())
            EditFolder->setText(QDir::toNativeSeparators(dir));
    });
    // Ok closes the window either way: accepted only when Apply wrote the setting, rejected
    // otherwise, so the caller can tell the two apart from the result.
    connect(BtnOk, &QPushButton::clicked, this, [this] {
        if (Apply())
            accept();
        else
            reject();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The first call sets the field's visibility and the Ok state for the preselected choice.
    UpdateOk();
}

void TFormWorkDir::UpdateOk()
{
    const bool network = ComboChoice->currentIndex() == 1;
    if (!m_server) {
        EditFolder->setVisible(network);
        BtnBrowse->setVisible(network);
    }
    // Ok is enabled for a server store, for the local choice, or for a network folder that exists.
    // For example, " D:\Data " is trimmed and turned into "D:/Data" before the isDir check.
    BtnOk->setEnabled(m_server || !network || QFileInfo(QDir::fromNativeSeparators(EditFolder->text().trimmed())).isDir());
}

bool TFormWorkDir::Apply()
{
    // The check on BtnOk repeats UpdateOk's rule, so a direct call cannot save a path that is not
    // a folder. A server store returns false and leaves the settings alone.
    if (m_server || !BtnOk->isEnabled())
        return false;
    // Index 1 stores the trimmed folder with forward slashes; the local choice removes the key, so
    // the default folder applies at the next start.
    const auto settings = polvane::openSettings();
    if (ComboChoice->currentIndex() == 1)
        settings->setValue(QStringLiteral("DbPath"), QDir::fromNativeSeparators(EditFolder->text().trimmed()));
    else
        settings->remove(QStringLiteral("DbPath"));
    // The change is written out before true is returned.
    settings->sync();
    return true;
}

// ---------------------------------------------------------------- TFormRenameStreet

TFormRenameStreet::TFormRenameStreet(polvane::Store &store, UpkeepHooks hooks, QWidget *parent)
    : QDialog(parent), m_store(store), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("FormRenameStreet"));
    setWindowTitle(QStringLiteral("Переименовать улицу"));
    auto *layout = new QFormLayout(this);
    ComboOld = new QComboBox(this);
    ComboNew = new QComboBox(this);
    // The new name may be typed freely or picked from the existing streets, up to 50 characters.
    ComboNew->setEditable(true);
    ComboNew->lineEdit()->setMaxLength(50);
    ComboOld->setMinimumWidth(260);
    ComboNew->setMinimumWidth(260);
    layout->addRow(QStringLiteral("Улицу"), ComboOld);
    layout->addRow(QStringLiteral("переименовать в"), ComboNew);
    BtnRename = new QPushButton(QStringLiteral("Переименовать"), this);
    layout->addRow(BtnRename);
    connect(BtnRename, &QPushButton::clicked, this, &TFormRenameStreet::BtnRenameClick);
    // Renaming needs a non-blank new name and at least one existing street to rename.
    connect(ComboNew, &QComboBox::editTextChanged, this,
            [this](const QString &text) { BtnRename->setEnabled(!text.trimmed().isEmpty() && ComboOld->count() > 0); });
    Reload();
}

void TFormRenameStreet::Reload(const QString &select)
{
    QString error;
    const auto streets = upkeep::Streets(m_store, &error);
    // After a read error both lists are still cleared and left empty.
    if (!streets)
        say(m_hooks, this, QStringLiteral("Ошибка"), error);
    for (QComboBox *c : {ComboOld, ComboNew}) {
        c->clear();
        c->addItems(streets.value_or(QStringList()));
        // The selection is searched for in each list. When it is not found, ComboOld falls back to
        // its first street and ComboNew to no selection (-1). For example, Reload("B") after
        // renaming "A" to "B" selects "B" in both lists.
        const int at = select.isEmpty() ? -1 : c->findText(select);
        c->setCurrentIndex(c == ComboOld && at < 0 && c->count() > 0 ? 0 : at);
    }
    // Without a selection the new-name field starts blank.
    if (select.isEmpty())
        ComboNew->setEditText(QString());
    // The button state is set again here because the refill may have changed both the text and the
    // count.
    BtnRename->setEnabled(!ComboNew->currentText().trimmed().isEmpty() && ComboOld->count() > 0);
}

void TFormRenameStreet::BtnRenameClick()
{
    const QString to = ComboNew->currentText().trimmed();
    QString error;
    // When no old street is selected, RenameStreet is not called and error stays empty, so the
    // message says that no street was chosen.
    if (ComboOld->currentIndex() < 0 || !upkeep::RenameStreet(m_store, ComboOld->currentText(), to, &error)) {
        say(m_hooks, this, QStringLiteral("Переименовать улицу"),
            error.isEmpty() ? QStringLiteral("Улица не выбрана") : error);
        return;
    }
    // Reloading with the new name selects it in both lists, showing the result of the rename.
    Reload(to);
}

// ---------------------------------------------------------------- TFormSystemInfo

TFormSystemInfo::TFormSystemInfo(polvane::Store &store, UpkeepHooks hooks, QWidget *parent)
    : QDialog(parent), m_store(store), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("FormSystemInfo"));
    setWindowTitle(QStringLiteral("Описание системы"));
    resize(480, 300);
    auto *layout = new QVBoxLayout(this);
    Grid = new QTableWidget(0, 2, this);
    Grid->setHorizontalHeaderLabels({QStringLiteral("Параметр"), QStringLiteral("Значение")});
    Grid->verticalHeader()->hide();
    Grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    layout->addWidget(Grid);
    // Each edit in the value column is saved at once. m_filling makes the handler ignore the
    // itemChanged signals that Reload's own setItem calls raise.
    connect(Grid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (m_filling || item->column() != 1)
            return;
        QString error;
        // The row's id was stored in the value cell's UserRole by Reload.
        const int id = item->data(Qt::UserRole).toInt();
        if (!upkeep::WriteSystemValue(m_store, id, item->text(), &error)) {
            say(m_hooks, this, QStringLiteral("Ошибка"), error);
            // After a failed write, reading again puts the stored value back over the rejected
            // edit.
            Reload();
        }
    });
    Reload();
}

// Values are read again on every show, so a window that was reopened displays what the store holds
// now.
void TFormSystemInfo::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    Reload();
}

void TFormSystemInfo::Reload()
{
    QString error;
    const auto rows = upkeep::ReadSystemInfo(m_store, &error);
    if (!rows)
        say(m_hooks, this, QStringLiteral("Ошибка"), error);
    // The flag stays set while the rows are rebuilt, so none of these cell writes is sent back to
    // the store.
    m_filling = true;
    Grid->setRowCount(0);
    for (const upkeep::SystemRow &r : rows.value_or(QVector<upkeep::SystemRow>())) {
        const int at = Grid->rowCount();
        Grid->insertRow(at);
        Grid->setItem(at, 0, cell(r.name));
        QTableWidgetItem *value = cell(r.value, true);
        value->setData(Qt::UserRole, r.id);
        Grid->setItem(at, 1, value);
    }
    m_filling = false;
}

// ---------------------------------------------------------------- TFormInfo

TFormInfo::TFormInfo(polvane::Store &store, int accountId, QWidget *parent) : QDialog(parent), account_id(accountId)
{
    setObjectName(QStringLiteral("FormInfo"));
    setWindowTitle(QStringLiteral("Инфо"));
    resize(360, 220);
    auto *layout = new QVBoxLayout(this);
    ListInfo = new polvane::ReportList(this);
    ListInfo->SetColumns({{QStringLiteral("Счетчик"), polvane::SortText, 200},
                          {QStringLiteral("Последнее задание"), polvane::SortNone, 120}});
    layout->addWidget(ListInfo);
    QString error;
    // Errors are shown as a row in the list rather than in a message box. On failure the loop adds
    // nothing, and the error row is the only one.
    const auto rows = upkeep::ReadPointInfo(store, accountId, &error);
    for (const upkeep::InfoRow &r : rows.value_or(QVector<upkeep::InfoRow>()))
        ListInfo->AddRow({r.meter, r.lastTask});
    if (!rows)
        ListInfo->AddRow({error, QString()});
}

} // namespace registrar
