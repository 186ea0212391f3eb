#include "common/plan/planview.h"

#include "common/ui/namecombo.h"

#include "common/plan/planpicture.h"
#include "common/plan/plansource.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QEventLoop>
#include <QFrame>
#include <QGraphicsEllipseItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSplitter>
#include <QStyleOptionGraphicsItem>
#include <QThreadPool>
#include <QToolTip>
#include <QTimer>
#include <QVBoxLayout>
#include <QVarLengthArray>

#include <algorithm>
#include <future>
#include <utility>

namespace polvane::plan {

namespace {

// The picture scaled to size by taking the pixel nearest to the centre of
// each target pixel. For 32-bit pixels (every plan picture) a plain walk over
// the rows, several times cheaper than the general fast scaling.
QImage nearestPixels(const QImage &picture, const QSize &size)
{
    if (picture.depth() != 32)
        return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QImage out(size, picture.format());
    if (out.isNull())
        return out;
    QVarLengthArray<int, 1024> columns(size.width());
    for (int x = 0; x < size.width(); ++x)
        columns[x] = int((2 * qint64(x) + 1) * picture.width() / (2 * qint64(size.width())));
    for (int y = 0; y < size.height(); ++y) {
        const int row = int((2 * qint64(y) + 1) * picture.height() / (2 * qint64(size.height())));
        const auto *from = reinterpret_cast<const quint32 *>(picture.constScanLine(row));
        auto *to = reinterpret_cast<quint32 *>(out.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            to[x] = from[columns[x]];
    }
    return out;
}

// Thumbnail of a large picture: a fast pass to twice the target size, then
// a smooth one, which is much cheaper than one smooth pass over the whole.
// The fast pass reads every row it takes from memory (a picture just decoded
// is not in the processor's cache), so it takes as few rows as serve.
QImage thumbnail(const QImage &picture, const QSize &size)
{
    if (picture.isNull() || size.isEmpty())
        return QImage();
    QImage source = picture;
    const QSize rough = size * 2;
    if (picture.width() > rough.width() && picture.height() > rough.height())
        source = nearestPixels(picture, rough);
    return source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Drops a picture; a large one on a worker, as handing back its memory takes
// the window's thread tens of milliseconds.
void dropPicture(QImage &&picture)
{
    if (qint64(picture.sizeInBytes()) < (16 << 20)) {
        picture = QImage();
        return;
    }
    QThreadPool::globalInstance()->start([old = std::move(picture)]() mutable { old = QImage(); });
}

bool sameMarks(const QVector<TAboutPoint> &a, const QVector<TAboutPoint> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const TAboutPoint &p, const TAboutPoint &q) {
        return p.account_id == q.account_id && p.point_id == q.point_id && p.x == q.x && p.y == q.y
            && p.x_coord == q.x_coord && p.y_coord == q.y_coord && p.address == q.address && p.name == q.name
            && p.trans_station == q.trans_station && p.route == q.route;
    });
}

} // namespace

// The plan picture, painted straight from the view's image: a large plan
// needs no pixmap copy of its pixels on the window's thread,
// only the exposed part is drawn, and a stroke repaints its dirty part.
class TPictureItem : public QGraphicsItem
{
public:
    explicit TPictureItem(const QImage *picture) : m_picture(picture)
    {
        setFlag(QGraphicsItem::ItemUsesExtendedStyleOption);
        setZValue(-1); // below the marks
    }
    // Called whenever the image is replaced (its size may have changed).
    void pictureReplaced()
    {
        if (m_size != m_picture->size()) {
            prepareGeometryChange();
            m_size = m_picture->size();
        }
        update();
    }
    QRectF boundingRect() const override { return QRectF(QPointF(0, 0), QSizeF(m_size)); }
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *) override
    {
        const QRect area = option->exposedRect.toAlignedRect() & m_picture->rect();
        if (area.isEmpty())
            return;
        painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter->drawImage(area.topLeft(), *m_picture, area);
    }

private:
    const QImage *m_picture;
    QSize m_size;
};

// Every mark of the plan in one item. Marks keep their screen size at every
// zoom: each is drawn in viewport pixels around its plan point mapped
// through the view, later marks over earlier ones, only those in the
// exposed part. One item instead of thousands makes a plan's marks cheap
// to switch, paint and drop.
class TMarksItem : public QGraphicsItem
{
public:
    using Mark = TMarkLook;

