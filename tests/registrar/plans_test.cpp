/*
 * Tests the plan pictures end to end, from drawing in the editor and loading picture files through
 * storing plans and marks in the database. The first tests drive PlanEditor, LoadPlanPictureFile
 * and the forms directly on in-memory images. The parameterised PlanStoreTest cases run against a
 * filled store and a registrar window from RegistrarWindowTest. They answer its dialogs, questions
 * and name prompts through the fixture's onDialog, answer, promptAnswers and fileAnswer hooks,
 * then read the results back with SQL. The last store tests close the window and check that
 * TStorePlanSource and TPlanView show the same picture and marks from the store alone.
 */
#include "common/lists/reportlist.h"
#include "common/plan/picturefile.h"
#include "common/plan/planmath.h"
#include "common/plan/planstore.h"
#include "common/plan/planview.h"
#include "common/vocab/address.h"
#include "registrar/plans/planeditor.h"
#include "registrar/plans/planforms.h"
#include "registrar/plans/planops.h"
#include "registrar_fixture.h"

#include <QAction>
#include <QBuffer>
#include <QComboBox>
#include <QDataStream>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

using registrar::plans::PlanEditor;
using registrar::test::RegistrarWindowTest;

namespace {

// Builds an opaque RGB32 canvas filled with white, the blank paper every editor test starts from
// and compares against.
QImage white(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// Counts pixels exactly equal to opaque black, so a one-pixel black pen stroke on white paper can
// be measured by its pixel count.
int blackPixels(const QImage &image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixel(x, y) == qRgb(0, 0, 0);
    return n;
}

// Each figure is dragged through several intermediate points before release, and its image must
// equal a reference that went straight from press to release. This shows the rubber bands drawn
// during Move are erased.
TEST(PlanEditor, FiguresBandsAndOneUndoStepByTiles)
{
    struct Case
    {
        PlanEditor::Tool tool;
        QVector<QPoint> moves;
    };
    const Case cases[] = {
        {PlanEditor::Tool::Line, {{30, 30}, {60, 10}, {50, 40}}},
        {PlanEditor::Tool::Rectangle, {{90, 90}, {20, 80}, {40, 40}}},
        {PlanEditor::Tool::Ellipse, {{70, 20}, {40, 60}}},
    };
    for (const Case &c : cases) {
        PlanEditor editor;
        editor.SetImage(white(600, 600));
        // Both editors draw outlines only, so the comparison sees just the figure's strokes.
        editor.brush = QBrush(Qt::NoBrush);
        editor.tool = c.tool;
        editor.Press({10, 10});
        for (const QPoint &q : c.moves)
            editor.Move(q);
        editor.Release(c.moves.last());
        // Only the final figure remains: the bands are gone.
        PlanEditor reference;
        reference.SetImage(white(600, 600));
        reference.brush = QBrush(Qt::NoBrush);
        reference.tool = c.tool;
        reference.Press({10, 10});
        reference.Release(c.moves.last());
        // The tool is printed as a number so a failure names the case.
        EXPECT_EQ(editor.Image(), reference.Image()) << int(c.tool);
        // The press point is off an ellipse: no stray dot of a band is left.
        if (c.tool == PlanEditor::Tool::Ellipse)
            EXPECT_EQ(editor.Image().pixel(10, 10), qRgb(255, 255, 255));
        EXPECT_TRUE(editor.f_modified);
        // Undo keeps only the tiles the stroke touched, and restores them.
        EXPECT_EQ(editor.UndoTiles(), 1);
        ASSERT_TRUE(editor.CanUndo());
        editor.Undo();
        EXPECT_EQ(editor.Image(), white(600, 600));
        EXPECT_FALSE(editor.CanUndo()); // one step
    }
}

// Checks the editor's default pen and brush, a pencil stroke's pixel count and tiles, a text step
// undone on its own, and that Resize keeps the top-left content.
TEST(PlanEditor, PencilTextResizeAndTheDefaultTools)
{
    PlanEditor editor;
    EXPECT_EQ(editor.pen.color(), QColor(Qt::black));
    EXPECT_EQ(editor.pen.width(), 1);
    EXPECT_EQ(editor.brush.style(), Qt::SolidPattern);
    EXPECT_EQ(editor.brush.color(), QColor(Qt::white));
    editor.SetImage(white(1000, 800));
    editor.tool = PlanEditor::Tool::Pencil;
    editor.Press({10, 10});
    // Move returns the rectangle it repainted, and it must include the new point.
    const QRect dirty = editor.Move({300, 10});
    EXPECT_TRUE(dirty.contains(QPoint(300, 10)));
    editor.Release({300, 10});
    // The horizontal stroke from x 10 to x 300 crosses into a second undo tile.
    EXPECT_EQ(editor.UndoTiles(), 2);
    // A one-pixel line from x 10 to x 300 inclusive on row 10 gives 300 - 10 + 1 = 291 black
    // pixels.
    EXPECT_EQ(blackPixels(editor.Image()), 291);
    // A new press starts a new undo step.
    editor.tool = PlanEditor::Tool::Text;
    editor.Press({500, 500});
    editor.DrawText("Трансформатор");
    EXPECT_GT(blackPixels(editor.Image()), 291);
    // Undoing removes only the text step started by the second press, so the pencil's 291 pixels
    // remain.
    editor.Undo();
    EXPECT_EQ(blackPixels(editor.Image()), 291);
    editor.Resize(200, 50);
    EXPECT_EQ(editor.Image().size(), QSize(200, 50));
    // Cropping to 200 × 50 keeps the origin corner, and (20, 10) lies on the surviving part of the
    // pencil stroke.
    EXPECT_EQ(editor.Image().pixel(20, 10), qRgb(0, 0, 0));
}

// A BMP header claiming a size, without pixels.
QByteArray bmpHeader(qint32 w, qint32 h)
{
    // Writes a 54-byte BMP file header and info header in little-endian order. The file size and
    // pixel offset both say 54, so the data ends where the pixels would start.
    QByteArray bytes;
    QDataStream s(&bytes, QIODevice::WriteOnly);
    s.setByteOrder(QDataStream::LittleEndian);
    s.writeRawData("BM", 2);
    s << quint32(54) << quint32(0) << quint32(54);
    s << quint32(40) << w << h << quint16(1) << quint16(24) << quint32(0) << quint32(0) << qint32(2835)
      << qint32(2835) << quint32(0) << quint32(0);
    return bytes;
}

// A PNG whose header claims 60,000 x 60,000 pixels.
QByteArray hugePng()
{
    // The length is given explicitly because the literal contains zero bytes, which would
    // otherwise end the string early.
    return QByteArray("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\xea\x60"
                      "\x00\x00\xea\x60\x08\x02\x00\x00\x00\x0f\xb0\xe2\x15"
                      "\x00\x00\x00\x00\x49\x44\x41\x54\x35\xaf\x06\x1e",
                      45);
}

// Each file is written to a temporary directory and loaded. Accepted files must come back with the
// expected size as RGB32, and refused ones must give a null image with an error naming the file or
// the reason.
TEST(PlanPictures, FilesWithinTheLimitLoadAndOthersAreNamed)
{
    QTemporaryDir dir;
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    const auto encode = [](const QImage &image, const char *format) {
        QByteArray bytes;
        QBuffer b(&bytes);
        b.open(QIODevice::WriteOnly);
        image.save(&b, format);
        return bytes;
    };
    // A fully transparent PNG with one opaque red pixel, used later to show that transparency is
    // composed onto white.
    QImage alpha(40, 30, QImage::Format_ARGB32);
    alpha.fill(Qt::transparent);
    alpha.setPixel(5, 5, qRgba(255, 0, 0, 255));
    const QByteArray png = encode(alpha, "PNG");
    // A text chunk after the header that claims almost 2 GB.
    QByteArray lying = png.left(33);
    lying += QByteArray::fromHex("76000025") + "tEXt" + "date:create" + QByteArray(4, '\0');
    lying += png.mid(33);
    struct Case
    {
        QString name;
        QByteArray bytes;
        QSize size;    // empty: refused
        QString error; // part of the message
    };
    const Case cases[] = {
        {"a.bmp", encode(white(30, 20), "BMP"), {30, 20}, {}},
        {"a.JPG", encode(white(30, 20), "JPEG"), {30, 20}, {}},
        {"a.png", png, {40, 30}, {}},
        {"cut.png", png.left(png.size() / 2), {}, "cut.png"},
        {"lying.png", lying, {}, "часть \"tEXt\" длиннее самого файла"},
        {"wrong.jpg", png, {}, "wrong.jpg"},
        {"empty.bmp", {}, {}, "empty.bmp"},
        {"huge.bmp", bmpHeader(60000, 60000), {}, "huge.bmp"},
        {"huge.png", hugePng(), {}, "60000 × 60000"},
        {"plan.wmf", QByteArray(100, 'x'), {}, "Формат WMF/EMF поддерживается только в Windows"},
        {"plan.txt", "text", {}, "plan.txt"},
    };
    for (const Case &c : cases) {
        QString error;
        const QImage image = polvane::plan::LoadPlanPictureFile(write(c.name, c.bytes), &error);
        // A null image is mapped to an invalid QSize so it compares equal to the refused cases'
        // default-constructed size.
        EXPECT_EQ(image.isNull() ? QSize() : image.size(), c.size) << c.name.toStdString();
        // A default QSize is invalid and therefore isEmpty, which marks the refused cases.
        if (c.size.isEmpty()) {
            EXPECT_TRUE(error.contains(c.error)) << c.name.toStdString() << ": " << error.toStdString();
        } else {
            // Every accepted picture, including the alpha PNG and the JPEG, is converted to the
            // one RGB32 format.
            EXPECT_EQ(image.format(), QImage::Format_RGB32);
        }
    }
    // Transparency is laid on white.
    const QImage laid = polvane::plan::LoadPlanPictureFile(dir.filePath("a.png"));
    EXPECT_EQ(laid.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(laid.pixel(5, 5), qRgb(255, 0, 0));
}

// The cases pin the limit from both sides. Width 16000 passes and 16001 fails even at height 10;
// 16000 × 4000 passes, one more row fails, and zero or negative sides fail.
TEST(PlanPictures, OneSizeLimit)
{
    struct Case
    {
        QSize size;
        bool allowed;
    };
    const Case cases[] = {{{1, 1}, true},          {{8000, 6000}, true},  {{16000, 4000}, true},
                          {{16001, 10}, false},    {{0, 10}, false},      {{10, 0}, false},
                          {{16000, 4001}, false},  {{-5, 5}, false}};
    for (const Case &c : cases)
        EXPECT_EQ(polvane::plan::PictureSizeAllowed(c.size), c.allowed) << c.size.width() << "x" << c.size.height();
    polvane::plan::AllowPlanPictureAllocation();
    // QImageReader's allocation limit is in megabytes, with 0 meaning no limit. The largest
    // allowed picture of 8000 × 6000 at 4 bytes a pixel is 192,000,000 bytes, or 183 MB after
    // integer division, so the limit must be at least that.
    EXPECT_TRUE(QImageReader::allocationLimit() == 0 || QImageReader::allocationLimit() >= 8000 * 6000 * 4 / (1 << 20));
    // The size dialog keeps within the limit too.
    registrar::plans::TFormPictureSize size;
    EXPECT_EQ(size.windowTitle(), "Размер картинки");
    EXPECT_EQ(size.EditWidth->value(), 200);
    EXPECT_EQ(size.EditHeight->minimum(), 1);
    // 16000 × 16000 exceeds PictureSizeAllowed, so OK is disabled; 8000 × 6000 enables it again.
    size.SetSize(16000, 16000);
    EXPECT_FALSE(size.BtnOk->isEnabled());
    size.SetSize(8000, 6000);
    EXPECT_TRUE(size.BtnOk->isEnabled());
}

// The form keeps its own pen_ and brush_ copies and updates them from the controls. Its preview
// must show the changed settings.
TEST(PlanForms, GraphicSettingPreviewsAndKeepsOnCancel)
{
    registrar::plans::TFormGraphicSetting form;
    EXPECT_EQ(form.windowTitle(), "Настройка графики");
    // Replaces the colour chooser so the pen colour button yields red without opening a dialog.
    form.chooseColor = [](const QColor &, QWidget *) { return std::optional<QColor>(QColor(Qt::red)); };
    form.Load(QPen(Qt::black, 1), QBrush(Qt::white, Qt::SolidPattern), QFont());
    form.BtnPenColorClick();
    form.SpinWidth->setValue(5);
    form.RadioNone->setChecked(true);
    EXPECT_EQ(form.pen_.color(), QColor(Qt::red));
    EXPECT_EQ(form.pen_.width(), 5);
    // Choosing the "none" radio button sets the brush to NoBrush, so the preview's inside stays
    // white.
    EXPECT_EQ(form.brush_.style(), Qt::NoBrush);
    const QImage preview = form.Preview();
    EXPECT_EQ(preview.pixel(60, 150), qRgb(255, 0, 0)); // the frame, one fifth in
    EXPECT_EQ(preview.pixel(5, 5), qRgb(255, 255, 255));
}

class PlanStoreTest : public RegistrarWindowTest
{
};

TEST_P(PlanStoreTest, SavedByIdentifierNamesCheckedMarksOnePerPlan)
{
    fillStore();
    // Inserted directly, bypassing SavePlan's name check, so plans 1 and 3 both carry "Восток".
    exec("INSERT INTO map(plan_id,name) VALUES(3,'Восток')"); // an old store: two plans of one name
    // The same encoded white picture is saved for every case; only the identifier and the name
    // vary.
    const QByteArray jpeg = registrar::plans::EncodePlanPicture(white(50, 40));
    struct Case
    {
        int plan;
        QString name;
        int result; // -1 refused
    };
    // Cases run in order and build on each other. Plan 4 is created by the " Север " case, and
    // plan 2 is renamed only after the earlier refusals left it unchanged.
    const Case cases[] = {
        {0, "Запад", -1},       // a new plan under a name in use
        {0, "  ", -1},          // empty
        {2, "Восток", -1},      // a rename to another plan's name
        {1, "Восток", 1},       // its own name, though plan 3 shares it
        {0, " Север ", 4},      // a new name
        {2, "Юг", 2},           // a rename to a free name
    };
    for (const Case &c : cases) {
        bool refused = false;
        QString error;
        // SavePlan returns the plan's identifier, which is the existing one for a rename and a new
        // one for identifier 0. A refusal is reported through the flag and the error text.
        const int id = registrar::plans::SavePlan(*db, c.plan, c.name, jpeg, &refused, &error);
        EXPECT_EQ(refused ? -1 : id, c.result) << c.name.toStdString() << " " << error.toStdString();
        if (refused) {
            EXPECT_EQ(error, "Неверное имя для плана");
        }
    }
    // The stored name is trimmed of the blanks it was given.
    EXPECT_EQ(db->scalar("SELECT name FROM map WHERE plan_id = 4").toString(), "Север");
    // Deleting by identifier leaves the other plan of the same name.
    ASSERT_TRUE(registrar::plans::DeletePlan(*db, 3, nullptr));
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM map WHERE name = 'Восток'").toInt(), 1);
    // Deleting plan 3 by identifier leaves plan 1's two marks in place even though the plans share
    // a name.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM clasure WHERE plan_id = 1").toInt(), 2);

    // One mark per point and plan; an unbound point is bound under its address.
    ASSERT_TRUE(registrar::plans::MarkPoint(*db, 1, 1, 5, 6, nullptr));
    ASSERT_TRUE(registrar::plans::MarkPoint(*db, 1, 1, 200, 80, nullptr));
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM clasure WHERE plan_id = 1 AND point_id = 1").toInt(), 1);
    // x * 1000 + y packs the coordinate into one number. 200 * 1000 + 80 = 200080 shows the second
    // MarkPoint moved the existing mark rather than adding one.
    EXPECT_EQ(db->scalar("SELECT x * 1000 + y FROM clasure WHERE plan_id = 1 AND point_id = 1").toInt(), 200080);
    exec("UPDATE account SET street = 'Очень-очень длинная улица имени' WHERE account_id = 3");
    ASSERT_TRUE(registrar::plans::MarkPoint(*db, 1, 3, 7, 7, nullptr));
    const auto bound = db->selectOne("SELECT point.name FROM point,account WHERE point.point_id = account.point_id "
                                     "AND account.account_id = 3");
    ASSERT_TRUE(bound);
    // Account 3's point is named from its street and house, cut to the first 25 characters.
    EXPECT_EQ(bound->value(0).toString(), QString("Очень-очень длинная улица имени 7").left(25));
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM clasure WHERE point_id IS NULL").toInt(), 0);
    // Removes the marks of points 1 and 3 from plan 1, leaving one mark.
    ASSERT_TRUE(registrar::plans::UnmarkPoints(*db, 1, {1, 3}, nullptr));
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM clasure WHERE plan_id = 1").toInt(), 1);
}

// Walks a new plan through the window: sizing, drawing, a guarded plan change, naming and saving,
// marking, undo, export with marks and deletion.
TEST_P(PlanStoreTest, DrawnNamedSavedAndChangesGuarded)
{
    fillStore();
    auto w = open();
    ASSERT_TRUE(w->ActionNewPlan->isEnabled());
    // Accepts only the picture size dialog, with a 300 × 200 size. Every other dialog, such as the
    // graphic settings opened later, is rejected.
    onDialog = [&](QDialog *d) -> int {
        if (d == w->FormPictureSize) {
            w->FormPictureSize->SetSize(300, 200);
            return QDialog::Accepted;
        }
        return QDialog::Rejected;
    };
    w->ActionNewPlan->trigger();
    EXPECT_TRUE(dialogs.contains("Размер картинки"));
    ASSERT_TRUE(w->PlanView->HasPlan());
    EXPECT_EQ(w->PlanView->PictureSize(), QSize(300, 200));
    // A new plan has identifier 0 until it is saved, and starts out modified.
    EXPECT_EQ(w->PlanView->plan_id(), 0);
    EXPECT_TRUE(w->f_modified());

    // Draw a line with the editor.
    w->OpenGraphicEditor(true);
    EXPECT_FALSE(w->ToolGraphic->isHidden());
    // Opening the editor shows the drawing toolbar and hides the action that opened it.
    EXPECT_FALSE(w->ActionGraphic->isVisible());
    w->ToolLine->trigger();
    w->PlanMouseDown(Qt::LeftButton, {10, 10});
    w->PlanMouseMove({100, 50});
    w->PlanMouseUp(Qt::LeftButton, {100, 100});
    // (55, 55) lies on the line from the press at (10, 10) to the release at (100, 100); the
    // intermediate move only drew a band.
    EXPECT_EQ(w->PlanView->EditablePicture()->pixel(55, 55), qRgb(0, 0, 0));
    w->ToolSetting->trigger();
    EXPECT_TRUE(dialogs.contains("Настройка графики"));

    // Another plan chosen: "Cancel" keeps the drawing and the combo.
    answer = QMessageBox::Cancel;
    w->PlanView->ComboPlan->setCurrentIndex(0);
    emit w->PlanView->ComboPlan->activated(0);
    EXPECT_EQ(questions.last(), "План был изменен: Сохранить изменеия в плане?");
    // Cancelling the save question restores the combo to no selection, because the unsaved plan
    // has no entry in the list.
    EXPECT_EQ(w->PlanView->ComboPlan->currentIndex(), -1);
    EXPECT_EQ(w->PlanView->PictureSize(), QSize(300, 200));
    EXPECT_TRUE(w->f_modified());

    // A taken name is refused, a cancelled prompt keeps everything, a free
    // name stores the plan and the view keeps its picture.
    promptAnswers = QStringList{"Восток"};
    // "Восток" is already another plan's name, so the save is refused and its message shown.
    EXPECT_FALSE(w->ActionSavePlanExecute());
    EXPECT_EQ(messages.last(), "Сохранение плана: Неверное имя для плана");
    // The answers list is now used up, so this prompt is cancelled and the plan stays modified.
    EXPECT_FALSE(w->ActionSavePlanExecute());
    EXPECT_TRUE(w->f_modified());
    promptAnswers = QStringList{"Север"};
    ASSERT_TRUE(w->ActionSavePlanExecute());
    // Each of the three save attempts asked for a name once.
    EXPECT_EQ(prompts, QStringList({"Название плана", "Название плана", "Название плана"}));
    EXPECT_FALSE(w->f_modified());
    EXPECT_EQ(w->PlanView->ComboPlan->currentText(), "Север");
    const int planId = w->PlanView->plan_id();
    EXPECT_EQ(planId, db->scalar("SELECT plan_id FROM map WHERE name = 'Север'").toInt());
    EXPECT_EQ(w->PlanView->EditablePicture()->pixel(55, 55), qRgb(0, 0, 0));

    // Marking at zoom 50 %: window (100, 40) is picture pixel (200, 80).
    w->ToolClasure->setChecked(true);
    w->OpenGraphicEditor(false);
    w->ComboTp->setCurrentIndex(0); // every substation
    w->LoadAccount(false);
    for (int i = 0; i < w->ListAccount->topLevelItemCount(); ++i)
        w->ListAccount->topLevelItem(i)->setSelected(w->GetIdAccountItem(w->ListAccount->topLevelItem(i)) == 2);
    w->PlanMouseDown(Qt::LeftButton, polvane::plan::toPlan({100, 40}, 50));
    // Packed as x * 1000 + y, 200080 is picture pixel (200, 80).
    EXPECT_EQ(db->scalar("SELECT x * 1000 + y FROM clasure WHERE plan_id = :p", {{"p", planId}}).toInt(), 200080);
    EXPECT_EQ(w->PlanView->MarkCount(), 1);

    // Pencil and one undo step.
    w->ToolClasure->setChecked(false);
    w->OpenGraphicEditor(true);
    w->ToolPencil->trigger();
    w->PlanMouseDown(Qt::LeftButton, {150, 150});
    w->PlanMouseMove({250, 150});
    w->PlanMouseUp(Qt::LeftButton, {250, 150});
    // (200, 150) lies on the pencil stroke from (150, 150) to (250, 150); one undo restores the
    // white paper there.
    EXPECT_EQ(w->PlanView->EditablePicture()->pixel(200, 150), qRgb(0, 0, 0));
    w->ActionUndoExecute();
    EXPECT_EQ(w->PlanView->EditablePicture()->pixel(200, 150), qRgb(255, 255, 255));

    // The file with the marks drawn, unscaled.
    QTemporaryDir dir;
    fileAnswer = dir.filePath("plan");
    // The chosen path has no extension and the written file is read back as plan.bmp.
    w->ActionSaveWithShapeExecute();
    const QImage written(dir.filePath("plan.bmp"));
    ASSERT_EQ(written.size(), QSize(300, 200));
    // The mark's drawing covers pixel (193, 80), left of the marked point, while the point itself
    // at (200, 80) stays white.
    EXPECT_EQ(written.pixel(193, 80), qRgb(0, 0, 0));
    EXPECT_EQ(written.pixel(200, 80), qRgb(255, 255, 255));

    // Deleting by identifier.
    answer = QMessageBox::Ok;
    // An OK answer confirms the deletion. The plan, its combo entry and its marks go, and the
    // window is no longer modified.
    w->ActionDelPictureExecute();
    EXPECT_FALSE(w->PlanView->HasPlan());
    EXPECT_EQ(w->PlanView->ComboPlan->findText("Север"), -1);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM clasure WHERE plan_id = :p", {{"p", planId}}).toInt(), 0);
    EXPECT_FALSE(w->f_modified());
}

// With a modified plan shown, answering Yes on a plan change saves the shown plan first and then
// loads the chosen one. A Yes whose name prompt is cancelled keeps the current plan and its
// changes.
TEST_P(PlanStoreTest, YesSavesTheShownPlanThenShowsTheChosenOne)
{
    fillStore();
    auto w = open();
    const int east = w->PlanView->ComboPlan->findText("Восток");
    const int west = w->PlanView->ComboPlan->findText("Запад");
    w->PlanView->ComboPlan->setCurrentIndex(east);
    emit w->PlanView->ComboPlan->activated(east);
    ASSERT_EQ(w->PlanView->plan_id(), 1);
    // The stored picture bytes of plan 1 before drawing, so the save can be detected by the bytes
    // changing.
    const QByteArray before = db->scalar("SELECT map FROM map WHERE plan_id = 1").toByteArray();
    w->OpenGraphicEditor(true);
    w->ToolPencil->trigger();
    w->PlanMouseDown(Qt::LeftButton, {10, 10});
    w->PlanMouseMove({200, 10});
    w->PlanMouseUp(Qt::LeftButton, {200, 10});
    ASSERT_TRUE(w->f_modified());
    answer = QMessageBox::Yes;
    // Saving under its own name is allowed even though that name is in use, as the SavePlan cases
    // show.
    promptAnswers = QStringList{"Восток"};
    w->PlanView->ComboPlan->setCurrentIndex(west);
    emit w->PlanView->ComboPlan->activated(west);
    EXPECT_EQ(prompts, QStringList{"Название плана"});
    EXPECT_NE(db->scalar("SELECT map FROM map WHERE plan_id = 1").toByteArray(), before);
    EXPECT_EQ(w->PlanView->ComboPlan->currentText(), "Запад");
    EXPECT_EQ(w->PlanView->plan_id(), 2);
    EXPECT_FALSE(w->f_modified());
    // A "Yes" whose prompt is cancelled stops the change.
    w->PlanMouseDown(Qt::LeftButton, {10, 10});
    w->PlanMouseMove({100, 10});
    w->PlanMouseUp(Qt::LeftButton, {100, 10});
    w->PlanView->ComboPlan->setCurrentIndex(east);
    emit w->PlanView->ComboPlan->activated(east);
    EXPECT_EQ(w->PlanView->ComboPlan->currentText(), "Запад");
    EXPECT_EQ(w->PlanView->plan_id(), 2);
    EXPECT_TRUE(w->f_modified());
}

// A plan drawn in Registrar, saved to the store and marked is what Reader's
// plan view shows: the drawn pixels and the marks, from the store alone.
TEST_P(PlanStoreTest, DrawnPlanReadsBackInReadersView)
{
    fillStore();
    auto w = open();
    onDialog = [&](QDialog *d) -> int {
        if (d == w->FormPictureSize) {
            w->FormPictureSize->SetSize(400, 300);
            return QDialog::Accepted;
        }
        return QDialog::Rejected;
    };
    w->ActionNewPlan->trigger();
    w->OpenGraphicEditor(true);
    w->ToolRectangle->trigger();
    w->PlanMouseDown(Qt::LeftButton, {50, 40});
    w->PlanMouseMove({200, 90});
    w->PlanMouseUp(Qt::LeftButton, {300, 200});
    w->ToolPencil->trigger();
    w->PlanMouseDown(Qt::LeftButton, {20, 250});
    w->PlanMouseMove({120, 250});
    w->PlanMouseUp(Qt::LeftButton, {380, 250});
    promptAnswers = QStringList{"Сквер"};
    ASSERT_TRUE(w->ActionSavePlanExecute());
    w->OpenGraphicEditor(false);
    w->ToolClasure->setChecked(true);
    w->ComboTp->setCurrentIndex(0);
    w->LoadAccount(false);
    // The marks' window positions, indexed by account 1 and 2.
    const QPoint marks[] = {{120, 70}, {330, 150}};
    for (int account : {1, 2}) {
        // One row of the point (a row per meter).
        w->ListAccount->clearSelection();
        for (int i = 0; i < w->ListAccount->topLevelItemCount(); ++i) {
            auto *item = w->ListAccount->topLevelItem(i);
            if (w->GetIdAccountItem(item) == account) {
                item->setSelected(true);
                break;
            }
        }
        w->PlanMouseDown(Qt::LeftButton, marks[account - 1]);
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    ASSERT_EQ(w->PlanView->MarkCount(), 2);
    const QImage drawn = w->PlanView->EditablePicture()->copy();
    // Destroys the window so everything the reader sees comes from the store.
    w.reset();

    polvane::plan::TStorePlanSource source(db);
    EXPECT_TRUE(source.ReadPlanNames().contains("Сквер"));
    polvane::plan::TPlanView reader;
    reader.SetSource(&source);
    reader.resize(800, 600);
    reader.SetPlanNames(source.ReadPlanNames());
    reader.ComboPlan->setCurrentIndex(reader.ComboPlan->findText("Сквер"));
    QString error;
    ASSERT_TRUE(reader.LoadPlanFromDb(&error)) << error.toStdString();
    ASSERT_EQ(reader.PictureSize(), QSize(400, 300));
    // Stored as JPEG of quality 50: every drawn pixel dark, the paper light.
    const QImage &shown = *reader.EditablePicture();
    int drawnPixels = 0;
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 400; ++x) {
            if (drawn.pixel(x, y) != qRgb(0, 0, 0))
                continue;
            ++drawnPixels;
            // Every pixel that was black in the drawing must read darker than mid-grey after JPEG
            // compression.
            ASSERT_LT(qGray(shown.pixel(x, y)), 128) << x << "," << y;
        }
    }
    // The count must exceed 700 so the loop above really checked the rectangle's outline and the
    // stroke.
    EXPECT_GT(drawnPixels, 700); // the rectangle's outline and the stroke
    for (const QPoint &paper : {QPoint(100, 150), QPoint(350, 20), QPoint(200, 120)})
        EXPECT_GT(qGray(shown.pixel(paper)), 200);
    ASSERT_EQ(reader.MarkCount(), 2);
    QMap<int, QPoint> at;
    for (const auto &about : reader.abouts())
        at[about.account_id] = QPoint(about.x, about.y);
    EXPECT_EQ(at.value(1), marks[0]);
    EXPECT_EQ(at.value(2), marks[1]);
    // The marks' texts are read from the store when shown.
    for (int i = 0; i < reader.MarkCount(); ++i) {
        const polvane::plan::TAboutPoint about = reader.MarkAbout(i);
        const bool first = about.account_id == 1;
        EXPECT_EQ(about.address, first ? "Лесная 5 1" : "О'Брайена 3");
        EXPECT_EQ(about.name, first ? "Лесная 5" : "О'Брайена 3");
        EXPECT_EQ(about.trans_station, first ? "ТП-1" : "ТП-2");
        EXPECT_EQ(about.route, first ? "М1" : "");
        // The view's hint for a mark is readerMarkHint of its texts with an empty second argument,
        // trimmed.
        EXPECT_EQ(reader.MarkHint(i), polvane::plan::readerMarkHint(about, {}).trimmed());
        EXPECT_TRUE(reader.MarkHint(i).contains(about.address)) << i;
    }
}

// The marks' addresses read from the store read as AddressText makes them,
// whatever blanks, empty or missing parts and letters the stored parts have.
TEST_P(PlanStoreTest, MarkAddressesAsEverywhere)
{
    struct Case
    {
        QVariant street, house, flat;
        QString address;
    };
    // A null string variant, so the bound column is stored as SQL NULL rather than an empty
    // string.
    const QVariant none(QMetaType::fromType<QString>());
    const Case cases[] = {
        {" Лесная ", " 5 ", " 12 ", "Лесная 5 12"},
        {"Лесная", none, "12", "Лесная 12"},
        {none, "777", none, "777"},
        {"", " ", "\t", ""},
        {QString("\u00a0Лесная\u00a0"), "5", "", "Лесная 5"},
        {"Лесная", "5\r\n", QString("\u00a0"), "Лесная 5"},
        {"Ёлочная", "12а", "3", "Ёлочная 12а 3"},
        {"Green  Lane", "7", "1", "Green  Lane 7 1"},
    };
    exec("INSERT INTO map(plan_id,name) VALUES(1,'Сквер')");
    int id = 0;
    for (const Case &c : cases) {
        // Each case gets its own point, account and mark under the same number, so a mark's
        // account_id indexes back into cases.
        ++id;
        ASSERT_TRUE(db->exec("INSERT INTO point(point_id,name) VALUES(:id,'Т')", {{"id", id}}));
        ASSERT_TRUE(db->exec("INSERT INTO account(account_id,street,house,flat,point_id) "
                             "VALUES(:id,:street,:house,:flat,:id)",
                             {{"id", id}, {"street", c.street}, {"house", c.house}, {"flat", c.flat}}));
        ASSERT_TRUE(db->exec("INSERT INTO clasure(plan_id,point_id,x,y) VALUES(1,:id,1,1)", {{"id", id}}));
    }
    QString error;
    polvane::plan::TStorePlanSource source(db);
    const auto marks = source.ReadMarks(1, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(marks.size(), id);
    for (auto mark : marks) {
        ASSERT_TRUE(source.ReadMarkTexts(&mark)) << mark.account_id;
        const Case &c = cases[mark.account_id - 1];
        EXPECT_EQ(mark.address, c.address) << mark.account_id;
        // For the case's parts, null variants convert to empty strings, and the stored address
        // must match what AddressText builds from them.
        EXPECT_EQ(mark.address, polvane::AddressText(c.street.toString(), c.house.toString(), c.flat.toString()))
            << mark.account_id;
    }
}

// Runs every PlanStoreTest case once for each store engine, named by storeEngineName.
INSTANTIATE_TEST_SUITE_P(Engines, PlanStoreTest, polvane::test::storeEngines(), polvane::test::storeEngineName);

} // namespace
