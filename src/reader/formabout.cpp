/*
 * Builds the "About" dialog: a label with the product name, the build's version and a short
 * description, above a single OK button that closes the dialog by accepting it.
 */
#include "reader/formabout.h"
#include "polvane_version.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace reader {

TFormAbout::TFormAbout(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("О программе"));
    // A small dialog: no minimise or maximise buttons.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(this);
    // The version comes from the POLVANE_VERSION macro, so the text always matches the build it is
    // compiled into.
    text->setText(QStringLiteral("<b>Polvane — Сбор данных</b><br>Версия %1<br><br>"
                                 "Сбор показаний, состояний и событий счетчиков<br>"
                                 "по радиосетям 433 и 868 МГц.")
                      .arg(QStringLiteral(POLVANE_VERSION)));
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

} // namespace reader
