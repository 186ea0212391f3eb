#pragma once

#include "common/plan/aboutpoint.h"
#include "common/plan/planmath.h"

#include <QColor>
#include <QCursor>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QVector>
#include <QWidget>

#include <optional>

class QCheckBox;
class QComboBox;
class QFrame;
class QGraphicsEllipseItem;
class QGraphicsScene;
class QGraphicsView;
class QSplitter;
class QTimer;
class QVBoxLayout;

namespace polvane::plan {

class TPlanSource;
class TPlanGraphicsView;
class TNavigatorImage;
class TNavigatorFrame;
class TPictureItem;
class TMarksItem;

// How one mark is shown: its plan pixel, colour and whether it is shown.
struct TMarkLook
{
    QPoint pos;
    QColor color;
    bool visible = true;
};

// The site plan pane shared by Reader and Registrar: the plan picture at a
// zoom with the marks of the points bound to it, the own-position marker, a
// thumbnail navigator with a draggable frame, and the plan and zoom lists.
//
// The picture lives in a graphics scene at its own pixel size; zoom is the
// view's scale, and marks ignore that scale, so a zoom change moves nothing
// one by one. Scroll positions are in pixels of the zoomed image.
class TPlanView : public QWidget
{
    Q_OBJECT
public:
    enum class HintStyle { Reader, Registrar };

    explicit TPlanView(QWidget *parent = nullptr);
    ~TPlanView() override;

    void SetSource(TPlanSource *source) { m_source = source; }
    void SetHintStyle(HintStyle style) { m_hintStyle = style; }
    void SetCoordFormatter(CoordFormatter formatter) { m_coordText = std::move(formatter); }
    // Off in Registrar, which asks about unsaved edits before loading.
    void SetLoadOnSelect(bool on) { m_loadOnSelect = on; }

    // Fills the plan list with the non-blank names in order; the entry equal to
    // the previous text is selected, else the first one. Loads nothing.
    void SetPlanNames(const QStringList &names);

    // Loads the plan named in the plan list; false with a reason when it could
    // not be read, in which case the previous plan stays as it was.
    bool LoadPlanFromDb(QString *error = nullptr);
    // Rebuilds the mark list and marks of the current plan.
    bool LoadClasure(QString *error = nullptr);
    // Applies the zoom of the zoom list, then the navigator and mark colours.
    void StretchImage();
    // Repaints every mark from its state.
    void ColorShape();
    // Sets the state of the marks of one account and repaints only those
    // (a run marking its meters one by one).
    void SetAccountState(int account_id, int state);
    void ViewShapeAuto(bool view);
    // Centres the mark of the account when "Автофокус" is ticked; true when it scrolled.
    bool ViewPoint(int account_id);
    // Centres a mark whatever "Автофокус" says; false for an index outside the list.
    bool CenterOnMark(int index);
    // Hides a mark for one blink interval; an index outside the list is ignored.
    void BlinkMark(int index);

    void PrepareNavigator();
    void GetNavigator();
    void SetNavigator();

    // State of the view.
    int plan_id() const { return m_planId; }
    int zoom() const { return m_zoom; }
    bool HasPlan() const { return !m_picture.isNull(); }
    QVector<TAboutPoint> &abouts() { return m_abouts; }
    const QVector<TAboutPoint> &abouts() const { return m_abouts; }
    QPoint OwnPosition() const { return QPoint(m_cx, m_cy); }
    void SetOwnPosition(const QPoint &planPixel);
    bool IsShapeAutoVisible() const;

    QSize PictureSize() const { return m_picture.size(); }
    QSize PlanImageSize() const { return m_planImage; }
    QSize VisibleSize() const;
    QPoint ScrollPosition() const;
    void SetScrollPosition(const QPoint &pos);

    // Marks by list index.
    int MarkCount() const;
    bool IsMarkVisible(int index) const;
    void SetMarkVisible(int index, bool visible);
    QString MarkHint(int index) const;
    // A mark's entry with its texts (name, address, substation, route),
    // which the mark list may leave empty: read from the source when asked
    // for. An empty entry for an index outside the list.
    TAboutPoint MarkAbout(int index) const;
    QColor MarkColor(int index) const;
    // Centre of a mark in viewport pixels (for clicking it); (-1, -1) when none.
    QPoint MarkViewportPos(int index) const;

    // Navigator geometry.
    QSize NavigatorImageSize() const;
    QRect NavigatorFrameRect() const;
    bool IsNavigatorFrameVisible() const;
    bool f_navigator() const { return m_dragging; }

    // Controls, named as in the window.
    QComboBox *ComboPlan = nullptr;
    QComboBox *ComboZoom = nullptr;
    QCheckBox *CheckAutofocus = nullptr;
    QGraphicsView *ScrollPlan = nullptr;
    QWidget *PanelSettingPlan = nullptr;
    QFrame *PanelNavigator = nullptr;
    QSplitter *Splitter = nullptr;
    // Room below the lists for a program's own controls (Registrar's filter).
    QVBoxLayout *SettingsLayout() const { return m_settingsLayout; }