    TMarksItem()
    {
        setFlag(QGraphicsItem::ItemUsesExtendedStyleOption);
        setZValue(1); // over the picture, under the own position
    }
    QVector<Mark> &marks() { return m_marks; }
    const QVector<Mark> &marks() const { return m_marks; }
    // A new mark list; the old one is handed back.
    QVector<Mark> replaceMarks(QVector<Mark> marks)
    {
        std::swap(m_marks, marks);
        refit();
        update();
        return marks;
    }
    // The view's scale, which sets how far a mark reaches in plan pixels.
    void setViewScale(qreal scale)
    {
        m_scale = scale > 0 ? scale : 1;
        refit();
    }
    // The plan pixels a mark covers, its frame included.
    QRectF markRect(int index) const
    {
        const qreal reach = (TPlanView::MarkSize / 2 + 2) / m_scale;
        const QPointF at = m_marks[index].pos;
        return QRectF(at.x() - reach, at.y() - reach, 2 * reach, 2 * reach);
    }
    void updateMark(int index) { update(markRect(index)); }

    QRectF boundingRect() const override { return m_bounds; }
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *) override
    {
        const QTransform toDevice = painter->worldTransform();
        const QRectF exposed = toDevice.mapRect(option->exposedRect);
        const int half = TPlanView::MarkSize / 2;
        painter->save();
        painter->setWorldTransform(QTransform());
        painter->setPen(QPen(Qt::black, 1));
        QColor brush;
        for (const Mark &mark : m_marks) {
            if (!mark.visible)
                continue;
            const QPointF at = toDevice.map(QPointF(mark.pos));
            const QRectF box(at.x() - half, at.y() - half, TPlanView::MarkSize, TPlanView::MarkSize);
            if (!box.adjusted(-1, -1, 1, 1).intersects(exposed))
                continue;
            if (mark.color != brush) {
                brush = mark.color;
                painter->setBrush(brush);
            }
            painter->drawRect(box);
        }
        painter->restore();
    }

private:
    void refit()
    {
        QRectF bounds;
        if (!m_marks.isEmpty()) {
            int left = m_marks[0].pos.x(), right = left, top = m_marks[0].pos.y(), bottom = top;
            for (const Mark &mark : m_marks) {
                left = std::min(left, mark.pos.x());
                right = std::max(right, mark.pos.x());
                top = std::min(top, mark.pos.y());
                bottom = std::max(bottom, mark.pos.y());
            }
            const qreal reach = (TPlanView::MarkSize / 2 + 2) / m_scale;
            bounds = QRectF(QPointF(left, top), QPointF(right, bottom)).adjusted(-reach, -reach, reach, reach);
        }
        if (bounds != m_bounds) {
            prepareGeometryChange();
            m_bounds = bounds;
        }
    }

    QVector<Mark> m_marks;
    QRectF m_bounds;
    qreal m_scale = 1;
};

// The scroll area of the plan: reports presses to the view, which tells
// marks from the picture.
class TPlanGraphicsView : public QGraphicsView
{
public:
    TPlanGraphicsView(QGraphicsScene *scene, TPlanView *owner)
        : QGraphicsView(scene, owner), m_owner(owner)
    {
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setTransformationAnchor(QGraphicsView::NoAnchor);
        setResizeAnchor(QGraphicsView::NoAnchor);
        setDragMode(QGraphicsView::NoDrag);
        setBackgroundBrush(palette().color(QPalette::Window));
        setMinimumSize(100, 100);
        viewport()->setMouseTracking(true); // the help hand over the marks
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        m_owner->viewPressed(event->button(), event->position().toPoint());
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        m_owner->viewHovered(event->position().toPoint());
        m_owner->viewMoved(event->position().toPoint());
        event->accept();
    }
    // The marks' hints are made when asked for, not with the thousands of
    // marks; leaving the view gives the pointer back its own hand.
    bool viewportEvent(QEvent *event) override
    {
        if (event->type() == QEvent::ToolTip) {
            auto *help = static_cast<QHelpEvent *>(event);
            const int index = m_owner->markAt(help->pos());
            const QString hint = index >= 0 ? m_owner->MarkHint(index) : QString();
            // An empty text hides a hint still shown.
            QToolTip::showText(help->globalPos(), hint, viewport());
            event->setAccepted(!hint.isEmpty());
            return true;
        }
        if (event->type() == QEvent::Leave)
            m_owner->viewHovered(QPoint(-1, -1));
        return QGraphicsView::viewportEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        m_owner->viewReleased(event->button(), event->position().toPoint());
        event->accept();
    }

private:
    TPlanView *m_owner;
};

