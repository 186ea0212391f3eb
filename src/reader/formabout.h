#pragma once

#include <QDialog>

namespace reader {

// "О программе".
class TFormAbout : public QDialog
{
    Q_OBJECT
public:
    explicit TFormAbout(QWidget *parent = nullptr);
};

} // namespace reader
