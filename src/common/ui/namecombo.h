#pragma once

#include <QStringList>

class QComboBox;

namespace polvane {

// Fills a list of names (plans, substations) in the given order, leaving out
// names that are empty once trimmed; the entry whose text equals the list's
// previous text is selected again, else the first. Emits no change signals.
void FillNameCombo(QComboBox *combo, const QStringList &names);

} // namespace polvane
