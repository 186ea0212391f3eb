// The reader window: its controls, settings across a restart, damaged
// settings, and its protocol window.

#include "common/ui/protocolwindow.h"
#include "platform/portregistry.h"
#include "platform/settings.h"
#include "reader/radioreader/formradioreader.h"

#include <QCheckBox>
#include <QComboBox>

#include <gtest/gtest.h>

using namespace polvane;
using ::reader::TFormRadioReader;

TEST(ReaderWindow, CaptionsListsAndSettingsSurviveARestart)
{
    PortRegistry::ResetForTests();
    openSettings()->clear();
    // Switched off so the test never touches a port.
    openSettings()->setValue("RadioReaderOff", 1);
    {
        TFormRadioReader w;
        EXPECT_EQ(w.windowTitle(), "Радиоридер Alda");
        EXPECT_EQ(w.FormProtocolReader->windowTitle(), "Протокол обмена");
        EXPECT_EQ(w.ComboShift->count(), 128);
        EXPECT_EQ(w.ComboFilter->count(), 8);
        EXPECT_EQ(w.ComboFilter->currentIndex(), 0);
        EXPECT_EQ(w.ComboVelo->currentIndex(), 2);
        EXPECT_EQ(w.ComboShift->currentIndex(), 0);
        EXPECT_EQ(w.ComboReader->currentIndex(), 2);
        EXPECT_FALSE(w.Ready());
        EXPECT_TRUE(w.CheckOff->isChecked());
        w.ComboFilter->setCurrentIndex(5);
        w.ComboShift->setCurrentIndex(65);
        w.ComboReader->setCurrentIndex(1);
        EXPECT_EQ(w.link().Settings().shift, 65);
    }
    const auto s = openSettings();
    EXPECT_EQ(s->value("RadioFilter").toInt(), 5);
    EXPECT_EQ(s->value("RadioShift").toInt(), 65);
    EXPECT_EQ(s->value("RadioReader").toInt(), 1);
    {
        TFormRadioReader w;
        EXPECT_EQ(w.ComboFilter->currentIndex(), 5);
        EXPECT_EQ(w.ComboShift->currentIndex(), 65);
        EXPECT_EQ(w.ComboReader->currentIndex(), 1);
        EXPECT_TRUE(w.CheckOff->isChecked());
    }
    // Damaged values take their defaults.
    s->setValue("RadioFilter", 9);
    s->setValue("RadioVelo", "x");
    s->setValue("RadioShift", 300);
    s->setValue("RadioReader", -1);
    s->sync();
    TFormRadioReader w;
    EXPECT_EQ(w.ComboFilter->currentIndex(), 0);
    EXPECT_EQ(w.ComboVelo->currentIndex(), 2);
    EXPECT_EQ(w.ComboShift->currentIndex(), 0);
    EXPECT_EQ(w.ComboReader->currentIndex(), 2);
}
