#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QPlainTextEdit;

namespace polvane {

// "Протокол обмена": the exchange log that every device window owns and shows
// with its action "Протокол" (Ctrl+P). One time-stamped line per event, bytes
// in hexadecimal. Lives as long as its owner.
class TFormProtocol : public QDialog
{
    Q_OBJECT
public:
    explicit TFormProtocol(QWidget *parent = nullptr);

    // Appends one line as it stands.
    void AddLine(const QString &text);
    // Appends several lines at once (a burst costs one append).
    void AddLines(const QStringList &lines);
    // Appends "hh:mm:ss.zzz " + text, the local time of now.
    void AddStamped(const QString &text);

    // While automatic clearing is on (the default), the memo is emptied at the
    // next change once it holds more than MaxLines lines. Owners switch it off
    // during an exchange they want to keep whole.
    void SetCanClear(bool canClear) { m_canClear = canClear; }
    bool CanClear() const { return m_canClear; }

    QStringList Lines() const;
    int LineCount() const;

    // Writes every line to a text file (UTF-8); false with a reason on failure.
    bool SaveTo(const QString &path, QString *error = nullptr) const;

    static constexpr int MaxLines = 10000;

    // The path as saved: ".txt" added when the file name has no extension
    // (a dot in a folder name does not count).
    static QString WithDefaultSuffix(const QString &path);

public slots:
    void BtnSaveClick();
    void BtnClearClick();

private:
    void trimIfNeeded();

    QPlainTextEdit *m_memo = nullptr;
    bool m_canClear = true;
};

// The device window's action "Протокол" (`ActionProtocol`, Ctrl+P) that
// shows its exchange log; added to the window, so the shortcut works
// wherever the focus is in it.
QAction *AddProtocolAction(QWidget *window, const std::function<void()> &showProtocol);

} // namespace polvane
