/*
 * Two Qt dialogs serve the plan editor: one asks for a picture size and one sets the pen, brush
 * and font. TFormPictureSize keeps its Ok button enabled only while
 * polvane::plan::PictureSizeAllowed accepts the two spin box values, and it shows the refusal
 * reason below them. TFormGraphicSetting edits its own pen_, brush_ and font_ copies. Load fills
 * them, and the spin box, the radio buttons and the chooser buttons change them. Each change
 * redraws a 300×300 sample into ImagePreview. The colour and font choosers are std::function
 * members that the constructor sets to the Qt dialogs, so they can be swapped before any click.
 */
#include "registrar/plans/planforms.h"

#include "common/plan/picturefile.h"

#include <QColorDialog>
#include <QFontDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace registrar::plans {

TFormPictureSize::TFormPictureSize(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormPictureSize"));
    setWindowTitle(QStringLiteral("Размер картинки"));
    auto *v = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    EditWidth = new QSpinBox(this);
    EditHeight = new QSpinBox(this);
    EditWidth->setObjectName(QStringLiteral("EditWidth"));
    EditHeight->setObjectName(QStringLiteral("EditHeight"));
    for (QSpinBox *s : {EditWidth, EditHeight}) {
        s->setRange(1, polvane::plan::MaxPictureSide);
        s->setValue(200);
        // The connection is made after setValue, so the constructor runs no check. Ok starts
        // enabled and the limit label stays hidden until a value changes or SetSize runs.
        connect(s, qOverload<int>(&QSpinBox::valueChanged), this, &TFormPictureSize::check);
    }
    form->addRow(QStringLiteral("Ширина:"), EditWidth);
    form->addRow(QStringLiteral("Высота:"), EditHeight);
    v->addLayout(form);
    LabelLimit = new QLabel(this);
    LabelLimit->setWordWrap(true);
    LabelLimit->hide();
    v->addWidget(LabelLimit);
    auto *buttons = new QHBoxLayout;
    BtnOk = new QPushButton(QStringLiteral("Ok"), this);
    BtnOk->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("Отмена"), this);
    buttons->addStretch(1);
    buttons->addWidget(BtnOk);
    buttons->addWidget(cancel);
    v->addLayout(buttons);
    connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFormPictureSize::SetSize(int width, int height)
{
    EditWidth->setValue(width);
    EditHeight->setValue(height);
    // setValue emits valueChanged only when the value differs, and while the first box changes the
    // check sees the old second value. This final check makes Ok and the label match both new
    // values.
    check();
}

void TFormPictureSize::check()
{
    QString why;
    const bool ok = polvane::plan::PictureSizeAllowed(QSize(EditWidth->value(), EditHeight->value()), &why);
    BtnOk->setEnabled(ok);
    // The label gets the reason text on every check but is shown only on a refusal, so the message
    // and the disabled Ok appear and go together.
    LabelLimit->setText(why);
    LabelLimit->setVisible(!ok);
}

