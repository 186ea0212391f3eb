/*
 * Checks the plan view's arithmetic helpers and then the widget itself against the in-memory plan
 * source: loading pictures and their marks, zoom, mark colours, clicks, hints and cursor, the
 * navigator thumbnail and its draggable frame, autofocus, blinking and painting. The fixture
 * registers four plans, one of undecodable bytes and one only 5 pixels square, plus a blank name,
 * and shows a 700x600 view. Each test picks a plan through the plan combo box before
 * LoadPlanFromDb reads it. Expected pixel positions assume the scroll is put back to the origin
 * after each zoom change.
 */
#include "plan_fixture.h"

#include "common/plan/planmath.h"
#include "common/plan/planview.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

using namespace polvane::plan;
using polvane::plan::test::FakePlanSource;
using polvane::plan::test::about;
using polvane::plan::test::encodePicture;

TEST(PlanMath, ZoomAndNavigatorSizes)
{
    EXPECT_EQ(parseZoom("33%"), 33);
    // Text that does not parse, or an empty string, falls back to 100 percent.
    EXPECT_EQ(parseZoom("abc%"), 100);
    EXPECT_EQ(parseZoom(""), 100);
    // Each side is multiplied by the percentage: 1000 * 33 / 100 = 330 and 500 * 33 / 100 = 165.
    EXPECT_EQ(scaledSize(QSize(1000, 500), 33), QSize(330, 165));
    EXPECT_EQ(scaledSize(QSize(100, 100), 33), QSize(33, 33));

    struct Case { QSize picture, panel, expected; };
    const Case cases[] = {
        {{2000, 1000}, {300, 100}, {200, 100}},
        {{2000, 1000}, {150, 100}, {150, 75}},
        {{4000, 3000}, {0, 100}, {0, 0}},
        {{0, 3000}, {300, 100}, {0, 0}},   // a picture without width
        {{4000, 0}, {300, 100}, {0, 0}},   // or without height
    };
    for (const Case &c : cases)
        EXPECT_EQ(navigatorSize(c.picture, c.panel), c.expected) << c.picture.width() << "x" << c.picture.height();
}

TEST(PlanMath, FrameMappingNeverDividesByZero)
{
    // The scroll position and visible size shrink by the navigator-to-image ratio, 200/2000, so
    // (100,50) and 400x300 become (10,5) and 40x30; a zero image size gives an empty rectangle
    // instead of a division.
    EXPECT_EQ(navigatorFrame({100, 50}, {400, 300}, {2000, 1000}, {200, 100}), QRect(10, 5, 40, 30));
    EXPECT_EQ(navigatorFrame({100, 50}, {400, 300}, {0, 0}, {200, 100}), QRect(0, 0, 0, 0));
    EXPECT_EQ(scrollForFrame({10, 5}, {2000, 1000}, {0, 0}), QPoint(0, 0));
    // A frame that sticks out is pushed back inside: its right edge 220 goes back to 200, so x
    // becomes 160, and y -4 becomes 0. In the next case the bottom 120 goes back to 100, so y
    // becomes 70.
    EXPECT_EQ(clampFrame(QRect(180, -4, 40, 30), QSize(200, 100)), QRect(160, 0, 40, 30));
    EXPECT_EQ(clampFrame(QRect(-3, 90, 40, 30), QSize(200, 100)), QRect(0, 70, 40, 30));
}

TEST(PlanMath, ReaderHintListsOnlyFilledValues)
{
    // The longitude and the other fields are left empty, so the expected hints show that unfilled
    // values give no line.
    TAboutPoint a = about(1, 0, 0);
    a.name = "Дом 5";
    a.y_coord = 55.5;
    a.trans_station = " ТП-3 ";
    a.address = "Ледовая 5 12";
    const auto coord = [](double v) { return QString::number(v); };
    // The reader's hint starts with the name and puts the address last; the transformer station
    // text is trimmed of its spaces.
    EXPECT_EQ(readerMarkHint(a, coord), "Название: Дом 5\nШирота: 55.5\nТП: ТП-3\nЛедовая 5 12\n");
    // The registrar's hint has no name line and lists the same values in reverse order.
    EXPECT_EQ(registrarMarkHint(a, coord), "Ледовая 5 12\nТП: ТП-3\nШирота: 55.5\n");
}

class PlanViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FakePlanSource::Plan big{7, encodePicture(2000, 1000, "JPEG"), {about(11, 100, 100), about(12, 1500, 600)}};
        FakePlanSource::Plan png{8, encodePicture(300, 200, "PNG"), {about(21, 50, 50)}};
        FakePlanSource::Plan broken{9, QByteArray("not a picture"), {}};
        FakePlanSource::Plan tiny{10, encodePicture(5, 5, "PNG"), {about(31, 2, 2)}};
        source.plans = {{"Большой", big}, {"Малый", png}, {"Битый", broken}, {"Крошка", tiny}};
        view.SetSource(&source);
        // The blank entry is there to be skipped: five names give four combo items.
        view.SetPlanNames({"Большой", "Битый", " ", "Крошка", "Малый"});
        // The view is shown and exposed so viewport sizes, grabs and mouse mapping are real.
        view.resize(700, 600);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    // Loading goes through the combo box text, the same way the user picks a plan.
    bool load(const QString &name, QString *error = nullptr)
    {
        view.ComboPlan->setCurrentText(name);
        return view.LoadPlanFromDb(error);
    }

    void sendMouse(QWidget *target, QEvent::Type type, const QPoint &pos)
    {
        // A press or move reports the left button as held, which the navigator drag reads; a
        // release reports no buttons held.
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(pos), QPointF(target->mapToGlobal(pos)), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }

    FakePlanSource source;
    TPlanView view;
};

TEST_F(PlanViewTest, PlanListSkipsBlankNamesAndKeepsSelection)
{
    EXPECT_EQ(view.ComboPlan->count(), 4);
    view.ComboPlan->setCurrentText("Малый");
    // The current plan stays selected while it is still in the new list; once it is gone, the
    // first new name becomes current.
    view.SetPlanNames({"Малый", "Новый"});
    EXPECT_EQ(view.ComboPlan->currentText(), "Малый");
    view.SetPlanNames({"Новый"});
    EXPECT_EQ(view.ComboPlan->currentText(), "Новый");
}

TEST_F(PlanViewTest, PngLoadsAfterJpegFailsAndBrokenPictureKeepsPreviousPlan)
{
    ASSERT_TRUE(load("Малый"));
    EXPECT_EQ(view.plan_id(), 8);
    EXPECT_EQ(view.PictureSize(), QSize(300, 200));
    ASSERT_EQ(view.MarkCount(), 1);

    QString error;
    // Undecodable bytes fail with an error text, and the previous plan's id, picture and marks all
    // stay as they were.
    EXPECT_FALSE(load("Битый", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(view.plan_id(), 8);
    EXPECT_EQ(view.PictureSize(), QSize(300, 200));
    ASSERT_EQ(view.abouts().size(), 1);
    EXPECT_EQ(view.abouts()[0].account_id, 21);
}

TEST_F(PlanViewTest, ZoomScalesImageAndKeepsMarksOnTheirPixels)
{
    ASSERT_TRUE(load("Большой"));
    EXPECT_EQ(view.PlanImageSize(), QSize(2000, 1000));
    view.ComboZoom->setCurrentText("33%");
    EXPECT_EQ(view.zoom(), 33);
    // The picture is rescaled, 2000x1000 at 33 percent giving 660x330, and the mark at picture
    // pixel (100,100) moves to viewport (33,33); at 200 percent it lands at (200,200).
    EXPECT_EQ(view.PlanImageSize(), QSize(660, 330));
    view.SetScrollPosition({0, 0});
    EXPECT_EQ(view.MarkViewportPos(0), QPoint(33, 33));
    view.ComboZoom->setCurrentText("200%");
    view.SetScrollPosition({0, 0});
    EXPECT_EQ(view.MarkViewportPos(0), QPoint(200, 200));
}

TEST_F(PlanViewTest, MarksColourAndClicks)
{
    ASSERT_TRUE(load("Большой"));
    // A mark with no state set is drawn grey.
    EXPECT_EQ(view.MarkColor(1), QColor(128, 128, 128));
    // The colour is taken again from the states only when ColorShape runs.
    view.abouts()[1].state = 0x00FF00; // green
    view.ColorShape();
    EXPECT_EQ(view.MarkColor(1), QColor(0, 255, 0));

    QSignalSpy marks(&view, &TPlanView::MarkClicked);
    QSignalSpy plan(&view, &TPlanView::PlanClicked);
    view.SetScrollPosition({0, 0});
    // A click 6 pixels right of and above the mark's centre still hits mark 0, and it raises no
    // plan click.
    QTest::mouseClick(view.ScrollPlan->viewport(), Qt::LeftButton, {}, view.MarkViewportPos(0) + QPoint(6, -6));
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0][0].toInt(), 0);
    EXPECT_TRUE(plan.isEmpty());

    view.ComboZoom->setCurrentText("50%");
    view.SetScrollPosition({100, 10});
    // A click off the marks reports the button and the picture point under it, converted back from
    // the zoomed, scrolled viewport.
    QTest::mouseClick(view.ScrollPlan->viewport(), Qt::RightButton, {}, QPoint(20, 30));
    ASSERT_EQ(plan.size(), 1);
    EXPECT_EQ(plan[0][0].value<Qt::MouseButton>(), Qt::RightButton);
    EXPECT_EQ(plan[0][1].toPoint(), QPoint(240, 80)); // (20 + 100, 30 + 10) * 100 / 50
}

