#pragma once

#include "registrar/configrun/configrun.h"

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

#include <functional>
#include <optional>

// The files of a paused configuration run: "CDump_1.dat" the marks (point and
// colour), "CDump_2.dat" and "CDump_3.dat" the done and the to-do list (no
// password: it is read again by unit_id), "CDump_4.dat" every box, the spin,
// the combos and the fixed repeater. The name of the paused plan or
// substation goes to the setting "ModemGrad" after the last file.
namespace registrar::configdump {

struct MarkState
{
    int point_id = 0;
    int state = 0;
};

struct PauseState
{
    QVector<MarkState> marks;
    QVector<ConfigRow> done;
    QVector<ConfigRow> todo;
    ConfigOptions options;
};

// The per-user, owner-only folder of the files; empty when it cannot be made.
QString Folder();

// The four files' names and contents.
QVector<QPair<QString, QByteArray>> Contents(const PauseState &state);
bool Write(const QString &folder, const PauseState &state, QString *error);
// False with the reason when a file is missing or damaged; nothing changes.
bool Read(const QString &folder, PauseState *state, QString *error);
// The same from file contents by name, for the fuzz target.
bool Parse(const std::function<std::optional<QByteArray>(const QString &name)> &file, PauseState *state,
           QString *error);

} // namespace registrar::configdump
