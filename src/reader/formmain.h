#pragma once

#include <QMainWindow>

class QLabel;

namespace reader {

// Reader's main window "Сбор данных". Its creation runs the shared start-up:
// store folder, lock files, store, settings, structure check.
class TFormMain : public QMainWindow
{
    Q_OBJECT
public:
    explicit TFormMain(QWidget *parent = nullptr);
    ~TFormMain() override;

    // False when the start failed and the program must end.
    bool StartGood() const { return m_startGood; }

private:
    QLabel *StatusPath = nullptr;
    bool m_storeOpened = false;
    bool m_startGood = false;
};

} // namespace reader
