// Site plan editing of the main window: new plan, picture files, saving and
// deleting by the shown plan's identifier, marks, and the graphic editor.
#include "registrar/formmain.h"

#include "common/lists/reportlist.h"
#include "common/plan/picturefile.h"
#include "common/plan/planstore.h"
#include "common/plan/planview.h"
#include "registrar/plans/busywork.h"
#include "registrar/plans/planeditor.h"
#include "registrar/plans/planforms.h"
#include "registrar/plans/planops.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsView>
#include <QInputDialog>
#include <QLineEdit>
#include <QPainter>
#include <QSaveFile>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <utility>

namespace registrar {

namespace {

// Caption of the save-or-discard question asked by CheckModified.
const QString PlanCaption = QStringLiteral("План был изменен");
// Pictures up to this size are handled at once; larger ones on a worker.
constexpr qint64 QuickPixels = 4'000'000;

// The pixel count is multiplied in 64 bits, so very large sizes cannot overflow int. For example,
// 2000×2000 = 4,000,000 is not large, while 2001×2000 is.
bool large(const QSize &size)
{
    return qint64(size.width()) * size.height() > QuickPixels;
}

} // namespace

bool TFormMain::f_modified() const
{
    // The unsaved-changes flag lives in the editor. Before bindPlanActions creates the editor, it
    // reads false.
    return m_editor && m_editor->f_modified;
}

void TFormMain::bindPlanActions()
{
    // The editor draws into the view's editable picture. The target is set again whenever the
    // view's picture is replaced.
    m_editor = std::make_shared<plans::PlanEditor>();
    m_editor->SetTarget(PlanView->EditablePicture());
    FormPictureSize = new plans::TFormPictureSize(this);
    FormGraphicSetting = new plans::TFormGraphicSetting(this);

    // Enable rules: marking is always allowed, the editor needs a plan, and undo needs the editor
    // toolbar shown and some undo history.
    const auto picture = [this] { return PlanView->HasPlan(); };
    ToolClasure = makeAction("ToolClasure", QStringLiteral("Отметить точку учета на плане"), {}, true, [] { return true; });
    ToolClasure->setCheckable(true);
    ToolClasure->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    ActionGraphic = makeAction("ActionGraphic", QStringLiteral("Графический редактор"), {}, true, picture);
    ActionGraphic->setIcon(style()->standardIcon(QStyle::SP_FileDialogListView));
    ActionUndo = makeAction("ActionUndo", QStringLiteral("Шаг назад"), {}, true,
                            [this] { return ToolGraphic && ToolGraphic->isVisibleTo(PanelPlan) && m_editor->CanUndo(); },
                            QKeySequence(Qt::CTRL | Qt::Key_Z));
    ActionUndo->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));

    // The plan toolbar holds the file actions, then the marking tool and the editor button.
    ToolBarPlan = new QToolBar(QStringLiteral("План"), PanelPlan);
    ToolBarPlan->setObjectName(QStringLiteral("ToolBarPlan"));
    ToolBarPlan->setIconSize(QSize(16, 16));
    ActionNewPlan->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
    ActionLoadPicture->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    ActionSavePlan->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    ActionDelPicture->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
    ToolBarPlan->addActions({ActionNewPlan, ActionLoadPicture, ActionSavePlan, ActionDelPicture});
    ToolBarPlan->addSeparator();
    ToolBarPlan->addActions({ToolClasure, ActionGraphic});

    ToolGraphic = new QToolBar(QStringLiteral("Графический редактор"), PanelPlan);
    ToolGraphic->setObjectName(QStringLiteral("ToolGraphic"));
    ToolGraphic->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ToolDelete = ToolGraphic->addAction(QStringLiteral("Удалить"));
    ToolDelete->setToolTip(QStringLiteral("Удалить панель"));
    ToolGraphic->addAction(ActionUndo);
    auto *tools = new QActionGroup(this);
    // ExclusiveOptional allows at most one checked drawing tool, and lets the checked one be
    // unchecked so no tool is active.
    tools->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    const auto tool = [&](const QString &caption, plans::PlanEditor::Tool which) {
        QAction *a = ToolGraphic->addAction(caption);
        a->setCheckable(true);
        tools->addAction(a);
        // Checking a tool selects it in the editor. Unchecking resets to None only if this tool is
        // still the current one, so switching between two tools never leaves None, whichever
        // toggle arrives first.
        connect(a, &QAction::toggled, this, [this, which](bool on) {
            if (on)
                m_editor->tool = which;
            else if (m_editor->tool == which)
                m_editor->tool = plans::PlanEditor::Tool::None;
        });
        return a;
    };
    ToolPencil = tool(QStringLiteral("Карандаш"), plans::PlanEditor::Tool::Pencil);
    ToolLine = tool(QStringLiteral("Линия"), plans::PlanEditor::Tool::Line);
    ToolRectangle = tool(QStringLiteral("Прямоугольник"), plans::PlanEditor::Tool::Rectangle);
    ToolEllipse = tool(QStringLiteral("Эллипс"), plans::PlanEditor::Tool::Ellipse);
    ToolText = tool(QStringLiteral("Текст"), plans::PlanEditor::Tool::Text);
    ToolSetting = ToolGraphic->addAction(QStringLiteral("Настройка"));
    ToolResize = ToolGraphic->addAction(QStringLiteral("Изменить размер"));
    // The editor toolbar starts hidden. Both toolbars go to the top of the plan panel only if its
    // layout is a QVBoxLayout.
    ToolGraphic->hide();
    if (auto *layout = qobject_cast<QVBoxLayout *>(PanelPlan->layout())) {
        layout->insertWidget(0, ToolBarPlan);
        layout->insertWidget(1, ToolGraphic);
    }

    connect(ActionNewPlan, &QAction::triggered, this, &TFormMain::ActionNewPlanExecute);
    connect(ActionLoadPicture, &QAction::triggered, this, &TFormMain::ActionLoadPictureExecute);
    // A lambda is used because ActionSavePlanExecute returns a bool that the signal does not need.
    connect(ActionSavePlan, &QAction::triggered, this, [this] { ActionSavePlanExecute(); });
    connect(ActionDelPicture, &QAction::triggered, this, &TFormMain::ActionDelPictureExecute);
    connect(ActionSaveToFile, &QAction::triggered, this, &TFormMain::ActionSaveToFileExecute);
    connect(ActionSaveWithShape, &QAction::triggered, this, &TFormMain::ActionSaveWithShapeExecute);
    connect(ActionDelClasure, &QAction::triggered, this, &TFormMain::ActionDelClasureExecute);
    connect(ActionUndo, &QAction::triggered, this, &TFormMain::ActionUndoExecute);
    connect(ActionGraphic, &QAction::triggered, this, [this] { OpenGraphicEditor(true); });
    // ToolDelete closes the editor toolbar and unchecks every drawing tool.
    connect(ToolDelete, &QAction::triggered, this, [this] { OpenGraphicEditor(false); });
    connect(ToolSetting, &QAction::triggered, this, &TFormMain::ToolSettingClick);
    connect(ToolResize, &QAction::triggered, this, &TFormMain::ToolResizeClick);
    connect(PlanView, &polvane::plan::TPlanView::PlanClicked, this, &TFormMain::PlanMouseDown);
    connect(PlanView, &polvane::plan::TPlanView::PlanMoved, this, &TFormMain::PlanMouseMove);
    connect(PlanView, &polvane::plan::TPlanView::PlanReleased, this, &TFormMain::PlanMouseUp);
    connect(PlanView, &polvane::plan::TPlanView::PlanLoaded, this, &TFormMain::afterPlanLoaded);

    // The plan's own state timer: the editor's buttons every 100 ms.
    auto *timer = new QTimer(this);
    // A 100 ms timer owned by the window keeps the editor and undo buttons current.
    timer->setInterval(100);
    connect(timer, &QTimer::timeout, this, &TFormMain::planToolsState);
    timer->start();
    // The shared TimerState drives the plan cursor.
    connect(TimerState, &QTimer::timeout, this, &TFormMain::planCursor);
}