// A mark's hint and hand: the help cursor over a shown mark and the view's own
// elsewhere; the hint of the topmost mark under the pointer, none off the marks.
TEST_F(PlanViewTest, MarkHintAndCursorFollowThePointer)
{
    ASSERT_TRUE(load("Большой"));
    view.SetScrollPosition({0, 0});
    EXPECT_EQ(view.MarkHint(0), readerMarkHint(view.abouts()[0], {}).trimmed());
    QWidget *viewport = view.ScrollPlan->viewport();
    const QPoint on = view.MarkViewportPos(0) + QPoint(5, -5);
    const QPoint off = view.MarkViewportPos(0) + QPoint(40, 40);
    const auto hover = [&](const QPoint &pos) {
        QMouseEvent event(QEvent::MouseMove, QPointF(pos), QPointF(viewport->mapToGlobal(pos)), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    };
    const auto hint = [&](const QPoint &pos) {
        QHelpEvent event(QEvent::ToolTip, pos, viewport->mapToGlobal(pos));
        QApplication::sendEvent(viewport, &event);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // The cursor set here stands for the one the view must put back when the pointer leaves a
    // mark.
    viewport->setCursor(Qt::CrossCursor); // a program's own hand (Registrar's tools)
    hover(on);
    EXPECT_EQ(viewport->cursor().shape(), Qt::WhatsThisCursor);
    hover(off);
    EXPECT_EQ(viewport->cursor().shape(), Qt::CrossCursor);
    EXPECT_EQ(hint(on), view.MarkHint(0));
    EXPECT_EQ(hint(off), QString());
    // A hidden mark gets neither the help cursor nor a hint, even with the pointer on it.
    view.SetMarkVisible(0, false);
    hover(on);
    EXPECT_EQ(viewport->cursor().shape(), Qt::CrossCursor);
    EXPECT_EQ(hint(on), QString());
}

TEST_F(PlanViewTest, AccountStateRepaintsOnlyThatAccountsMarksOfTheCurrentPlan)
{
    ASSERT_TRUE(load("Большой"));
    view.SetAccountState(12, 0x00FF00);
    EXPECT_EQ(view.abouts()[1].state, 0x00FF00);
    EXPECT_EQ(view.MarkColor(1), QColor(0, 255, 0));
    EXPECT_EQ(view.MarkColor(0), QColor(128, 128, 128));
    // States are matched to marks by account id; an account with no mark on the plan changes no
    // colour.
    view.SetAccountState(99, 0x00FF00); // no mark: nothing changes
    EXPECT_EQ(view.MarkColor(0), QColor(128, 128, 128));

    // Another plan: the marks of its own account, not the old indexes.
    ASSERT_TRUE(load("Малый"));
    // Account 12 has no mark on this plan, so only account 21's mark, at index 0, changes colour.
    view.SetAccountState(12, 0x0000FF);
    view.SetAccountState(21, 0x00FF00);
    ASSERT_EQ(view.MarkCount(), 1);
    EXPECT_EQ(view.MarkColor(0), QColor(0, 255, 0));
}

// The navigator's thumbnail of a large picture keeps every part in its place:
// four coloured quarters, each of which shows in its own quarter.
TEST(PlanThumbnail, QuartersKeepTheirPlacesAndColours)
{
    QImage picture(2400, 1200, QImage::Format_RGB32);
    // Each quarter of the picture gets its own colour: red top left, green top right, blue bottom
    // left, yellow bottom right.
    const QRgb colours[2][2] = {{qRgb(200, 0, 0), qRgb(0, 200, 0)}, {qRgb(0, 0, 200), qRgb(200, 200, 0)}};
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, colours[y * 2 / picture.height()][x * 2 / picture.width()]);
    const QImage thumb = TPlanView::NavigatorThumbnail(picture, QSize(150, 100));
    // The thumbnail is fitted like the navigator size: 2400x1200 in 150x100 scales by 0.0625 to
    // 150x75.
    ASSERT_EQ(thumb.size(), QSize(150, 75));
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column) {
            // Away from the seams, which the smoothing blends.
            const QPoint at(column * 75 + 37, row * 37 + 18);
            EXPECT_EQ(thumb.pixel(at), colours[row][column]) << at.x() << "," << at.y();
        }
}