// The thumbnail of the navigator.
class TNavigatorImage : public QWidget
{
public:
    explicit TNavigatorImage(QWidget *parent) : QWidget(parent) {}
    void setImage(const QImage &image)
    {
        m_image = image;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_image.isNull())
            return;
        QPainter p(this);
        p.drawImage(rect(), m_image);
    }

private:
    QImage m_image;
};

// The frame of the visible part, dragged with the mouse.
class TNavigatorFrame : public QWidget
{
public:
    TNavigatorFrame(QWidget *parent, TPlanView *owner) : QWidget(parent), m_owner(owner)
    {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        QPen pen(Qt::red, 2);
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            m_owner->ShapeNavigatorMouseDown(event->position().toPoint());
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        m_owner->ShapeNavigatorMouseMove(event->position().toPoint());
    }
    void mouseReleaseEvent(QMouseEvent *) override { m_owner->ShapeNavigatorMouseUp(); }

private:
    TPlanView *m_owner;
};

TPlanView::TPlanView(QWidget *parent) : QWidget(parent)
{
    m_scene = new QGraphicsScene(this);
    // Marks ignore the view's scale, which a BSP index handles badly; a click
    // walks the items instead, which is cheap next to a repaint.
    m_scene->setItemIndexMethod(QGraphicsScene::NoIndex);
    ScrollPlan = new TPlanGraphicsView(m_scene, this);
    ScrollPlan->setObjectName(QStringLiteral("ScrollPlan"));

    m_shapeAuto = new QGraphicsEllipseItem(-(AutoSize / 2), -(AutoSize / 2), AutoSize, AutoSize);
    m_shapeAuto->setBrush(Qt::yellow);
    m_shapeAuto->setPen(QPen(Qt::black, 2));
    m_shapeAuto->setFlag(QGraphicsItem::ItemIgnoresTransformations);
    m_shapeAuto->setZValue(2);
    m_shapeAuto->setVisible(false);
    m_scene->addItem(m_shapeAuto);
    m_markItem = new TMarksItem;
    m_scene->addItem(m_markItem);

    PanelSettingPlan = new QWidget(this);
    PanelSettingPlan->setObjectName(QStringLiteral("PanelSettingPlan"));
    PanelSettingPlan->setMinimumHeight(MinSettingsHeight);
    auto *settings = new QHBoxLayout(PanelSettingPlan);
    settings->setContentsMargins(2, 2, 2, 2);

    PanelNavigator = new QFrame(PanelSettingPlan);
    PanelNavigator->setObjectName(QStringLiteral("PanelNavigator"));
    PanelNavigator->setFrameShape(QFrame::NoFrame);
    PanelNavigator->setMinimumWidth(120);
    m_navImage = new TNavigatorImage(PanelNavigator);
    m_navImage->setObjectName(QStringLiteral("ImageNavigator"));
    m_navImage->resize(0, 0);
    m_navFrame = new TNavigatorFrame(m_navImage, this);
    m_navFrame->setObjectName(QStringLiteral("ShapeNavigator"));
    settings->addWidget(PanelNavigator, 1);

    auto *side = new QWidget(PanelSettingPlan);
    m_settingsLayout = new QVBoxLayout(side);
    m_settingsLayout->setContentsMargins(0, 0, 0, 0);
    ComboZoom = new QComboBox(side);
    ComboZoom->setObjectName(QStringLiteral("ComboZoom"));
    ComboZoom->addItems(zoomEntries());
    ComboZoom->setCurrentText(QStringLiteral("100%"));
    ComboPlan = new QComboBox(side);
    ComboPlan->setObjectName(QStringLiteral("ComboPlan"));
    ComboPlan->setMinimumWidth(150);
    CheckAutofocus = new QCheckBox(QStringLiteral("Автофокус"), side);
    CheckAutofocus->setObjectName(QStringLiteral("CheckAutofocus"));
    CheckAutofocus->setChecked(true);
    m_settingsLayout->addWidget(ComboZoom);
    m_settingsLayout->addWidget(ComboPlan);
    m_settingsLayout->addWidget(CheckAutofocus);
    m_settingsLayout->addStretch(1);
    settings->addWidget(side, 0);

    Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->addWidget(ScrollPlan);
    Splitter->addWidget(PanelSettingPlan);
    Splitter->setStretchFactor(0, 1);
    Splitter->setStretchFactor(1, 0);
    Splitter->setChildrenCollapsible(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Splitter);

    m_blink = new QTimer(this);
    m_blink->setInterval(500);
    connect(m_blink, &QTimer::timeout, this, &TPlanView::TimerBlickTimer);

    connect(ComboZoom, &QComboBox::currentTextChanged, this, [this] { ComboZoomChange(); });
    connect(ComboPlan, qOverload<int>(&QComboBox::activated), this, [this] { ComboPlanChange(); });
    // The frame follows the scroll bars as well as the drag.
    const auto follow = [this] {
        if (!m_dragging && !m_syncing && HasPlan())
            GetNavigator();
    };
    connect(ScrollPlan->horizontalScrollBar(), &QScrollBar::valueChanged, this, follow);
    connect(ScrollPlan->verticalScrollBar(), &QScrollBar::valueChanged, this, follow);
    ScrollPlan->viewport()->installEventFilter(this);
    PanelSettingPlan->installEventFilter(this);
    PanelNavigator->installEventFilter(this);
}

