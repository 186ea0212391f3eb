#pragma once

// A way for the engine to write a new store file that is filled once from
// its start to its end (a copy being made): page writes that follow each
// other are gathered into large pieces, written on a thread of their own
// while the engine goes on (where the system allows), and each is handed to
// the disk at once, so the sync at the end finds little left.
namespace polvane::storegather {

// The name to open such a file with (sqlite3_open_v2's last argument);
// registered with the engine on first use, never as its default.
const char *VfsName();

} // namespace polvane::storegather
