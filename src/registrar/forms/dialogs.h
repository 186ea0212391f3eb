#pragma once

#include <QDialog>
#include <QStringList>

class QListWidget;
class QPlainTextEdit;
class QPushButton;

// Registrar's small dialogs.
namespace registrar {

// "Блокнот": a read-only memo and "Выход". With a file name the memo
// holds that file for editing and "Сохранить" writes it back.
class TFormNote : public QDialog
{
    Q_OBJECT
public:
    explicit TFormNote(QWidget *parent = nullptr);
    void SetLines(const QStringList &lines);
    QString Text() const;
    // Loads the file (the caption becomes its name); an empty name goes back
    // to the notice mode. False with *error when the file cannot be read.
    bool SetFileName(const QString &fileName, QString *error = nullptr);
    bool Save(QString *error = nullptr);

    QString file_name;
    QPlainTextEdit *Memo = nullptr;
    QPushButton *BtnSave = nullptr;
    QPushButton *BtnExit = nullptr;
};

// "Выбор столбцов": the column chooser; the first two items are always on.
class TFormSelColumn : public QDialog
{
    Q_OBJECT
public:
    explicit TFormSelColumn(QWidget *parent = nullptr);
    void SetMask(quint32 mask);
    // 3 plus 2^i for every checked item i >= 2.
    quint32 Mask() const;

    QListWidget *ListColumns = nullptr;
    QPushButton *BtnOk = nullptr;
};

// "Выбор плана": plan names, the first selected; "Ok" only with one selected.
class TFormSelMap : public QDialog
{
    Q_OBJECT
public:
    explicit TFormSelMap(QWidget *parent = nullptr);
    void SetNames(const QStringList &names);
    QString Chosen() const;

    QListWidget *ListMap = nullptr;
    QPushButton *BtnOk = nullptr;
};

// "О программе": title, version, contacts over a gradient.
class TFormAbout : public QDialog
{
    Q_OBJECT
public:
    explicit TFormAbout(const QString &title, QWidget *parent = nullptr);
    static QString VersionText(); // "Версия 2.5"

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace registrar
