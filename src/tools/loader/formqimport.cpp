/*
 * Window of the quick import: the operator picks a meter type from the catalogue, types a
 * substation and one meter number per line, and BtnImportClick hands these to importNumbers. The
 * constructor builds the widgets and fills the type list through fillTypes; a failure there
 * disables Import and shows the error in LabelResult. During an import the inputs are locked, a
 * store wait handler reports another program's lock and honours Stop, and the progress callback
 * moves the bar. Afterwards the memo keeps only the skipped lines, and tell shows the outcome, or
 * only records it when quiet.
 */
#include "tools/loader/formqimport.h"

#include "tools/loader/loaderimport.h"

#include "common/store/store.h"
#include "tools/common/toolstore.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace loader {

namespace {
// Preselected type name; when the catalogue lacks it, fillTypes leaves no type selected and an
// import is refused until the operator picks one.
const QString DefaultType = QStringLiteral("Велт Dlms.02");
}

TFormQImport::TFormQImport(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Быстрый импорт конфигурации"));
    resize(367, 398);

    ComboType = new QComboBox(this);
    ComboType->setEditable(false);
    EditTp = new QLineEdit(this);
    BtnImport = new QPushButton(QStringLiteral("Импорт"), this);

    auto *top = new QGridLayout;
    top->addWidget(new QLabel(QStringLiteral("Тип:"), this), 0, 0);
    top->addWidget(ComboType, 0, 1, 1, 2);
    top->addWidget(new QLabel(QStringLiteral("ТП:"), this), 1, 0);
    top->addWidget(EditTp, 1, 1);
    top->addWidget(BtnImport, 1, 2);
    top->addWidget(new QLabel(QStringLiteral("Номера:"), this), 2, 0, 1, 3);
    top->setColumnStretch(1, 1);

    MemoNumber = new QPlainTextEdit(this);
    MemoNumber->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoNumber->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    Progress = new QProgressBar(this);
    // The bar and the Stop button stay hidden until an import runs, and Stop only until the store
    // makes it wait.
    Progress->setVisible(false);
    LabelResult = new QLabel(this);
    LabelResult->setWordWrap(true);
    BtnStop = new QPushButton(QStringLiteral("Остановить"), this);
    BtnStop->setVisible(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(top);
    layout->addWidget(MemoNumber, 1);
    layout->addWidget(Progress);
    layout->addWidget(LabelResult);
    layout->addWidget(BtnStop, 0, Qt::AlignRight);

    connect(BtnImport, &QPushButton::clicked, this, &TFormQImport::BtnImportClick);
    // Stop only raises the flag; the wait handler reads it on its next call and reports it back to
    // the store.
    connect(BtnStop, &QPushButton::clicked, this, [this] { m_stopRequested = true; });
    fillTypes();
}

TFormQImport::~TFormQImport() = default;

void TFormQImport::tell(const QString &caption, const QString &text, bool error)
{
    // Recorded before the quiet check, so tests that silence the boxes can still read the text
    // through lastMessage.
    m_lastMessage = text;
    if (m_quiet)
        return;
    // A long list of skipped lines goes under "Показать подробности...".
    constexpr int shownLines = 25;
    QStringList lines = text.split(QLatin1Char('\n'));
    QString details;
    // A text of 30 lines shows its first 25 and a "…" line in the box, with all 30 in the details;
    // up to 25 lines leave the details empty.
    if (lines.size() > shownLines) {
        details = text;
        lines = lines.mid(0, shownLines);
        lines << QStringLiteral("…");
    }
    QMessageBox box(error ? QMessageBox::Critical : QMessageBox::NoIcon, caption, lines.join(QLatin1Char('\n')),
                    QMessageBox::Ok, this);
    box.setDetailedText(details);
    box.exec();
}

void TFormQImport::fillTypes()
{
    ComboType->clear();
    QString error;
    polvane::Store *db = polvane::tools::toolStore(&error);
    // A missing store and a failed catalogue read both end here, with error filled by whichever
    // step failed.
    const auto names = db ? typeNames(*db, &error) : std::nullopt;
    if (!names) {
        LabelResult->setText(error);
        BtnImport->setEnabled(false);
        return;
    }
    ComboType->addItems(*names);
    // indexOf gives -1 for an absent default, which clears the selection rather than picking the
    // first name.
    ComboType->setCurrentIndex(int(names->indexOf(DefaultType)));
}

void TFormQImport::BtnImportClick()
{
    QString error;
    polvane::Store *db = polvane::tools::toolStore(&error);
    if (!db) {
        tell(QStringLiteral("Ошибка"), error, true);
        return;
    }
    // The list stays empty when the fill failed at construction, so each click retries it before
    // the selection is checked.
    if (ComboType->count() == 0)
        fillTypes();
    if (ComboType->currentIndex() < 0) {
        tell(QStringLiteral("Импорт"), QStringLiteral("Не выбран тип счетчика."), true);
        return;
    }
    ImportRequest request;
    request.passwords = defaultPasswords();
    request.typeName = ComboType->currentText();
    request.tp = EditTp->text();
    // The lines are split untrimmed, so the skipped ones can be put back into the memo exactly as
    // typed.
    request.lines = MemoNumber->toPlainText().split(QLatin1Char('\n'));

    // The import runs inside this call and pumps events, so the inputs are locked to keep the
    // operator from changing them or starting a second import meanwhile.
    BtnImport->setEnabled(false);
    ComboType->setEnabled(false);
    EditTp->setEnabled(false);
    MemoNumber->setReadOnly(true);
    Progress->setValue(0);
    Progress->setVisible(true);
    LabelResult->clear();
    // Another program writing the store holds its lock: the window says so
    // and the operator may stop waiting.
    m_stopRequested = false;
    // Shows Stop and the busy cursor on the first wait only; later calls just update the waited
    // seconds, e.g. 4500 ms reads as 4 s.
    db->setWaitHandler([this](int waitedMs) {
        if (BtnStop->isHidden()) {
            BtnStop->setVisible(true);
            QApplication::setOverrideCursor(Qt::BusyCursor);
        }
        LabelResult->setText(QStringLiteral("Хранилище занято другой программой, ожидание… %1 с").arg(waitedMs / 1000));
        // User input is processed here so a click on Stop can reach the flag while the store
        // waits.
        QCoreApplication::processEvents();
        // The handler answers false from the first call after Stop was clicked.
        return !m_stopRequested;
    });
    const ImportResult result = importNumbers(*db, request, [this](int done, int total) {
        Progress->setMaximum(total);
        Progress->setValue(done);
        // Repaints the bar without letting clicks or keys through while rows are written.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
    // Removed so later use of the store does not call back into this import's widgets.
    db->setWaitHandler({});
    // The override cursor was set only when Stop was first shown, so it is restored only in that
    // case, keeping set and restore paired.
    if (!BtnStop->isHidden()) {
        BtnStop->setVisible(false);
        QApplication::restoreOverrideCursor();
    }
    ComboType->setEnabled(true);
    EditTp->setEnabled(true);
    Progress->setVisible(false);
    MemoNumber->setReadOnly(false);
    BtnImport->setEnabled(true);

    // On failure the memo keeps every line, since the transaction rules out any partial import.
    if (!result.ok) {
        LabelResult->setText(result.error);
        tell(QStringLiteral("Ошибка"), result.error, true);
        return;
    }
    // The imported numbers leave the box; what was skipped stays there to
    // be put right.
    QStringList rest;
    for (const SkippedLine &skipped : result.skippedLines)
        rest << request.lines.at(skipped.line - 1);
    MemoNumber->setPlainText(rest.join(QLatin1Char('\n')));
    LabelResult->setText(QStringLiteral("Создано точек учета: %1; пропущено строк: %2.")
                             .arg(result.created)
                             .arg(result.skipped));
    QString text = QStringLiteral("Импорт завершен.");
    // The long list goes to tell, which moves it under the details once it passes 25 lines.
    if (!result.skippedLines.isEmpty())
        text += QStringLiteral("\n\nПропущены строки (%1):\n%2")
                    .arg(result.skipped)
                    .arg(SkippedLinesText(result.skippedLines));
    tell(QStringLiteral("Импорт"), text, false);
}

} // namespace loader