TPlanView::~TPlanView() = default;

void TPlanView::SetPlanNames(const QStringList &names)
{
    FillNameCombo(ComboPlan, names);
}

bool TPlanView::LoadPlanFromDb(QString *error)
{
    ViewShapeAuto(false);
    QString why;
    int planId = 0;
    QByteArray data;
    if (!m_source || ComboPlan->currentIndex() < 0) {
        why = QStringLiteral("План не выбран.");
    } else if (!m_source->ReadPlan(ComboPlan->currentText(), &planId, &data, &why)) {
        if (why.isEmpty())
            why = QStringLiteral("План \"%1\" не найден.").arg(ComboPlan->currentText());
    }
    const auto fail = [&](const QString &reason) {
        if (error)
            *error = reason;
        emit PlanLoadFailed(reason);
        return false;
    };
    if (!why.isEmpty())
        return fail(why);

    // Decoding a large picture takes longer than reading and building the
    // marks; do both at once. The decoder touches nothing but its own data.
    // The navigator's thumbnail is made there too, from the panel's size now.
    struct Decoded
    {
        QImage picture;
        QImage thumb;
        QString reason;
    };
    const QSize panel = PanelNavigator->contentsRect().size();
    // The plan shown again (marks refreshed, the same plan chosen) keeps
    // its decoded picture when the stored one has not changed.
    const bool same = HasPlan() && planId == m_planId && data == m_pictureData;
    // Only then is the shown picture kept here: another plan's is dropped
    // off the window's thread once replaced, which a copy held here would stop.
    const QImage shown = same ? m_picture : QImage(), shownThumb = same ? m_thumb : QImage();
    // The window waits for the decoder in a loop of its own, which the
    // decoder ends when done (a quit never taken is dropped with the loop,
    // which outlives the decoder).
    QEventLoop wait;
    auto decoded = std::async(same ? std::launch::deferred : std::launch::async, [=, &wait] {
        Decoded d;
        if (same) {
            d.picture = shown;
            d.thumb = shownThumb;
            return d;
        }
        d.picture = decodePlanPicture(data, &d.reason);
        if (!d.picture.isNull())
            d.thumb = NavigatorThumbnail(d.picture, panel);
        QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
        return d;
    });
    QVector<TAboutPoint> abouts = m_source->ReadMarks(planId, &why);
    if (!why.isEmpty())
        abouts.clear();
    // The marks, shown once the picture is in.
    QVector<TMarkLook> marks = newMarks(abouts);
    // A large picture takes a while: the window keeps painting and running
    // its timers meanwhile, but takes no input (nothing starts another load).
    if (!same)
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    Decoded done = decoded.get();
    if (!why.isEmpty() || done.picture.isNull()) {
        // Keep the previous plan whole: picture, identifier and marks.
        return fail(why.isEmpty() ? done.reason : why);
    }

    m_planId = planId;
    adoptMarks(std::move(abouts), std::move(marks));
    m_pictureData = data;
    if (!same) {
        // The decoded pixels are taken over, not copied.
        dropPicture(std::exchange(m_picture, std::move(done.picture)));
        pictureItem()->pictureReplaced();
    }
    m_thumb = std::move(done.thumb);
    m_navImage->setImage(m_thumb);
    StretchImage();
    emit PlanLoaded();
    return true;
}

