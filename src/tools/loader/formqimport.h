#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace polvane {
class Store;
}

namespace loader {

// "Быстрый импорт конфигурации": one point, one meter and their link per
// typed meter number, all of one type and one substation.
class TFormQImport : public QWidget
{
    Q_OBJECT
public:
    explicit TFormQImport(QWidget *parent = nullptr);
    ~TFormQImport() override;

    QComboBox *ComboType = nullptr;
    QLineEdit *EditTp = nullptr;
    QPushButton *BtnImport = nullptr;
    QPlainTextEdit *MemoNumber = nullptr;
    QProgressBar *Progress = nullptr;
    QLabel *LabelResult = nullptr;
    // Shown while an import waits for another program's lock on the store.
    QPushButton *BtnStop = nullptr;

    // Message boxes are modal; tests switch them off and read the last text.
    void setQuiet(bool quiet) { m_quiet = quiet; }
    QString lastMessage() const { return m_lastMessage; }

public slots:
    void BtnImportClick();

private:
    void fillTypes();
    void tell(const QString &caption, const QString &text, bool error);

    bool m_quiet = false;
    bool m_stopRequested = false;
    QString m_lastMessage;
};

} // namespace loader