void TFormMain::planToolsState()
{
    // Only the editor and undo rules are evaluated here, and limited mode disables both.
    for (const ActionRule &r : std::as_const(m_rules)) {
        if (r.action == ActionGraphic || r.action == ActionUndo)
            r.action->setEnabled(!f_limited && r.rule());
    }
    ToolResize->setEnabled(PlanView->HasPlan());
}

void TFormMain::planCursor()
{
    // A pending own-position pick of the configuration run shows its own hand.
    Qt::CursorShape shape = Qt::ArrowCursor;
    // A cross marks points: the marking tool is on, one row is selected, and the plan is stored
    // (id above 0). An active drawing tool's cursor overrides it while the editor toolbar is
    // shown.
    if (ToolClasure->isChecked() && selectedCount() == 1 && PlanView->plan_id() > 0)
        shape = Qt::CrossCursor;
    if (ToolGraphic->isVisibleTo(PanelPlan)) {
        switch (m_editor->tool) {
        case plans::PlanEditor::Tool::Pencil:
            shape = Qt::PointingHandCursor;
            break;
        case plans::PlanEditor::Tool::Line:
        case plans::PlanEditor::Tool::Rectangle:
        case plans::PlanEditor::Tool::Ellipse:
            shape = Qt::CrossCursor;
            break;
        case plans::PlanEditor::Tool::Text:
            shape = Qt::IBeamCursor;
            break;
        default:
            break;
        }
    }
    // The cursor is set only when it differs, so the timer does not reset it on every tick.
    if (PlanView->ScrollPlan->viewport()->cursor().shape() != shape)
        PlanView->ScrollPlan->viewport()->setCursor(shape);
}