bool TPlanView::LoadClasure(QString *error)
{
    QVector<TAboutPoint> abouts;
    if (m_source) {
        QString why;
        abouts = m_source->ReadMarks(m_planId, &why);
        if (!why.isEmpty()) {
            if (error)
                *error = why;
            return false;
        }
    }
    if (sameMarks(abouts, m_abouts) && MarkCount() == m_abouts.size()) {
        // Nothing moved (a plan saved, a picture replaced): the marks stay,
        // back to their first state.
        m_blink->stop();
        m_blinkIndex = -1;
        for (int i = 0; i < m_abouts.size(); ++i) {
            m_abouts[i].state = StateGrey;
            m_abouts[i].ctrl = 0;
            m_markItem->marks()[i].visible = true;
        }
        m_markItem->update();
        ColorShape();
        return true;
    }
    QVector<TMarkLook> marks = newMarks(abouts);
    adoptMarks(std::move(abouts), std::move(marks));
    return true;
}

QVector<TMarkLook> TPlanView::newMarks(QVector<TAboutPoint> &abouts)
{
    QVector<TMarkLook> marks(abouts.size());
    const QColor grey = stateColor(StateGrey);
    for (int i = 0; i < abouts.size(); ++i) {
        TAboutPoint &about = abouts[i];
        about.state = StateGrey;
        about.ctrl = 0;
        // Hint and hand are the view's, made when the pointer is over the mark.
        marks[i].pos = QPoint(about.x, about.y);
        marks[i].color = grey;
    }
    return marks;
}

void TPlanView::adoptMarks(QVector<TAboutPoint> abouts, QVector<TMarkLook> marks)
{
    m_blink->stop();
    m_blinkIndex = -1;
    m_marksOfAccount.clear();
    QVector<TAboutPoint> oldAbouts = std::exchange(m_abouts, std::move(abouts));
    QVector<TMarkLook> oldMarks = m_markItem->replaceMarks(std::move(marks));
    // The previous plan's thousands of texts are handed back after the new
    // plan is shown, off the way of the load.
    if (oldAbouts.size() > 1000) {
        QTimer::singleShot(0, this, [old = std::move(oldAbouts), oldMarks = std::move(oldMarks)]() mutable {
            old = {};
            oldMarks = {};
        });
    }
}

void TPlanView::StretchImage()
{
    m_zoom = parseZoom(ComboZoom->currentText());
    applyZoom();
    PrepareNavigator();
    ColorShape();
}

void TPlanView::applyZoom()
{
    m_planImage = scaledSize(m_picture.size(), m_zoom);
    const qreal scale = m_zoom / 100.0;
    m_syncing = true;
    // The scene is as large as the truncated zoomed image, in picture pixels.
    m_scene->setSceneRect(0, 0, m_planImage.width() / scale, m_planImage.height() / scale);
    ScrollPlan->setTransform(QTransform::fromScale(scale, scale));
    m_markItem->setViewScale(scale);
    m_syncing = false;
}

void TPlanView::ColorShape()
{
    auto &marks = m_markItem->marks();
    bool changed = false;
    for (int i = 0; i < marks.size() && i < m_abouts.size(); ++i) {
        const QColor color = stateColor(m_abouts[i].state);
        if (marks[i].color != color) {
            marks[i].color = color;
            changed = true;
        }
    }
    if (changed)
        m_markItem->update();
}

void TPlanView::SetAccountState(int account_id, int state)
{
    const auto indexOk = [this, account_id](int i) {
        return i < m_abouts.size() && m_abouts[i].account_id == account_id;
    };
    auto it = m_marksOfAccount.constFind(account_id);
    // The list of points is open to change by its users: an index that no
    // longer fits has the index made again.
    if (m_marksOfAccount.isEmpty() || (it != m_marksOfAccount.cend() && !std::all_of(it->cbegin(), it->cend(), indexOk))) {
        m_marksOfAccount.clear();
        for (int i = 0; i < m_abouts.size(); ++i)
            m_marksOfAccount[m_abouts[i].account_id].append(i);
        it = m_marksOfAccount.constFind(account_id);
    }
    if (it == m_marksOfAccount.cend())
        return;
    const QColor color = stateColor(state);
    for (const int i : *it) {
        m_abouts[i].state = state;
        if (i < MarkCount() && m_markItem->marks()[i].color != color) {
            m_markItem->marks()[i].color = color;
            m_markItem->updateMark(i);
        }
    }
}