TFormGraphicSetting::TFormGraphicSetting(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormGraphicSetting"));
    setWindowTitle(QStringLiteral("Настройка графики"));
    // On cancel, getColor returns an invalid colour and getFont clears ok. Both choosers map that
    // to nullopt, so a cancelled choice leaves the setting untouched.
    chooseColor = [](const QColor &c, QWidget *parent) -> std::optional<QColor> {
        const QColor chosen = QColorDialog::getColor(c, parent);
        return chosen.isValid() ? std::optional<QColor>(chosen) : std::nullopt;
    };
    chooseFont = [](const QFont &f, QWidget *parent) -> std::optional<QFont> {
        bool ok = false;
        const QFont chosen = QFontDialog::getFont(&ok, f, parent);
        return ok ? std::optional<QFont>(chosen) : std::nullopt;
    };
    auto *h = new QHBoxLayout(this);
    ImagePreview = new QLabel(this);
    ImagePreview->setFixedSize(300, 300);
    h->addWidget(ImagePreview);
    auto *v = new QVBoxLayout;
    BtnPenColor = new QPushButton(QStringLiteral("Цвет рамки"), this);
    BtnBrushColor = new QPushButton(QStringLiteral("Цвет фигуры"), this);
    v->addWidget(BtnPenColor);
    v->addWidget(BtnBrushColor);
    v->addWidget(new QLabel(QStringLiteral("Заполнение:"), this));
    RadioNone = new QRadioButton(QStringLiteral("нет"), this);
    RadioSolid = new QRadioButton(QStringLiteral("есть"), this);
    v->addWidget(RadioNone);
    v->addWidget(RadioSolid);
    v->addWidget(new QLabel(QStringLiteral("Толщина линии:"), this));
    SpinWidth = new QSpinBox(this);
    SpinWidth->setRange(1, 15);
    v->addWidget(SpinWidth);
    BtnFont = new QPushButton(QStringLiteral("Шрифт"), this);
    v->addWidget(BtnFont);
    v->addStretch(1);
    BtnOk = new QPushButton(QStringLiteral("Ok"), this);
    BtnOk->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("Отмена"), this);
    v->addWidget(BtnOk);
    v->addWidget(cancel);
    h->addLayout(v);
    for (QPushButton *b : {BtnPenColor, BtnBrushColor, BtnFont})
        b->setAutoDefault(false);
    connect(BtnPenColor, &QPushButton::clicked, this, &TFormGraphicSetting::BtnPenColorClick);
    connect(BtnBrushColor, &QPushButton::clicked, this, &TFormGraphicSetting::BtnBrushColorClick);
    connect(BtnFont, &QPushButton::clicked, this, &TFormGraphicSetting::BtnFontClick);
    // The two radio buttons are exclusive, so checking either one toggles RadioNone. One
    // connection therefore catches both choices.
    connect(RadioNone, &QRadioButton::toggled, this, &TFormGraphicSetting::takeControls);
    connect(SpinWidth, qOverload<int>(&QSpinBox::valueChanged), this, &TFormGraphicSetting::takeControls);
    connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    Load(QPen(Qt::black, 1), QBrush(Qt::white, Qt::SolidPattern), font());
}

void TFormGraphicSetting::Load(const QPen &pen, const QBrush &brush, const QFont &font)
{
    // Without this flag, the signals from setValue and setChecked would run takeControls and
    // overwrite the loaded values. For example, a loaded pen of width 20 would become 15, and a
    // loaded hatched brush would become solid.
    m_loading = true;
    pen_ = pen;
    brush_ = brush;
    font_ = font;
    // The spin box can only show 1..15: a width-0 pen shows 1 and a width-20 pen shows 15, while
    // pen_ keeps its loaded width until the box is touched.
    SpinWidth->setValue(qBound(1, pen.width(), 15));
    (brush.style() == Qt::NoBrush ? RadioNone : RadioSolid)->setChecked(true);
    m_loading = false;
    Redraw();
}

void TFormGraphicSetting::takeControls()
{
    if (m_loading)
        return;
    pen_.setWidth(SpinWidth->value());
    // Any control change leaves only two brush styles, NoBrush or SolidPattern, so a loaded
    // pattern is replaced on the first change.
    brush_.setStyle(RadioNone->isChecked() ? Qt::NoBrush : Qt::SolidPattern);
    Redraw();
}

void TFormGraphicSetting::BtnPenColorClick()
{
    // A cancelled choice changes nothing and skips the redraw. The brush colour can change even
    // while the fill is off, and the preview shows it once the fill is turned on.
    if (const auto c = chooseColor(pen_.color(), this)) {
        pen_.setColor(*c);
        Redraw();
    }
}

void TFormGraphicSetting::BtnBrushColorClick()
{
    if (const auto c = chooseColor(brush_.color(), this)) {
        brush_.setColor(*c);
        Redraw();
    }
}

void TFormGraphicSetting::BtnFontClick()
{
    if (const auto f = chooseFont(font_, this)) {
        font_ = *f;
        Redraw();
    }
}

QImage TFormGraphicSetting::Preview() const
{
    QImage image(300, 300, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(pen_);
    p.setBrush(brush_);
    // The rectangle from (60,60) to (240,240) is drawn with the chosen pen and brush.
    p.drawRect(QRect(QPoint(60, 60), QPoint(240, 240)));
    p.setFont(font_);
    // Setting a colour gives a plain pen of width 1, so the sample text takes only the line colour
    // and not the line width.
    p.setPen(pen_.color());
    p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Образец"));
    return image;
}

void TFormGraphicSetting::Redraw()
{
    // The 300×300 image fills the label, whose size was fixed to match in the constructor.
    ImagePreview->setPixmap(QPixmap::fromImage(Preview()));
}

} // namespace registrar::plans
