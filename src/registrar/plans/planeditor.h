#pragma once

#include <QBrush>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QPen>
#include <QPoint>
#include <QRect>

// The small graphic editor of the site plan, as plain code over the plan
// bitmap: fed press, move and release in picture pixels, it draws with the
// chosen pen, brush and font and says which part of the picture changed.
namespace registrar::plans {

class PlanEditor
{
public:
    enum class Tool { None, Pencil, Line, Rectangle, Ellipse, Text };

    PlanEditor();

    // The plan bitmap the editor draws on, owned by the plan view (so a
    // stroke never copies the whole picture); a new one drops the undo step.
    void SetTarget(QImage *image);
    // Replaces the picture (made RGB32); the undo step goes.
    void SetImage(const QImage &image);
    const QImage &Image() const { return *m_target; }
    // A blank white plan of that size.
    void NewImage(int width, int height);
    // Cropped or extended with white.
    void Resize(int width, int height);

    Tool tool = Tool::None;
    QPen pen;     // black, width 1
    QBrush brush; // solid white
    QFont font;

    // Pointer handling; each returns the changed part of the picture.
    QRect Press(const QPoint &q);
    QRect Move(const QPoint &q);
    QRect Release(const QPoint &q);
    // "Введите текст": the text at the press position, no background.
    QRect DrawText(const QString &text);

    // "Шаг назад": the picture as before the last press; one step.
    bool CanUndo() const { return !m_undo.isEmpty(); }
    QRect Undo();

    bool f_down = false;
    bool f_modified = false;
    int gx = 0, gy = 0; // press position G
    int px = 0, py = 0; // previous band position P

    static constexpr int Tile = 256;
    int UndoTiles() const { return int(m_undo.size()); }

private:
    QRect figureRect(const QPoint &a, const QPoint &b) const;
    void keep(const QRect &area);
    QRect drawFigure(const QPoint &a, const QPoint &b, bool band);
    QImage m_own; // used until a target is set
    QImage *m_target = &m_own;
    QHash<quint64, QImage> m_undo; // tiles as they were before the press
    bool m_band = false;            // a rubber band is drawn at (G, P)
};

} // namespace registrar::plans
