/*
 * Prepares the store and the settings for Registrar window tests, and opens a TFormMain whose
 * dialogs, messages, prompts and file choices go to the fixture. SetUp and TearDown clear the
 * Registrar settings group, so no case sees choices saved by another. fillStore seeds points,
 * meters and two plans with pictures. open builds the window with hooks that record each call into
 * the fixture's lists and answer from its preset or queued replies.
 */
#include "registrar_fixture.h"

#include "platform/settings.h"

#include <QBuffer>
#include <QImage>

namespace registrar::test {

namespace {

// Renders a blank white PNG of the given size, as bytes for a plan's map column.
QByteArray picture(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

void RegistrarWindowTest::SetUp()
{
    DefaultStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
        return;
    // Clears the whole Registrar group and the AutoArchive key of the default settings before any
    // window can read them.
    polvane::openSettings(QStringLiteral("Registrar"))->remove(QString());
    polvane::openSettings()->remove(QStringLiteral("AutoArchive"));
}

void RegistrarWindowTest::TearDown()
{
    // Cleared again so that saved window state does not carry into the next test.
    polvane::openSettings(QStringLiteral("Registrar"))->remove(QString());
    DefaultStoreTest::TearDown();
}

void RegistrarWindowTest::fillStore()
{
    exec("INSERT INTO type_unit(type_id,name,possibility) VALUES(9001,'Тип А',0)");
    // Accounts 1 and 2 sit on points 1 and 2; account 3 has no point.
    exec("INSERT INTO account(account_id,street,house,flat,trans_station,route,point_id) "
         "VALUES(1,'Лесная','5','1','ТП-1','М1',1)");
    exec("INSERT INTO account(account_id,street,house,flat,trans_station,point_id) "
         "VALUES(2,'О''Брайена','3','','ТП-2',2)");
    exec("INSERT INTO account(account_id,street,house,trans_station) VALUES(3,'Лесная','7','ТП-1')");
    exec("INSERT INTO unit(unit_id,number_,type_id,possibility) VALUES(11,42,9001,0)");
    exec("INSERT INTO unit(unit_id,number_,type_id,possibility) VALUES(12,43,9001,0)");
    exec("INSERT INTO unit(unit_id,number_,type_id,possibility) VALUES(13,44,9001,0)");
    exec("INSERT INTO account_electro(account_id,unit_id) VALUES(1,11)");
    exec("INSERT INTO account_electro(account_id,unit_id) VALUES(1,12)");
    exec("INSERT INTO account_electro(account_id,unit_id) VALUES(2,13)");
    exec("INSERT INTO point(point_id,name,x_coord,y_coord) VALUES(1,'Лесная 5',37.6,55.1)");
    exec("INSERT INTO point(point_id,name,x_coord,y_coord) VALUES(2,'О''Брайена 3',37.7,55.2)");
    // The map pictures are bound as parameters; the two plans get pictures of different sizes.
    ASSERT_TRUE(db->exec("INSERT INTO map(plan_id,name,map) VALUES(1,'Восток',:m)", {{"m", picture(400, 300)}}));
    ASSERT_TRUE(db->exec("INSERT INTO map(plan_id,name,map) VALUES(2,'Запад',:m)", {{"m", picture(300, 200)}}));
    // Point 1 is marked on both plans, point 2 only on plan 1.
    exec("INSERT INTO clasure(plan_id,point_id,x,y) VALUES(1,1,40,50)");
    exec("INSERT INTO clasure(plan_id,point_id,x,y) VALUES(2,1,100,100)");
    exec("INSERT INTO clasure(plan_id,point_id,x,y) VALUES(1,2,300,200)");
}

std::unique_ptr<TFormMain> RegistrarWindowTest::open()
{
    TFormMain::Hooks hooks;
    hooks.devices = false;
    hooks.lockIterations = 100000;
    // Plain messages go to messages only; information boxes go to both messages and notices.
    hooks.message = [this](QWidget *, const QString &caption, const QString &text) {
        messages << caption + ": " + text;
    };
    hooks.info = [this](QWidget *, const QString &caption, const QString &text) {
        messages << caption + ": " + text;
        notices << text;
    };
    // The migrator hook only records its call and reports success.
    hooks.migrator = [this](const polvane::StoreLocation &) {
        messages << QStringLiteral("Migrator started");
        return true;
    };
    // Every question gets the same answer, which a case sets before it triggers the box.
    hooks.ask = [this](QMessageBox::Icon, const QString &caption, const QString &text, QMessageBox::StandardButtons) {
        questions << caption + ": " + text;
        return answer;
    };
    // Each prompt takes the next queued password; an empty queue answers as cancel.
    hooks.password = [this](const QString &caption) -> std::optional<QString> {
        passwordPrompts << caption;
        if (passwords.isEmpty())
            return std::nullopt;
        return passwords.takeFirst();
    };
    // Every modal dialog is logged by title; onDialog, when set, decides its result, and otherwise
    // the dialog is rejected.
    hooks.exec = [this](QDialog *dialog) {
        dialogs << dialog->windowTitle();
        return onDialog ? onDialog(dialog) : int(QDialog::Rejected);
    };
    hooks.prompt = [this](const QString &caption, const QString &, const QString &) -> std::optional<QString> {
        prompts << caption;
        if (promptAnswers.isEmpty())
            return std::nullopt;
        return promptAnswers.takeFirst();
    };
    // The file hook ignores both its arguments and returns fileAnswer.
    hooks.fileName = [this](bool, const QString &) { return fileAnswer; };
    auto w = std::make_unique<TFormMain>(hooks);
    // Shown before it is returned, so each case starts with a visible window.
    w->show();
    return w;
}

} // namespace registrar::test
