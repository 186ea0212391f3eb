#pragma once

#include <QBrush>
#include <QDialog>
#include <QFont>
#include <QPen>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace registrar::plans {

// "Размер картинки": width and height within the picture limit.
class TFormPictureSize : public QDialog
{
    Q_OBJECT
public:
    explicit TFormPictureSize(QWidget *parent = nullptr);
    void SetSize(int width, int height);
    QSpinBox *EditWidth = nullptr;
    QSpinBox *EditHeight = nullptr;
    QLabel *LabelLimit = nullptr;
    QPushButton *BtnOk = nullptr;

private:
    void check();
};

// "Настройка графики": pen, brush and font of the plan editor with a preview.
class TFormGraphicSetting : public QDialog
{
    Q_OBJECT
public:
    explicit TFormGraphicSetting(QWidget *parent = nullptr);

    // Colour and font choosers; tests replace them.
    std::function<std::optional<QColor>(const QColor &, QWidget *)> chooseColor;
    std::function<std::optional<QFont>(const QFont &, QWidget *)> chooseFont;

    void Load(const QPen &pen, const QBrush &brush, const QFont &font);
    void Redraw();
    QImage Preview() const;
    void BtnPenColorClick();
    void BtnBrushColorClick();
    void BtnFontClick();

    QPen pen_;
    QBrush brush_;
    QFont font_;

    QLabel *ImagePreview = nullptr;
    QRadioButton *RadioNone = nullptr;
    QRadioButton *RadioSolid = nullptr;
    QSpinBox *SpinWidth = nullptr;
    QPushButton *BtnPenColor = nullptr;
    QPushButton *BtnBrushColor = nullptr;
    QPushButton *BtnFont = nullptr;
    QPushButton *BtnOk = nullptr;

private:
    void takeControls();
    bool m_loading = false;
};

} // namespace registrar::plans