void TPlanView::ComboZoomChange()
{
    if (!HasPlan())
        return;
    const bool autoVisible = IsShapeAutoVisible();
    StretchImage();
    ViewShapeAuto(autoVisible);
}

void TPlanView::ComboPlanChange()
{
    if (!m_loadOnSelect)
        return;
    QString error;
    if (!LoadPlanFromDb(&error))
        QMessageBox::critical(this, QStringLiteral("Ошибка"), error);
}

void TPlanView::SetOwnPosition(const QPoint &planPixel)
{
    m_cx = planPixel.x();
    m_cy = planPixel.y();
    placeShapeAuto();
}

void TPlanView::placeShapeAuto()
{
    // The position stays as computed (distances use it); only the mark
    // drawn for it is kept on the picture.
    int x = m_cx;
    int y = m_cy;
    if (!m_picture.isNull()) {
        x = qBound(0, x, m_picture.width() - 1);
        y = qBound(0, y, m_picture.height() - 1);
    }
    m_shapeAuto->setPos(x, y);
}

void TPlanView::ViewShapeAuto(bool view)
{
    placeShapeAuto();
    m_shapeAuto->setVisible(view);
}

bool TPlanView::IsShapeAutoVisible() const
{
    return m_shapeAuto->isVisible();
}

bool TPlanView::ViewPoint(int account_id)
{
    if (!CheckAutofocus->isChecked())
        return false;
    for (int i = 0; i < m_abouts.size(); ++i) {
        if (m_abouts[i].account_id == account_id)
            return CenterOnMark(i);
    }
    return false;
}

bool TPlanView::CenterOnMark(int index)
{
    if (index < 0 || index >= m_abouts.size())
        return false;
    const QPoint at = toZoomed(QPoint(m_abouts[index].x, m_abouts[index].y), m_zoom);
    const QSize visible = VisibleSize();
    SetScrollPosition(QPoint(at.x() - visible.width() / 2, at.y() - visible.height() / 2));
    return true;
}

void TPlanView::BlinkMark(int index)
{
    if (!isMark(index))
        return;
    if (isMark(m_blinkIndex))
        SetMarkVisible(m_blinkIndex, true);
    m_blinkIndex = index;
    m_blink->start();
}

void TPlanView::TimerBlickTimer()
{
    if (!isMark(m_blinkIndex)) {
        m_blink->stop();
        return;
    }
    SetMarkVisible(m_blinkIndex, !IsMarkVisible(m_blinkIndex));
    if (IsMarkVisible(m_blinkIndex)) {
        m_blink->stop();
        m_blinkIndex = -1;
    }
}

QSize TPlanView::VisibleSize() const
{
    return ScrollPlan->viewport()->size();
}

QPoint TPlanView::ScrollPosition() const
{
    return QPoint(ScrollPlan->horizontalScrollBar()->value(), ScrollPlan->verticalScrollBar()->value());
}

void TPlanView::SetScrollPosition(const QPoint &pos)
{
    // Scroll bars clamp to their range, as the scroll box of the plan did.
    ScrollPlan->horizontalScrollBar()->setValue(pos.x());
    ScrollPlan->verticalScrollBar()->setValue(pos.y());
}

int TPlanView::MarkCount() const
{
    return int(m_markItem->marks().size());
}

bool TPlanView::isMark(int index) const
{
    return index >= 0 && index < MarkCount();
}

bool TPlanView::IsMarkVisible(int index) const
{
    return isMark(index) && m_markItem->marks()[index].visible;
}

void TPlanView::SetMarkVisible(int index, bool visible)
{
    if (!isMark(index) || m_markItem->marks()[index].visible == visible)
        return;
    m_markItem->marks()[index].visible = visible;
    m_markItem->updateMark(index);
}

QString TPlanView::MarkHint(int index) const
{
    if (!isMark(index) || index >= m_abouts.size())
        return QString();
    const TAboutPoint about = MarkAbout(index);
    return (m_hintStyle == HintStyle::Reader ? readerMarkHint(about, m_coordText)
                                             : registrarMarkHint(about, m_coordText))
        .trimmed();
}