void TFormMain::afterPlanLoaded()
{
    // Records which plan name is drawn, points the editor at the new picture and clears the
    // unsaved flag. LoadPlanFromDb compares against this name.
    m_shownPlan = PlanView->ComboPlan->currentText();
    m_editor->SetTarget(PlanView->EditablePicture());
    m_editor->f_modified = false;
}

void TFormMain::showPicture(const QImage &picture, int planId, const QImage &thumb)
{
    // The view takes the picture and thumbnail. The editor is then pointed at the view's copy and
    // gets its pixels, and the marks, bearings and row icons are reread for planId.
    PlanView->ReplacePicture(picture, planId, thumb);
    m_editor->SetTarget(PlanView->EditablePicture());
    m_editor->SetImage(*PlanView->EditablePicture()); // RGB32 for drawing
    QString error;
    PlanView->LoadClasure(&error);
    planLoaded();
    UpdateActions();
}

bool TFormMain::CheckModified()
{
    // Returns true when the caller may replace the drawing: nothing unsaved, a successful save, or
    // the operator declining to save.
    if (!f_modified())
        return true;
    switch (ask(QMessageBox::Question, PlanCaption, QStringLiteral("Сохранить изменеия в плане?"),
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
    case QMessageBox::Yes:
        // A save that is cancelled or fails stops the caller like Cancel.
        return ActionSavePlanExecute();
    case QMessageBox::No:
        return true;
    default:
        return false;
    }
}

void TFormMain::ActionNewPlanExecute()
{
    // A new plan is a white RGB32 picture of the chosen size with id 0. The combo and shown name
    // are cleared, so it counts as not stored. It is flagged modified, so leaving it asks first.
    if (!ActionNewPlan->isEnabled() || !CheckModified())
        return;
    if (execDialog(FormPictureSize) != QDialog::Accepted)
        return;
    QImage blank(FormPictureSize->EditWidth->value(), FormPictureSize->EditHeight->value(), QImage::Format_RGB32);
    blank.fill(Qt::white);
    PlanView->ComboPlan->setCurrentIndex(-1);
    PlanView->ViewShapeAuto(false);
    m_shownPlan.clear();
    showPicture(blank, 0);
    m_editor->f_modified = true;
}

void TFormMain::ActionLoadPictureExecute()
{
    if (!ActionLoadPicture->isEnabled() || !CheckModified())
        return;
    const QString filter = QStringLiteral("All (*.jpg *.jpeg *.bmp *.emf *.wmf *.png);;JPEG Image File (*.jpg);;"
                                          "JPEG Image File (*.jpeg);;Bitmaps (*.bmp);;Metafiles (*.wmf);;"
                                          "Enhanced Metafiles (*.emf);;PNG Image File (*.png)");
    // The file name comes from the fileName hook when one is set, otherwise from an open dialog.
    // false asks for a file to open; savePlanBmp passes true.
    const QString file = m_hooks.fileName ? m_hooks.fileName(false, filter)
                                          : QFileDialog::getOpenFileName(this, QString(), QString(), filter);
    if (file.isEmpty())
        return;
    struct Result
    {
        QImage image;
        QImage thumb;
        QString error;
    };
    // The result is shared with the worker so its writes outlive the lambda. If RunBusy reports
    // false, nothing is shown.
    auto result = std::make_shared<Result>();
    const QSize panel = PlanView->NavigatorPanelSize();
    // The navigator's thumbnail is made beside the decoding: the window's
    // thread only takes the pixels over.
    const bool done = plans::RunBusy(this, QStringLiteral("Загрузка рисунка..."), true, [result, file, panel] {
        result->image = polvane::plan::LoadPlanPictureFile(file, &result->error);
        result->thumb = polvane::plan::TPlanView::NavigatorThumbnail(result->image, panel);
    });
    if (!done)
        return;
    if (result->image.isNull()) {
        message(QStringLiteral("Ошибка"), result->error);
        return;
    }
    // The plan keeps its identifier and marks.
    const QImage image = std::exchange(result->image, QImage());
    // The current plan id is kept, so a later save overwrites the same plan and its marks stay.
    showPicture(image, PlanView->plan_id(), result->thumb);
    m_editor->f_modified = true;
}

bool TFormMain::ActionSavePlanExecute()
{
    polvane::Store *store = polvane::Store::current();
    // Without a store or a picture, the save fails; CheckModified then treats it like Cancel.
    if (!store || !PlanView->HasPlan())
        return false;
    const int planId = PlanView->plan_id();
    // A stored plan offers its current name as the default, and an unsaved one offers an empty
    // name.
    const QString current = planId > 0 ? plans::PlanName(*store, planId) : QString();
    std::optional<QString> name;
    if (m_hooks.prompt) {
        name = m_hooks.prompt(QStringLiteral("Название плана"), QStringLiteral("Ввод:"), current);
    } else {
        QInputDialog dialog(this);
        dialog.setWindowTitle(QStringLiteral("Название плана"));
        dialog.setLabelText(QStringLiteral("Ввод:"));
        dialog.setTextValue(current);
        // The name field is limited to PlanNameLength characters.
        if (auto *edit = dialog.findChild<QLineEdit *>())
            edit->setMaxLength(plans::PlanNameLength);
        if (dialog.exec() == QDialog::Accepted)
            name = dialog.textValue();
    }
    if (!name)
        return false; // the drawing and its flag stay
    // The picture is encoded on a worker for large plans; the window stays live.
    // The navigator's thumbnail of the drawing is made beside it.
    auto data = std::make_shared<QByteArray>();
    auto thumb = std::make_shared<QImage>();
    const QSize panel = PlanView->NavigatorPanelSize();
    {
        // The picture is copied into a local, so the worker encodes that copy, not the view's
        // picture.
        const QImage picture = *PlanView->EditablePicture();
        const auto encode = [data, thumb, picture, panel] {
            *data = plans::EncodePlanPicture(picture);
            *thumb = polvane::plan::TPlanView::NavigatorThumbnail(picture, panel);
        };
        // Large pictures are encoded through RunBusy with its third argument false; smaller ones
        // are encoded directly on this thread.
        if (large(picture.size()))
            plans::RunBusy(this, QStringLiteral("Сохранение плана..."), false, encode);
        else
            encode();
    }
    bool refused = false;
    QString error;
    // A result above 0 is the stored plan's id. refused routes the error through the message hook,
    // and other failures show as a warning; either way the drawing stays modified.
    const int saved = plans::SavePlan(*store, planId, *name, *data, &refused, &error);
    if (saved <= 0) {
        if (refused)
            m_hooks.message(this, QStringLiteral("Сохранение плана"), error);
        else
            message(QStringLiteral("Предупреждение"), error);
        return false;
    }
    // The view keeps its picture; names and marks are read again.
    PlanView->SetPlanNames(m_planSource->ReadPlanNames(&error));
    PlanView->ComboPlan->setCurrentIndex(PlanView->ComboPlan->findText(name->trimmed()));
    m_shownPlan = PlanView->ComboPlan->currentText();
    // The view is given the new id, the encoded bytes and the thumbnail, so the picture need not
    // be read back from the store.
    PlanView->PictureSaved(saved, *data, *thumb);
    PlanView->LoadClasure(&error);
    planLoaded();
    m_editor->f_modified = false;
    UpdateActions();
    return true;
}

void TFormMain::ActionDelPictureExecute()
{
    polvane::Store *store = polvane::Store::current();
    if (!store || !ActionDelPicture->isEnabled())
        return;
    if (ask(QMessageBox::Question, QStringLiteral("Удаление плана"),
            QStringLiteral("Все привязки к плану будут удалены. Продолжить?"), QMessageBox::Ok | QMessageBox::Cancel)
        != QMessageBox::Ok)
        return;
    const int planId = PlanView->plan_id();
    QString error;
    // Only a stored plan (id above 0) is deleted from the store and removed from the combo. An
    // unsaved one is just cleared from the view, and its marks go with an empty picture and id 0.
    if (planId > 0 && !plans::DeletePlan(*store, planId, &error)) {
        message(QStringLiteral("Предупреждение"), error);
        return;
    }
    const int index = PlanView->ComboPlan->findText(m_shownPlan);
    if (planId > 0 && index >= 0)
        PlanView->ComboPlan->removeItem(index);
    PlanView->ComboPlan->setCurrentIndex(-1);
    m_shownPlan.clear();
    showPicture(QImage(), 0);
    m_editor->f_modified = false;
}

namespace {

// Writes a picture as an unscaled BMP through a save file: a failure leaves
// any earlier file whole.
bool writeBmp(const QImage &image, const QString &file, QString *error)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || !image.save(&out, "BMP") || !out.commit()) {
        *error = QStringLiteral("Файл \"%1\" не записан: %2").arg(file, out.errorString());
        return false;
    }
    return true;
}

} // namespace

