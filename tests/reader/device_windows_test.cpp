// The device windows share one layout: the switch on top, the rows of what
// the device told about itself, the port lamp and "Протокол" (button and
// Ctrl+P). Each family keeps its own rows.

#include "common/ui/lamp.h"
#include "common/ui/protocolwindow.h"
#include "links/gps/formgps.h"
#include "links/modem433/formradiomodem.h"
#include "platform/settings.h"
#include "reader/radio868/formradio868.h"
#include "reader/radioreader/formradioreader.h"

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace polvane;

// Each window is built with its switch off. Every window must open its protocol window through the
// Ctrl+P action. Windows with info rows must also show their rows in order, a red port lamp and a
// working "Протокол" button.
TEST(DeviceWindows, RowsLampAndProtocol)
{
    {
        // Switched off: no window touches a port.
        const auto settings = openSettings();
        // Each family has its own off key, set before any window is built.
        for (const char *key : {"Radio868Off", "RadioModemOff", "RadioReaderOff", "GpsOff"})
            settings->setValue(QLatin1String(key), 1);
    }
    const QStringList rows433 = {"номер", "версия ПО", "режим", "Com-порт"};
    struct Window
    {
        const char *name;
        std::function<std::unique_ptr<QDialog>()> make;
        // Rows are listed in the order the info list must show them.
        QStringList rows; // empty: a window without the rows
    };
    const Window windows[] = {
        {"868 MHz modem", [] { return std::make_unique<::reader::TFormRadio868>(); },
         {"номер", "версия ПО", "Com-порт", "тип"}},
        {"433 MHz modem", [] { return std::make_unique<TFormRadioModem>(); }, rows433},
        {"reader unit", [] { return std::make_unique<::reader::TFormRadioReader>(); }, rows433},
        {"GPS", [] { return std::make_unique<TFormGps>(); }, {}},
    };
    for (const Window &w : windows) {
        SCOPED_TRACE(w.name);
        const auto form = w.make();
        auto *protocol = form->findChild<TFormProtocol *>();
        ASSERT_NE(protocol, nullptr);
        auto *action = form->findChild<QAction *>(QStringLiteral("ActionProtocol"));
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), QStringLiteral("Протокол"));
        EXPECT_EQ(action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
        // The action must belong to the form itself, so its shortcut fires from any child widget.
        EXPECT_TRUE(form->actions().contains(action)) << "Ctrl+P works anywhere in the window";
        action->trigger();
        EXPECT_TRUE(protocol->isVisible());
        protocol->hide();
        // GPS has no info rows, so only its protocol action is checked.
        if (w.rows.isEmpty())
            continue;

        // The first check box found is taken as the switch, which reads the off setting and so is
        // checked.
        EXPECT_TRUE(form->findChild<QCheckBox *>()->isChecked());
        auto *list = form->findChild<QTreeWidget *>(QStringLiteral("ListInfo"));
        ASSERT_NE(list, nullptr);
        QStringList labels;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            labels << list->topLevelItem(i)->text(0);
        EXPECT_EQ(labels.join(" / ").toStdString(), w.rows.join(" / ").toStdString());
        auto *lamp = form->findChild<TLamp *>(QStringLiteral("ShapeCom"));
        ASSERT_NE(lamp, nullptr);
        EXPECT_EQ(lamp->Color(), LampRed()) << "no port open while switched off";
        // The button is found by its caption.
        QPushButton *button = nullptr;
        for (QPushButton *b : form->findChildren<QPushButton *>())
            if (b->text() == QStringLiteral("Протокол"))
                button = b;
        ASSERT_NE(button, nullptr);
        button->click();
        EXPECT_TRUE(protocol->isVisible());
    }
}
