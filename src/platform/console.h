#pragma once

#include <QString>

namespace polvane {

// One line from standard input after a prompt on standard error; on a
// terminal the typed text is not echoed (passwords). False at the end of
// input.
bool ReadSecretLine(const QString &prompt, QString *line);

} // namespace polvane