void TFormMain::ActionSaveToFileExecute()
{
    savePlanBmp(false);
}

void TFormMain::ActionSaveWithShapeExecute()
{
    savePlanBmp(true);
}

void TFormMain::savePlanBmp(bool withMarks)
{
    if (!PlanView->HasPlan())
        return;
    const QString filter = QStringLiteral("Bitmaps (*.bmp)");
    QString file = m_hooks.fileName ? m_hooks.fileName(true, filter)
                                    : QFileDialog::getSaveFileName(this, QString(), QString(), filter);
    if (file.isEmpty())
        return;
    // A name without a suffix gets ".bmp" appended.
    if (QFileInfo(file).suffix().isEmpty())
        file += QStringLiteral(".bmp");
    // Every mark is drawn whatever the list filter shows.
    QVector<QPoint> marks, bearingsAt;
    if (withMarks) {
        for (const auto &about : PlanView->abouts())
            marks << QPoint(about.x, about.y);
        for (const auto &b : std::as_const(bearings))
            bearingsAt << QPoint(b.x, b.y);
    }
    // The error is shared with the worker. RunBusy's return value is not checked; only an error
    // text set by writeBmp is reported.
    auto error = std::make_shared<QString>();
    const QImage picture = *PlanView->EditablePicture();
    // The lambda captures copies of the picture, points, file name and error pointer.
    plans::RunBusy(this, QStringLiteral("Запись файла..."), false, [=] {
        if (marks.isEmpty() && bearingsAt.isEmpty()) {
            writeBmp(picture, file, error.get());
            return;
        }
        // Marks are drawn on a copy, so the editable picture itself stays unmarked.
        QImage copy = picture.copy();
        {
            QPainter p(&copy);
            p.setPen(QPen(Qt::black, 1));
            p.setBrush(Qt::NoBrush);
            // Each mark is an outline square of side 2×half centred on its point; for example, a
            // MarkSize of 9 gives half 4 and an 8 px square. Bearings are circles of radius 5.
            const int half = polvane::plan::TPlanView::MarkSize / 2;
            for (const QPoint &m : marks)
                p.drawRect(m.x() - half, m.y() - half, 2 * half, 2 * half);
            for (const QPoint &b : bearingsAt)
                p.drawEllipse(b, 5, 5);
        }
        writeBmp(copy, file, error.get());
    });
    if (!error->isEmpty())
        message(QStringLiteral("Ошибка"), *error);
}