TAboutPoint TPlanView::MarkAbout(int index) const
{
    if (index < 0 || index >= m_abouts.size())
        return TAboutPoint();
    TAboutPoint about = m_abouts[index];
    if (m_source)
        m_source->ReadMarkTexts(&about);
    return about;
}

QColor TPlanView::MarkColor(int index) const
{
    return isMark(index) ? m_markItem->marks()[index].color : QColor();
}

QPoint TPlanView::MarkViewportPos(int index) const
{
    return isMark(index) ? ScrollPlan->mapFromScene(QPointF(m_markItem->marks()[index].pos)) : QPoint(-1, -1);
}

int TPlanView::markAt(const QPoint &viewportPos) const
{
    // Topmost visible mark under the pointer, in screen pixels since marks
    // keep their size at every zoom.
    const QTransform toViewport = ScrollPlan->viewportTransform();
    const auto &marks = m_markItem->marks();
    for (int i = int(marks.size()) - 1; i >= 0; --i) {
        if (!marks[i].visible)
            continue;
        const QPoint centre = toViewport.map(QPointF(marks[i].pos)).toPoint();
        const QRect box(centre.x() - MarkSize / 2, centre.y() - MarkSize / 2, MarkSize, MarkSize);
        if (box.contains(viewportPos))
            return i;
    }
    return -1;
}

void TPlanView::viewHovered(const QPoint &viewportPos)
{
    // The help hand over a mark, the view's own hand (a program's tool)
    // back elsewhere.
    QWidget *viewport = ScrollPlan->viewport();
    const bool over = viewportPos.x() >= 0 && markAt(viewportPos) >= 0;
    if (over && !m_helpCursor) {
        m_ownCursor = viewport->testAttribute(Qt::WA_SetCursor) ? std::optional<QCursor>(viewport->cursor())
                                                                : std::nullopt;
        viewport->setCursor(Qt::WhatsThisCursor);
        m_helpCursor = true;
    } else if (!over && m_helpCursor) {
        m_helpCursor = false;
        if (viewport->cursor().shape() != Qt::WhatsThisCursor)
            return; // the program set a hand of its own meanwhile
        if (m_ownCursor)
            viewport->setCursor(*m_ownCursor);
        else
            viewport->unsetCursor();
    }
}

void TPlanView::viewPressed(Qt::MouseButton button, const QPoint &viewportPos)
{
    const int index = markAt(viewportPos);
    if (index >= 0) {
        if (button == Qt::LeftButton)
            emit MarkClicked(index);
        return;
    }
    if (!HasPlan())
        return;
    emit PlanClicked(button, toPlan(viewportPos + ScrollPosition(), m_zoom));
}

void TPlanView::viewMoved(const QPoint &viewportPos)
{
    if (HasPlan())
        emit PlanMoved(toPlan(viewportPos + ScrollPosition(), m_zoom));
}

void TPlanView::viewReleased(Qt::MouseButton button, const QPoint &viewportPos)
{
    if (HasPlan())
        emit PlanReleased(button, toPlan(viewportPos + ScrollPosition(), m_zoom));
}

// --- editing ---

TPictureItem *TPlanView::pictureItem()
{
    if (!m_pictureItem) {
        m_pictureItem = new TPictureItem(&m_picture);
        m_scene->addItem(m_pictureItem);
    }
    return m_pictureItem;
}

void TPlanView::ReplacePicture(const QImage &picture, int planId, const QImage &thumb)
{
    m_planId = planId;
    if (&picture != &m_picture)
        dropPicture(std::exchange(m_picture, picture));
    m_pictureData.clear();
    m_thumb = thumb;
    pictureItem()->pictureReplaced();
    m_navImage->setImage(m_thumb);
    if (m_picture.isNull()) {
        m_navFrame->hide();
        m_planImage = QSize();
        m_scene->setSceneRect(QRectF());
        return;
    }
    StretchImage();
}

void TPlanView::UpdatePicture(const QRect &dirty)
{
    const QRect area = dirty & m_picture.rect();
    if (m_pictureItem && !area.isEmpty())
        m_pictureItem->update(area);
}

QSize TPlanView::NavigatorPanelSize() const
{
    return PanelNavigator->contentsRect().size();
}

