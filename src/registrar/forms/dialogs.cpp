/*
 * Builds the registrar's small modal dialogs: a read-only notice memo, a column chooser that reads
 * and writes a column bitmask, a plan chooser that allows only a single choice, and the about box
 * with its painted gradient. The column and plan choosers share okCancel for their buttons.
 * Callers fill a dialog through its setter, run it, then read Mask() or Chosen().
 */
#include "registrar/forms/dialogs.h"
#include "polvane_version.h"

#include "registrar/pointlist/pointlist.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace registrar {

namespace {

// Adds an accept button (named BtnOk, text okText) and "Отмена" wired to accept and reject. It
// returns the accept button so that callers can enable or disable it.
QPushButton *okCancel(QDialog *dialog, QVBoxLayout *layout, const QString &okText = QStringLiteral("Ok"))
{
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *ok = buttons->addButton(okText, QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("BtnOk"));
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return ok;
}

} // namespace

TFormNote::TFormNote(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormNote"));
    setWindowTitle(QStringLiteral("Блокнот"));
    resize(480, 320);
    auto *layout = new QVBoxLayout(this);
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setReadOnly(true);
    layout->addWidget(Memo, 1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    BtnExit = new QPushButton(QStringLiteral("Выход"), this);
    BtnExit->setObjectName(QStringLiteral("BtnExit"));
    connect(BtnExit, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(BtnExit);
    layout->addLayout(row);
}

void TFormNote::SetLines(const QStringList &lines)
{
    // One list entry per memo line; an empty list gives an empty memo.
    Memo->setPlainText(lines.join(QLatin1Char('\n')));
}

QString TFormNote::Text() const
{
    return Memo->toPlainText();
}

TFormSelColumn::TFormSelColumn(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormSelColumn"));
    setWindowTitle(QStringLiteral("Выбор столбцов"));
    auto *layout = new QVBoxLayout(this);
    ListColumns = new QListWidget(this);
    ListColumns->setObjectName(QStringLiteral("ListColumns"));
    // One checkable item per column name, so item i stands for column bit i.
    for (const QString &name : pointlist::ColumnNames()) {
        auto *item = new QListWidgetItem(name, ListColumns);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(Qt::Unchecked);
    }
    // The first two items are forced on. Their flags leave out ItemIsEnabled, so they show checked
    // but greyed and cannot be toggled. This needs ColumnNames to supply at least two names.
    for (int i = 0; i < 2; ++i) {
        ListColumns->item(i)->setCheckState(Qt::Checked);
        ListColumns->item(i)->setFlags(Qt::ItemIsUserCheckable); // shown checked, cannot change
    }
    layout->addWidget(ListColumns, 1);
    BtnOk = okCancel(this, layout);
    resize(240, 360);
}

void TFormSelColumn::SetMask(quint32 mask)
{
    // Starts at item 2; the two forced items keep their fixed check state whatever mask says.
    for (int i = 2; i < ListColumns->count(); ++i)
        ListColumns->item(i)->setCheckState(pointlist::ColumnOn(mask, i) ? Qt::Checked : Qt::Unchecked);
}

quint32 TFormSelColumn::Mask() const
{
    // Forced columns always start the mask, then each checked item i from 2 sets bit i. With the
    // header's value 3 and items 2 and 4 checked, the result is 3 + 4 + 16 = 23.
    quint32 mask = pointlist::ForcedColumns;
    for (int i = 2; i < ListColumns->count(); ++i) {
        if (ListColumns->item(i)->checkState() == Qt::Checked)
            mask |= 1u << i;
    }
    return mask;
}

TFormSelMap::TFormSelMap(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormSelMap"));
    setWindowTitle(QStringLiteral("Выбор плана"));
    auto *layout = new QVBoxLayout(this);
    ListMap = new QListWidget(this);
    ListMap->setObjectName(QStringLiteral("ListMap"));
    layout->addWidget(ListMap, 1);
    BtnOk = okCancel(this, layout);
    connect(ListMap, &QListWidget::itemSelectionChanged, this,
            [this] { BtnOk->setEnabled(ListMap->selectedItems().size() == 1); });
    // A double click accepts the dialog at once with the clicked plan.
    connect(ListMap, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    resize(260, 280);
}

void TFormSelMap::SetNames(const QStringList &names)
{
    ListMap->clear();
    ListMap->addItems(names);
    // The first plan is preselected. With no names, nothing is selected and Ok stays disabled.
    if (ListMap->count() > 0)
        ListMap->setCurrentRow(0);
    BtnOk->setEnabled(ListMap->selectedItems().size() == 1);
}

QString TFormSelMap::Chosen() const
{
    const auto selected = ListMap->selectedItems();
    // Empty string unless exactly one item is selected.
    return selected.size() == 1 ? selected.first()->text() : QString();
}

TFormAbout::TFormAbout(const QString &title, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormAbout"));
    setWindowTitle(QStringLiteral("О программе"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    auto *layout = new QVBoxLayout(this);
    // The title is HTML-escaped because the label shows it inside rich-text bold tags.
    auto *name = new QLabel(QStringLiteral("<b>%1</b>").arg(title.toHtmlEscaped()), this);
    name->setObjectName(QStringLiteral("LabelTitle"));
    auto *version = new QLabel(VersionText(), this);
    version->setObjectName(QStringLiteral("LabelVersion"));
    auto *contacts = new QLabel(QStringLiteral("Служба учета электроэнергии\n"
                                               "Телефон: +7 (000) 000-00-00\n"
                                               "Почта: support@polvane.example"),
                                this);
    contacts->setObjectName(QStringLiteral("LabelContacts"));
    for (QLabel *label : {name, version, contacts}) {
        label->setAlignment(Qt::AlignHCenter);
        layout->addWidget(label);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    setMinimumWidth(320);
}

QString TFormAbout::VersionText()
{
    // The macro's string is joined to the literal at compile time, so the text is fixed when
    // built.
    return QStringLiteral("Версия " POLVANE_VERSION);
}

void TFormAbout::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A vertical gradient from white at the top to an olive tone at the bottom fills the whole
    // dialog behind the labels.
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, Qt::white);
    gradient.setColorAt(1, QColor(191, 191, 127));
    painter.fillRect(rect(), gradient);
}

} // namespace registrar