void TFormMain::ActionDelClasureExecute()
{
    polvane::Store *store = polvane::Store::current();
    // Removing marks needs a stored plan.
    if (!store || !ActionDelClasure->isEnabled() || PlanView->plan_id() <= 0)
        return;
    QString error;
    // Every selected account loses its mark on this plan; the marks and icons are then reread.
    if (!plans::UnmarkPoints(*store, PlanView->plan_id(), selectedAccounts(), &error)) {
        message(QStringLiteral("Предупреждение"), error);
        return;
    }
    PlanView->LoadClasure(&error);
    planLoaded();
}

void TFormMain::ActionUndoExecute()
{
    if (!m_editor->CanUndo())
        return;
    // Undo returns the picture to show, and the view redraws from it.
    PlanView->UpdatePicture(m_editor->Undo());
}

void TFormMain::OpenGraphicEditor(bool open)
{
    // Closing unchecks every drawing tool, so the toggle handlers return the editor to no tool.
    if (!open) {
        for (QAction *a : {ToolPencil, ToolLine, ToolRectangle, ToolEllipse, ToolText})
            a->setChecked(false);
    }
    // The editor toolbar and the editor button take turns being visible. Button states are
    // refreshed now instead of on the next 100 ms tick.
    ToolGraphic->setVisible(open);
    ActionGraphic->setVisible(!open);
    planToolsState();
}