    // The scene of the picture and the marks.
    QGraphicsScene *Scene() const { return m_scene; }

    // Height of the bottom panel ("NaviHeight").
    int NaviHeight() const;
    void SetNaviHeight(int height);

    // Event handlers.
    void ComboPlanChange();
    void ComboZoomChange();
    void ShapeNavigatorMouseDown(const QPoint &posInFrame);
    void ShapeNavigatorMouseMove(const QPoint &posInFrame);
    void ShapeNavigatorMouseUp();
    void TimerBlickTimer();

    static constexpr int MarkSize = 15;
    static constexpr int AutoSize = 17;
    static constexpr int MinSettingsHeight = 100;

    // --- editing (Registrar's plan editor) ---
    // The shown picture, drawn on in place (no copy per stroke).
    QImage *EditablePicture() { return &m_picture; }
    // A new picture for the current plan (a new plan, a file, a resize):
    // identifier and marks stay, view and navigator are rebuilt. A null
    // picture empties the plan.
    // thumb: the navigator's thumbnail when made already (on a worker, with
    // NavigatorThumbnail); else it is made here.
    void ReplacePicture(const QImage &picture, int planId, const QImage &thumb = QImage());
    // The part of EditablePicture() that was drawn on.
    void UpdatePicture(const QRect &dirty);
    // The picture as shown was stored as data under planId: showing that plan
    // again keeps the picture instead of decoding it.
    void PictureSaved(int planId, const QByteArray &data, const QImage &thumb = QImage());
    // The navigator's thumbnail of a picture for a panel of that size (the
    // one NavigatorPanelSize gives now): callable on any thread, so a large
    // picture's thumbnail is made beside its loading or encoding.
    QSize NavigatorPanelSize() const;
    static QImage NavigatorThumbnail(const QImage &picture, const QSize &panel);

signals:
    // The pointer moved with a button down / was released, in picture pixels.
    void PlanMoved(const QPoint &planPixel);
    void PlanReleased(Qt::MouseButton button, const QPoint &planPixel);
    // A left click on a mark: its index in the mark list.
    void MarkClicked(int index);
    // A click on the plan outside the marks: the button and the unscaled plan pixel.
    void PlanClicked(Qt::MouseButton button, const QPoint &planPixel);
    // A plan was loaded (or failed to load, with the reason).
    void PlanLoaded();
    void PlanLoadFailed(const QString &error);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class TPlanGraphicsView;
    void viewPressed(Qt::MouseButton button, const QPoint &viewportPos);
    void viewMoved(const QPoint &viewportPos);
    void viewReleased(Qt::MouseButton button, const QPoint &viewportPos);
    // The pointer over the view without a press too; (-1, -1) when it left.
    void viewHovered(const QPoint &viewportPos);
    // Index of the topmost shown mark under a viewport point, -1 when none.
    int markAt(const QPoint &viewportPos) const;
    // The marks of a mark list, all grey and shown (the list's states set
    // to grey too); and their adoption as the current marks.
    static QVector<TMarkLook> newMarks(QVector<TAboutPoint> &abouts);
    void adoptMarks(QVector<TAboutPoint> abouts, QVector<TMarkLook> marks);
    void applyZoom();
    void placeShapeAuto();
    bool isMark(int index) const;
    TPictureItem *pictureItem();

    TPlanSource *m_source = nullptr;
    HintStyle m_hintStyle = HintStyle::Reader;
    CoordFormatter m_coordText;
    bool m_loadOnSelect = true;

    QGraphicsScene *m_scene = nullptr;
    TPictureItem *m_pictureItem = nullptr;
    QGraphicsEllipseItem *m_shapeAuto = nullptr;
    TMarksItem *m_markItem = nullptr;
    QVector<TAboutPoint> m_abouts;
    // Mark indexes by account, made on first use after the marks change.
    QHash<int, QVector<int>> m_marksOfAccount;
    QImage m_picture;
    QByteArray m_pictureData; // the stored picture m_picture was decoded from
    QSize m_planImage;
    int m_planId = 0;
    int m_zoom = 100;
    int m_cx = 0;
    int m_cy = 0;

    TNavigatorImage *m_navImage = nullptr;
    TNavigatorFrame *m_navFrame = nullptr;
    QImage m_thumb;
    bool m_dragging = false;
    bool m_helpCursor = false;          // the help hand shown over a mark
    std::optional<QCursor> m_ownCursor; // the viewport's hand before it, if it had one
    QPoint m_dragOrigin; // nx0, ny0
    bool m_syncing = false;

    QTimer *m_blink = nullptr;
    int m_blinkIndex = -1;
    QVBoxLayout *m_settingsLayout = nullptr;
    int m_pendingNaviHeight = -1; // applied once the splitter has a size
};

} // namespace polvane::plan