TEST_F(PlanViewTest, NavigatorFollowsPictureAndDragStopsAtTheEdge)
{
    ASSERT_TRUE(load("Большой"));
    // The navigator image follows the panel size once events are processed: 150x75 in a 150x100
    // panel, 200x100 in a 300x100 panel.
    view.PanelNavigator->setFixedSize(150, 100);
    QApplication::processEvents();
    EXPECT_EQ(view.NavigatorImageSize(), QSize(150, 75));
    view.PanelNavigator->setFixedSize(300, 100);
    QApplication::processEvents();
    EXPECT_EQ(view.NavigatorImageSize(), QSize(200, 100));
    ASSERT_TRUE(view.IsNavigatorFrameVisible());

    auto *frame = view.findChild<QWidget *>("ShapeNavigator");
    ASSERT_TRUE(frame);
    const QSize nav = view.NavigatorImageSize();
    sendMouse(frame, QEvent::MouseButtonPress, QPoint(3, 3));
    // The press starts a navigator drag, and the release ends it.
    EXPECT_TRUE(view.f_navigator());
    // The move goes five navigator sizes past the corner, so the frame must be clamped rather than
    // follow the pointer.
    sendMouse(frame, QEvent::MouseMove, QPoint(3 + 5 * nav.width(), 3 + 5 * nav.height()));
    sendMouse(frame, QEvent::MouseButtonRelease, QPoint(0, 0));
    EXPECT_FALSE(view.f_navigator());

    // After clamping, the frame's right and bottom edges meet the navigator's, and the horizontal
    // scroll bar stands at its maximum.
    const QRect r = view.NavigatorFrameRect();
    EXPECT_EQ(r.x() + r.width(), nav.width());
    EXPECT_EQ(r.y() + r.height(), nav.height());
    const QScrollBar *h = view.ScrollPlan->horizontalScrollBar();
    EXPECT_GT(h->maximum(), 0);
    EXPECT_EQ(h->value(), h->maximum());

    // And back past the top-left corner.
    sendMouse(frame, QEvent::MouseButtonPress, QPoint(3, 3));
    sendMouse(frame, QEvent::MouseMove, QPoint(-10 * nav.width(), -10 * nav.height()));
    sendMouse(frame, QEvent::MouseButtonRelease, QPoint(0, 0));
    // Dragging far past the top-left corner clamps the frame to (0,0) and scrolls the plan back to
    // the origin.
    EXPECT_EQ(view.NavigatorFrameRect().topLeft(), QPoint(0, 0));
    EXPECT_EQ(view.ScrollPosition(), QPoint(0, 0));
}

TEST_F(PlanViewTest, EmptyZoomedImageNeverBreaksTheNavigator)
{
    ASSERT_TRUE(load("Крошка"));
    // The 5x5 picture at 10 percent comes out 0x0, since 5 * 10 / 100 rounds down to 0.
    view.ComboZoom->setCurrentText("10%");
    EXPECT_EQ(view.PlanImageSize(), QSize(0, 0));
    view.GetNavigator();
    EXPECT_EQ(view.NavigatorFrameRect().size(), QSize(0, 0));
    auto *frame = view.findChild<QWidget *>("ShapeNavigator");
    // Dragging a frame of zero size must neither crash nor scroll.
    sendMouse(frame, QEvent::MouseButtonPress, QPoint(0, 0));
    sendMouse(frame, QEvent::MouseMove, QPoint(30, 30));
    EXPECT_EQ(view.ScrollPosition(), QPoint(0, 0));
}

TEST_F(PlanViewTest, AutofocusCentresTheMarkOnlyWhenTicked)
{
    ASSERT_TRUE(load("Большой"));
    const QSize visible = view.VisibleSize();
    view.SetScrollPosition({0, 0});
    EXPECT_TRUE(view.ViewPoint(12));
    // The mark of account 12, at picture pixel (1500,600) at full zoom, is centred by scrolling to
    // its position minus half the visible size.
    EXPECT_EQ(view.ScrollPosition(), QPoint(1500 - visible.width() / 2, 600 - visible.height() / 2));

    view.SetScrollPosition({0, 0});
    // An account with no mark on the plan returns false and leaves the scroll as it was.
    EXPECT_FALSE(view.ViewPoint(999)); // not on this plan
    EXPECT_EQ(view.ScrollPosition(), QPoint(0, 0));

    // With autofocus unticked, ViewPoint returns false and does not scroll, even for a mark that
    // is on the plan.
    view.CheckAutofocus->setChecked(false);
    EXPECT_FALSE(view.ViewPoint(12));
    EXPECT_EQ(view.ScrollPosition(), QPoint(0, 0));
}