void TFormMain::ToolResizeClick()
{
    if (!PlanView->HasPlan())
        return;
    // The dialog starts at the current size. The editor resizes its picture, which is then shown
    // again under the same plan id with marks reread, and is flagged modified.
    FormPictureSize->SetSize(PlanView->PictureSize().width(), PlanView->PictureSize().height());
    if (execDialog(FormPictureSize) != QDialog::Accepted)
        return;
    m_editor->Resize(FormPictureSize->EditWidth->value(), FormPictureSize->EditHeight->value());
    showPicture(*PlanView->EditablePicture(), PlanView->plan_id());
    m_editor->f_modified = true;
}

void TFormMain::ToolSettingClick()
{
    // The dialog starts from the editor's pen, brush and font, and all three are taken back only
    // on accept.
    FormGraphicSetting->Load(m_editor->pen, m_editor->brush, m_editor->font);
    if (execDialog(FormGraphicSetting) != QDialog::Accepted)
        return;
    m_editor->pen = FormGraphicSetting->pen_;
    m_editor->brush = FormGraphicSetting->brush_;
    m_editor->font = FormGraphicSetting->font_;
}

void TFormMain::PlanMouseDown(Qt::MouseButton button, const QPoint &planPixel)
{
    // Only the left button acts. With the editor shown and a tool chosen, a click draws; otherwise
    // it may mark a point.
    if (button != Qt::LeftButton)
        return;
    if (ToolGraphic->isVisibleTo(PanelPlan) && m_editor->tool != plans::PlanEditor::Tool::None) {
        m_editor->Press(planPixel);
        // For text, the pressed state is cleared at once so later moves and releases draw nothing.
        // The text comes from the prompt hook or an input dialog, and cancelling leaves the
        // picture unchanged.
        if (m_editor->tool == plans::PlanEditor::Tool::Text) {
            m_editor->f_down = false;
            const auto text = m_hooks.prompt ? m_hooks.prompt(QStringLiteral("Введите текст"), QStringLiteral("Ввод:"), {})
                                             : [this]() -> std::optional<QString> {
                bool ok = false;
                const QString t = QInputDialog::getText(this, QStringLiteral("Введите текст"), QStringLiteral("Ввод:"),
                                                        QLineEdit::Normal, QString(), &ok);
                return ok ? std::optional<QString>(t) : std::nullopt;
            }();
            if (text)
                PlanView->UpdatePicture(m_editor->DrawText(*text));
        }
        return;
    }
    // Marking a point: the tool down, one point chosen, a stored plan.
    polvane::Store *store = polvane::Store::current();
    // Marking needs a store, the marking tool on, one selected row, and a stored plan.
    if (!store || !ToolClasure->isChecked() || selectedCount() != 1 || PlanView->plan_id() <= 0)
        return;
    const QVector<int> chosen = selectedAccounts();
    if (chosen.size() != 1)
        return;
    QString error;
    // The mark is stored at the clicked pixel in plan-picture coordinates, then marks and icons
    // are reread.
    if (!plans::MarkPoint(*store, PlanView->plan_id(), chosen.first(), planPixel.x(), planPixel.y(), &error)) {
        message(QStringLiteral("Предупреждение"), error);
        return;
    }
    PlanView->LoadClasure(&error);
    planLoaded();
}

void TFormMain::PlanMouseMove(const QPoint &planPixel)
{
    // Moves draw only between a press and a release that the editor tracks in f_down.
    if (m_editor->f_down)
        PlanView->UpdatePicture(m_editor->Move(planPixel));
}

void TFormMain::PlanMouseUp(Qt::MouseButton button, const QPoint &planPixel)
{
    // A left release while pressed finishes the current shape.
    if (button == Qt::LeftButton && m_editor->f_down)
        PlanView->UpdatePicture(m_editor->Release(planPixel));
}

} // namespace registrar
