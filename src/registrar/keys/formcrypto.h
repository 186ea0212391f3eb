#pragma once

#include "common/store/store.h"
#include "common/startup/startup.h"
#include "registrar/keys/cryptokeys.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace polvane {
class ReportList;
}

namespace registrar {

// "Режим шифрования": the mode and the two keys for the rows of one level.
// Keys are shown masked (their byte count) until "Показать"; a masked field
// cannot be copied.
class TFormCryptoMode : public QDialog
{
    Q_OBJECT
public:
    explicit TFormCryptoMode(QWidget *parent = nullptr);

    // Fills the dialog for a level with the previous setting; hides the keys.
    void Setup(int level, int mode, const QByteArray &eKey, const QByteArray &aKey);
    int Level() const { return m_level; }
    int Mode() const;
    QByteArray EKey() const { return m_eKey; }
    QByteArray AKey() const { return m_aKey; }
    // Why "Ok" is disabled; empty when it is enabled.
    QString Problem() const { return m_problem; }
    bool KeysShown() const;

    QLabel *LabelLevel = nullptr;
    QComboBox *ComboMode = nullptr;
    QLineEdit *EditEKey = nullptr;
    QLineEdit *EditAKey = nullptr;
    QLineEdit *HexEKey = nullptr;
    QLineEdit *HexAKey = nullptr;
    QCheckBox *CheckShow = nullptr;
    QLabel *LabelProblem = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;

private:
    struct Field
    {
        QLineEdit *text;
        QLineEdit *hex;
        QByteArray *bytes;
        QString name;
        QString error;
    };
    void textEdited(Field &f);
    void hexEdited(Field &f);
    void showField(Field &f);
    void validate();
    void applyShow();

    int m_level = keys::LevelLow;
    QByteArray m_eKey;
    QByteArray m_aKey;
    Field m_fields[2];
    QString m_problem;
};

// "Криптография": the key register of the DLMS meters.
class TFormCrypto : public QDialog
{
    Q_OBJECT
public:
    struct Hooks
    {
        std::function<int(QDialog *)> exec; // runs the mode dialog
        polvane::MessageFn message = polvane::ShowError;
    };
    TFormCrypto(polvane::Store &store, Hooks hooks, QWidget *parent = nullptr);

    // Reloads the list (on opening and after every change); keys masked again.
    void Reload();
    void ActionSetExecute();

    polvane::ReportList *ListCrypto = nullptr;
    QPushButton *BtnSet = nullptr;
    QCheckBox *CheckShow = nullptr;
    TFormCryptoMode *FormCryptoMode = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void fill();

    polvane::Store &m_store;
    Hooks m_hooks;
    QVector<keys::CryptoRow> m_rows;
};

} // namespace registrar