TEST_F(PlanViewTest, OwnPositionAndBlinkFollowTheirIndex)
{
    ASSERT_TRUE(load("Большой"));
    // The own-position marker is placed and shown before the zoom changes.
    view.SetOwnPosition({400, 300});
    view.ViewShapeAuto(true);
    view.ComboZoom->setCurrentText("50%");
    EXPECT_TRUE(view.IsShapeAutoVisible()); // a zoom change keeps the marker's visibility

    // A mark that is not in the list is never touched.
    view.BlinkMark(-1);
    view.BlinkMark(5);
    view.TimerBlickTimer();
    EXPECT_TRUE(view.IsMarkVisible(0));
    EXPECT_TRUE(view.IsMarkVisible(1));

    view.BlinkMark(1);
    // One tick hides the blinking mark and the next shows it again; the third tick leaves it
    // visible.
    view.TimerBlickTimer();
    EXPECT_FALSE(view.IsMarkVisible(1));
    view.TimerBlickTimer();
    EXPECT_TRUE(view.IsMarkVisible(1));
    view.TimerBlickTimer(); // stopped: stays visible
    EXPECT_TRUE(view.IsMarkVisible(1));

    // Loading another plan hides the own-position marker that was shown on the previous one.
    ASSERT_TRUE(load("Малый"));
    EXPECT_FALSE(view.IsShapeAutoVisible()); // a new plan hides the own position
}

// What the window shows of the marks: each a square of the same screen size at
// every zoom, framed in black and filled with its state's colour, over the
// picture; a hidden mark and a changed state show at the next repaint.
TEST_F(PlanViewTest, MarksPaintedInTheirColourAtEveryZoom)
{
    ASSERT_TRUE(load("Малый")); // PNG: the picture's own colour is exact
    const QColor picture(200, 220, 240);
    // Events are processed first so the pending repaint happens before the viewport is grabbed.
    const auto shown = [this] {
        QApplication::processEvents();
        return view.ScrollPlan->viewport()->grab().toImage();
    };
    for (const char *zoom : {"100%", "50%", "200%"}) {
        view.ComboZoom->setCurrentText(zoom);
        view.SetScrollPosition({0, 0});
        // The state is set after each zoom change, so the mark's colour is checked after the view
        // has been rescaled.
        view.SetAccountState(21, 0x00FF00);
        const QPoint at = view.MarkViewportPos(0);
        QImage image = shown();
        // Half the mark's side measures everything from its centre: the fill reaches half - 1
        // pixels out, and the black frame lies at half pixels out.
        const int half = TPlanView::MarkSize / 2;
        EXPECT_EQ(image.pixelColor(at), QColor(0, 255, 0)) << zoom;
        EXPECT_EQ(image.pixelColor(at + QPoint(half - 1, half - 1)), QColor(0, 255, 0)) << zoom;
        EXPECT_EQ(image.pixelColor(at - QPoint(half, 0)), QColor(Qt::black)) << zoom;
        EXPECT_EQ(image.pixelColor(at - QPoint(0, half)), QColor(Qt::black)) << zoom;
        // Two or three pixels past the frame the picture shows again, so the mark keeps the same
        // screen size at every zoom.
        EXPECT_EQ(image.pixelColor(at - QPoint(half + 2, 0)), picture) << zoom;
        EXPECT_EQ(image.pixelColor(at + QPoint(half + 3, 0)), picture) << zoom;

        // The state's lowest byte is read as red, so 0x0000FF paints QColor(255,0,0).
        view.SetAccountState(21, 0x0000FF); // red
        EXPECT_EQ(shown().pixelColor(at), QColor(255, 0, 0)) << zoom;
        view.SetMarkVisible(0, false);
        // Hiding the mark shows the picture at its centre at the next repaint, and showing it
        // again brings back the last colour.
        EXPECT_EQ(shown().pixelColor(at), picture) << zoom;
        view.SetMarkVisible(0, true);
        EXPECT_EQ(shown().pixelColor(at), QColor(255, 0, 0)) << zoom;
    }
}
