/*
 * Raster drawing on a QImage that is either external (SetTarget) or owned. The tools are pencil,
 * line, rectangle, ellipse and text, and Undo goes back one step. A drag is Press, then Move
 * calls, then Release. Each call returns the rectangle it changed so the view can repaint only
 * that. Line, rectangle and ellipse show an inverting rubber band while the mouse moves and draw
 * the real figure on release. Before any pixels change, keep saves the untouched tiles they cover,
 * and Undo paints those tiles back.
 */
#include "registrar/plans/planeditor.h"

#include <QPainter>

namespace registrar::plans {

PlanEditor::PlanEditor() : pen(Qt::black, 1), brush(Qt::white, Qt::SolidPattern) {}

void PlanEditor::SetTarget(QImage *image)
{
    // A null pointer falls back to the owned image. Undo is cleared because its tiles belong to
    // the previous target.
    m_target = image ? image : &m_own;
    m_undo.clear();
    f_down = false;
}

void PlanEditor::SetImage(const QImage &image)
{
    *m_target = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    m_undo.clear();
    f_down = false;
}

void PlanEditor::NewImage(int width, int height)
{
    QImage blank(width, height, QImage::Format_RGB32);
    blank.fill(Qt::white);
    SetImage(blank);
    f_modified = true;
}

void PlanEditor::Resize(int width, int height)
{
    QImage sized(width, height, QImage::Format_RGB32);
    sized.fill(Qt::white);
    {
        QPainter p(&sized);
        // The old picture stays at the top left: a larger size adds white area, a smaller one
        // crops it.
        p.drawImage(0, 0, (*m_target));
    }
    SetImage(sized);
    f_modified = true;
}

QRect PlanEditor::figureRect(const QPoint &a, const QPoint &b) const
{
    // The margin covers half the pen plus 2 pixels. For example, a pen width of 5 gives 5/2+2 = 4
    // pixels on each side, and the result is clipped to the image.
    const int margin = pen.width() / 2 + 2;
    return QRect(a, b).normalized().adjusted(-margin, -margin, margin, margin) & (*m_target).rect();
}

void PlanEditor::keep(const QRect &area)
{
    const QRect r = area & (*m_target).rect();
    if (r.isEmpty())
        return;
    for (int ty = r.top() / Tile; ty <= r.bottom() / Tile; ++ty) {
        for (int tx = r.left() / Tile; tx <= r.right() / Tile; ++tx) {
            // The key packs the tile row into the high 32 bits and the column into the low 32
            // bits. Only the first copy of a tile is kept, so Undo restores the state from before
            // the first change.
            const quint64 key = (quint64(quint32(ty)) << 32) | quint32(tx);
            if (!m_undo.contains(key))
                m_undo.insert(key, (*m_target).copy(tx * Tile, ty * Tile, Tile, Tile));
        }
    }
}

QRect PlanEditor::drawFigure(const QPoint &a, const QPoint &b, bool band)
{
    const QRect area = figureRect(a, b);
    if (area.isEmpty() || (*m_target).isNull())
        return {};
    keep(area);
    QPainter p(&(*m_target));
    if (band) {
        // The rubber band inverts what it covers: drawn twice, it is gone.
        p.setCompositionMode(QPainter::RasterOp_NotDestination);
        p.setPen(QPen(Qt::black, pen.width()));
        p.setBrush(Qt::NoBrush);
    } else {
        p.setPen(pen);
        p.setBrush(brush);
    }
    const QRect box = QRect(a, b).normalized();
    switch (tool) {
    case Tool::Line:
        p.drawLine(a, b);
        break;
    case Tool::Rectangle:
        p.drawRect(box);
        break;
    case Tool::Ellipse:
        p.drawEllipse(box);
        break;
    default:
        break;
    }
    return area;
}

QRect PlanEditor::Press(const QPoint &q)
{
    f_down = true;
    gx = px = q.x();
    gy = py = q.y();
    m_band = false;
    // A pencil stroke's undo therefore covers the whole stroke since this press.
    m_undo.clear(); // the undo step starts at every press
    return {};
}

QRect PlanEditor::Move(const QPoint &q)
{
    if (!f_down || (*m_target).isNull())
        return {};
    const QPoint g(gx, gy), prev(px, py);
    switch (tool) {
    case Tool::Pencil: {
        const QRect area = figureRect(g, q);
        keep(area);
        {
            QPainter p(&(*m_target));
            p.setPen(pen);
            p.drawLine(g, q);
        }
        // The start point moves with each segment, so the next segment continues from here.
        gx = q.x();
        gy = q.y();
        f_modified = true;
        return area;
    }
    case Tool::Line:
    case Tool::Rectangle:
    case Tool::Ellipse: {
        // Nothing to erase before the first band.
        const QRect erased = m_band ? drawFigure(g, prev, true) : QRect();
        const QRect drawn = drawFigure(g, q, true);
        m_band = true;
        px = q.x();
        py = q.y();
        // The union covers both the erased band and the new one.
        return erased | drawn;
    }
    default:
        return {};
    }
}

QRect PlanEditor::Release(const QPoint &q)
{
    if (!f_down)
        return {};
    f_down = false;
    QRect changed;
    if (tool == Tool::Line || tool == Tool::Rectangle || tool == Tool::Ellipse) {
        // The last band is inverted away before the real figure is drawn with the pen and brush.
        if (m_band)
            changed = drawFigure(QPoint(gx, gy), QPoint(px, py), true); // the band goes
        m_band = false;
        changed |= drawFigure(QPoint(gx, gy), q, false);
        f_modified = true;
    }
    return changed;
}

QRect PlanEditor::DrawText(const QString &text)
{
    if ((*m_target).isNull() || text.isEmpty())
        return {};
    const QFontMetrics metrics(font);
    // The text's top sits at the press point: the baseline is placed one ascent below gy, and the
    // box gets a 2-pixel margin. DrawText does not clear undo, so it joins the undo step of the
    // last press.
    const QRect area = (metrics.boundingRect(text).translated(gx, gy + metrics.ascent()).adjusted(-2, -2, 2, 2))
                       & (*m_target).rect();
    keep(area);
    {
        QPainter p(&(*m_target));
        p.setFont(font);
        p.setPen(pen.color());
        p.drawText(QPoint(gx, gy + metrics.ascent()), text);
    }
    f_modified = true;
    return area;
}

QRect PlanEditor::Undo()
{
    if (m_undo.isEmpty())
        return {};
    QRect changed;
    {
        QPainter p(&(*m_target));
        // Source mode makes the saved tiles replace the pixels exactly instead of blending with
        // them.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        for (auto it = m_undo.cbegin(); it != m_undo.cend(); ++it) {
            // The key is decoded the same way keep packed it: the low half gives the column, the
            // high half the row.
            const QPoint at(int(it.key() & 0xffffffffu) * Tile, int(it.key() >> 32) * Tile);
            p.drawImage(at, it.value());
            changed |= QRect(at, it.value().size());
        }
    }
    // Only one step is kept; a second Undo returns an empty rectangle.
    m_undo.clear();
    f_modified = true;
    return changed;
}

} // namespace registrar::plans