QImage TPlanView::NavigatorThumbnail(const QImage &picture, const QSize &panel)
{
    return picture.isNull() ? QImage() : thumbnail(picture, navigatorSize(picture.size(), panel));
}

void TPlanView::PictureSaved(int planId, const QByteArray &data, const QImage &thumb)
{
    m_planId = planId;
    m_pictureData = data;
    // The navigator shows the drawing as stored.
    m_thumb = thumb.size() == m_navImage->size() ? thumb : thumbnail(m_picture, m_navImage->size());
    m_navImage->setImage(m_thumb);
}

// --- navigator ---

QSize TPlanView::NavigatorImageSize() const
{
    return m_navImage->size();
}

QRect TPlanView::NavigatorFrameRect() const
{
    return m_navFrame->geometry();
}

bool TPlanView::IsNavigatorFrameVisible() const
{
    return m_navFrame->isVisibleTo(m_navImage);
}

void TPlanView::PrepareNavigator()
{
    if (!HasPlan())
        return;
    const QSize size = navigatorSize(m_picture.size(), PanelNavigator->contentsRect().size());
    m_navImage->setGeometry(QRect(PanelNavigator->contentsRect().topLeft(), size));
    if (m_thumb.size() != size) {
        m_thumb = thumbnail(m_picture, size);
        m_navImage->setImage(m_thumb);
    }
    m_navFrame->setVisible(!size.isEmpty());
    GetNavigator();
}

void TPlanView::GetNavigator()
{
    m_dragging = false;
    // A plan smaller than the scroll area is all in view: the frame then
    // covers the thumbnail instead of reaching past it.
    const QSize nav = m_navImage->size();
    QRect frame = navigatorFrame(ScrollPosition(), VisibleSize(), m_planImage, nav);
    frame.setSize(frame.size().boundedTo(nav));
    m_navFrame->setGeometry(frame);
}

void TPlanView::SetNavigator()
{
    const QRect frame = m_navFrame->geometry();
    const QSize nav = m_navImage->size();
    QPoint pos = scrollForFrame(frame.topLeft(), m_planImage, nav);
    // Truncation leaves a frame flush with an edge a few pixels short of the
    // plan's end; the operator put it at the end, so go there.
    if (nav.width() > 0 && frame.x() + frame.width() >= nav.width())
        pos.setX(ScrollPlan->horizontalScrollBar()->maximum());
    if (nav.height() > 0 && frame.y() + frame.height() >= nav.height())
        pos.setY(ScrollPlan->verticalScrollBar()->maximum());
    m_syncing = true;
    SetScrollPosition(pos);
    m_syncing = false;
}

void TPlanView::ShapeNavigatorMouseDown(const QPoint &posInFrame)
{
    m_dragging = true;
    m_dragOrigin = posInFrame;
}

void TPlanView::ShapeNavigatorMouseMove(const QPoint &posInFrame)
{
    if (!m_dragging)
        return;
    QRect frame = m_navFrame->geometry();
    frame.translate(posInFrame - m_dragOrigin);
    m_navFrame->setGeometry(clampFrame(frame, m_navImage->size()));
    SetNavigator();
}

void TPlanView::ShapeNavigatorMouseUp()
{
    m_dragging = false;
}

int TPlanView::NaviHeight() const
{
    return PanelSettingPlan->height();
}

void TPlanView::SetNaviHeight(int height)
{
    height = std::max(height, int(MinSettingsHeight));
    const QList<int> sizes = Splitter->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    if (total > height + ScrollPlan->minimumHeight()) {
        Splitter->setSizes({total - height, height});
        m_pendingNaviHeight = -1;
    } else {
        m_pendingNaviHeight = height;
    }
}

void TPlanView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The splitter has its final size only once the layouts have settled.
    if (m_pendingNaviHeight >= 0) {
        QTimer::singleShot(0, this, [this] {
            if (m_pendingNaviHeight >= 0)
                SetNaviHeight(m_pendingNaviHeight);
        });
    }
}

bool TPlanView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        if (watched == PanelSettingPlan) {
            ComboZoomChange();
        } else if (watched == PanelNavigator) {
            PrepareNavigator();
        } else if (watched == ScrollPlan->viewport()) {
            if (HasPlan() && !m_dragging)
                GetNavigator();
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace polvane::plan
