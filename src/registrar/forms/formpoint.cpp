/*
 * Dialog that ties the metering point account_id to a named position record. Prepare() resets the
 * state of each showing, fills the editable name list from the current store and shows the bound
 * record, if there is one. Editing the name looks up a record of that name and shows its
 * coordinates. GPS copies the receiver's strings into s_x and s_y, and Ok passes name and strings
 * to BindPoint and keeps the returned id in point_id. A one-second timer keeps the GPS button in
 * step with the fix.
 */
#include "registrar/forms/formpoint.h"

#include "common/store/store.h"
#include "links/gps/coord.h"
#include "registrar/pointbinding/pointbinding.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace registrar {

using namespace pointbinding;

TFormPoint::TFormPoint(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormPoint"));
    setWindowTitle(QStringLiteral("Привязка точки учета на местности"));
    auto *layout = new QVBoxLayout(this);
    PanelAddress = new QLabel(this);
    PanelAddress->setObjectName(QStringLiteral("PanelAddress"));
    PanelAddress->setFrameShape(QFrame::StyledPanel);
    PanelAddress->setAlignment(Qt::AlignCenter);
    layout->addWidget(PanelAddress);
    auto *form = new QFormLayout;
    ComboPoint = new QComboBox(this);
    ComboPoint->setObjectName(QStringLiteral("ComboPoint"));
    ComboPoint->setEditable(true);
    ComboPoint->setInsertPolicy(QComboBox::NoInsert);
    // Caps a typed name at NameLength, the same limit Prepare() uses when it offers the address as
    // a name.
    ComboPoint->lineEdit()->setMaxLength(NameLength);
    EditX = new QLineEdit(this);
    EditX->setObjectName(QStringLiteral("EditX"));
    EditY = new QLineEdit(this);
    EditY->setObjectName(QStringLiteral("EditY"));
    // The coordinate fields change only through showCoords() or BtnGpsClick(), never by typing.
    for (QLineEdit *e : {EditX, EditY})
        e->setReadOnly(true);
    form->addRow(QStringLiteral("Название:"), ComboPoint);
    form->addRow(QStringLiteral("Долгота:"), EditX);
    form->addRow(QStringLiteral("Широта:"), EditY);
    layout->addLayout(form);
    auto *row = new QHBoxLayout;
    BtnGps = new QPushButton(QStringLiteral("GPS"), this);
    BtnGps->setObjectName(QStringLiteral("BtnGps"));
    BtnGps->setEnabled(false);
    BtnOk = new QPushButton(QStringLiteral("Ok"), this);
    BtnOk->setObjectName(QStringLiteral("BtnOk"));
    BtnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    row->addWidget(BtnGps);
    row->addStretch(1);
    row->addWidget(BtnOk);
    row->addWidget(BtnCancel);
    layout->addLayout(row);

    // GpsSource offers no change signal, so the fix is polled once a second.
    TimerGps = new QTimer(this);
    TimerGps->setInterval(1000);
    connect(TimerGps, &QTimer::timeout, this, &TFormPoint::TimerGpsTimer);
    TimerGps->start();
    connect(BtnGps, &QPushButton::clicked, this, &TFormPoint::BtnGpsClick);
    connect(ComboPoint, &QComboBox::editTextChanged, this, &TFormPoint::ComboPointChange);
    // The dialog closes only when BtnOkClick() succeeds; on failure it stays open after the
    // message has been shown.
    connect(BtnOk, &QPushButton::clicked, this, [this] {
        if (BtnOkClick())
            accept();
    });
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    setMinimumWidth(360);
}

void TFormPoint::TimerGpsTimer()
{
    // An unset correct function is tested before it is called, so a dialog without a source keeps
    // GPS disabled instead of calling an empty std::function.
    BtnGps->setEnabled(m_gps.correct && m_gps.correct());
}

void TFormPoint::showCoords(const std::optional<double> &x, const std::optional<double> &y)
{
    // An absent coordinate is shown as empty text rather than as zero.
    EditX->setText(x ? polvane::CoordToString(*x) : QString());
    EditY->setText(y ? polvane::CoordToString(*y) : QString());
}

void TFormPoint::Prepare(const QString &address)
{
    PanelAddress->setText(address);
    polvane::Store *store = polvane::Store::current();
    // The GPS strings and the id are cleared so that a reused dialog does not carry over the
    // previous showing's values.
    s_x.clear();
    s_y.clear();
    point_id = 0;
    // Blocks editTextChanged while the list is refilled; otherwise clear(), addItems() and
    // setEditText() would call ComboPointChange(), re-enable Ok and overwrite the coordinates
    // being loaded.
    const QSignalBlocker block(ComboPoint);
    ComboPoint->clear();
    if (store) {
        ComboPoint->addItems(PointNames(*store));
        const auto bound = PointOfAccount(*store, account_id);
        if (bound) {
            point_id = bound->point_id;
            ComboPoint->setEditText(bound->name);
            showCoords(bound->x_coord, bound->y_coord);
        } else {
            // With no binding, the address cut to NameLength is offered as the new record's name.
            ComboPoint->setEditText(address.left(NameLength));
            showCoords({}, {});
        }
        // Ok starts enabled only for an unbound point; for a bound one it comes on once the name
        // is edited, through ComboPointChange().
        BtnOk->setEnabled(!bound);
    } else {
        BtnOk->setEnabled(false);
    }
    // Applies the GPS state at once instead of waiting up to a second for the first tick.
    TimerGpsTimer();
}

void TFormPoint::ComboPointChange()
{
    const QString name = ComboPoint->currentText().trimmed();
    polvane::Store *store = polvane::Store::current();
    // A lookup runs only with an open store and a non-blank name.
    const auto found = store && !name.isEmpty() ? FindPoint(*store, name) : std::nullopt;
    if (found)
        showCoords(found->x_coord, found->y_coord);
    else if (s_x.isEmpty())
        showCoords({}, {});
    BtnOk->setEnabled(!name.isEmpty());
}

void TFormPoint::BtnGpsClick()
{
    if (!m_gps.correct || !m_gps.correct())
        return;
    s_x = m_gps.sx();
    s_y = m_gps.sy();
    // The strings are parsed and reformatted so the fields use the same format as stored records;
    // the flag is true for the longitude string and false for the latitude.
    EditX->setText(polvane::CoordToString(polvane::StringToCoord(s_x, true)));
    EditY->setText(polvane::CoordToString(polvane::StringToCoord(s_y, false)));
    BtnOk->setEnabled(!ComboPoint->currentText().trimmed().isEmpty());
}

bool TFormPoint::BtnOkClick()
{
    polvane::Store *store = polvane::Store::current();
    // Preset so that a missing store reports this text; with a store, BindPoint may replace it
    // through the pointer.
    QString error = QStringLiteral("Хранилище не открыто.");
    const int id = store ? BindPoint(*store, account_id, ComboPoint->currentText(), s_x, s_y, &error) : 0;
    // Any id of zero or below counts as a failure, and point_id is left unchanged.
    if (id <= 0) {
        if (m_message)
            m_message(this, QStringLiteral("Предупреждение"), error);
        return false;
    }
    point_id = id;
    return true;
}

} // namespace registrar
