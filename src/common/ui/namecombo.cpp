/*
 * Refills a combo box with non-blank names, keeping the earlier choice.
 */
#include "common/ui/namecombo.h"

#include <QComboBox>
#include <QSignalBlocker>

namespace polvane {

void FillNameCombo(QComboBox *combo, const QStringList &names)
{
    const QString previous = combo->currentText();
    const QSignalBlocker block(combo);
    combo->clear();
    for (const QString &name : names) {
        if (!name.trimmed().isEmpty())
            combo->addItem(name);
    }
    const int index = combo->findText(previous);
    // Without a match the first entry is chosen; an empty list gives -1.
    combo->setCurrentIndex(index >= 0 ? index : (combo->count() > 0 ? 0 : -1));
}

} // namespace polvane
