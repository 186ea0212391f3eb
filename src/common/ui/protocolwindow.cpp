/*
 * The exchange log dialog keeps its lines in a read-only, unwrapped monospace view. Each append
 * first checks whether the view has passed MaxLines and, if clearing is allowed, empties it.
 * Lines() and LineCount() read the view back. SaveTo writes those lines through QSaveFile, and the
 * save button adds ".txt" before calling it.
 */
#include "common/ui/protocolwindow.h"

#include <QAction>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextStream>
#include <QVBoxLayout>

namespace polvane {

TFormProtocol::TFormProtocol(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Протокол обмена"));
    resize(640, 420);

    m_memo = new QPlainTextEdit(this);
    m_memo->setReadOnly(true);
    m_memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_memo->setStyleSheet(QStringLiteral("QPlainTextEdit { background: #004000; color: white; }"));
    QFont mono(QStringLiteral("Monospace"));
    mono.setStyleHint(QFont::TypeWriter);
    m_memo->setFont(mono);

    auto *save = new QPushButton(QStringLiteral("Сохранить"), this);
    auto *clear = new QPushButton(QStringLiteral("Очистить"), this);
    connect(save, &QPushButton::clicked, this, &TFormProtocol::BtnSaveClick);
    connect(clear, &QPushButton::clicked, this, &TFormProtocol::BtnClearClick);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(clear);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_memo);
    layout->addLayout(buttons);
}

void TFormProtocol::AddLine(const QString &text)
{
    // Checked before appending, so the new line opens a fresh memo; one AddLines burst can exceed
    // MaxLines until the next change.
    trimIfNeeded();
    m_memo->appendPlainText(text);
}

void TFormProtocol::AddLines(const QStringList &lines)
{
    if (lines.isEmpty())
        return;
    trimIfNeeded();
    // Joined with newlines, the burst still yields one block per line.
    m_memo->appendPlainText(lines.join(QLatin1Char('\n')));
}

void TFormProtocol::AddStamped(const QString &text)
{
    AddLine(QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")) + QLatin1Char(' ') + text);
}

void TFormProtocol::trimIfNeeded()
{
    if (m_canClear && m_memo->blockCount() > MaxLines)
        m_memo->clear();
}

QStringList TFormProtocol::Lines() const
{
    // An empty document still holds one empty block; this returns no lines rather than one empty
    // line.
    if (m_memo->document()->isEmpty())
        return {};
    return m_memo->toPlainText().split(QLatin1Char('\n'));
}

int TFormProtocol::LineCount() const
{
    // Same empty case as Lines(): blockCount would report 1.
    return m_memo->document()->isEmpty() ? 0 : m_memo->blockCount();
}

bool TFormProtocol::SaveTo(const QString &path, QString *error) const
{
    // QSaveFile replaces the target only at commit, so a failed save leaves an existing file
    // untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QTextStream out(&file);
    for (const QString &line : Lines())
        out << line << '\n';
    out.flush();
    // Write errors surface here, at commit.
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

void TFormProtocol::BtnSaveClick()
{
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить"), QString(),
                                                QStringLiteral("Текстовые файлы (*.txt)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    path = WithDefaultSuffix(path);
    QString error;
    if (!SaveTo(path, &error))
        QMessageBox::critical(this, QStringLiteral("Ошибка"),
                              QStringLiteral("Не удалось сохранить протокол в файл %1:\n%2").arg(path, error));
}

QString TFormProtocol::WithDefaultSuffix(const QString &path)
{
    // suffix() reads only the file name: "logs.old/run" becomes "logs.old/run.txt", while
    // "run.log" stays.
    return QFileInfo(path).suffix().isEmpty() ? path + QStringLiteral(".txt") : path;
}

void TFormProtocol::BtnClearClick()
{
    m_memo->clear();
}

QAction *AddProtocolAction(QWidget *window, const std::function<void()> &showProtocol)
{
    auto *action = new QAction(QStringLiteral("Протокол"), window);
    action->setObjectName(QStringLiteral("ActionProtocol"));
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    action->setShortcutContext(Qt::WindowShortcut);
    window->addAction(action);
    // With window as context, the connection ends when the window is destroyed.
    QObject::connect(action, &QAction::triggered, window, showProtocol);
    return action;
}

} // namespace polvane
