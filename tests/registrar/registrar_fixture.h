#pragma once

#include "registrar/formmain.h"
#include "store_fixture.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace registrar::test {

// A Registrar window on a fresh store of its own (SQLite or PostgreSQL),
// with its boxes, prompts and dialogs answered by the test.
class RegistrarWindowTest : public polvane::test::DefaultStoreTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The demo rows: three points (one with two meters), two plans, marks.
    void fillStore();
    std::unique_ptr<TFormMain> open();

    QStringList messages;
    QStringList notices; // those of messages shown with the information icon
    QStringList questions;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
    QStringList passwordPrompts;
    QStringList passwords; // answers, in order; none left means cancel
    QStringList dialogs;   // window titles of the modal dialogs shown
    QStringList prompts;        // captions of the one-line prompts
    QStringList promptAnswers;  // answers, in order; none left means cancel
    QString fileAnswer;         // the file dialogs' answer; empty: cancel
    // Answers a dialog; the default rejects it.
    std::function<int(QDialog *)> onDialog;
};

} // namespace registrar::test
