#pragma once

#include <QString>

#include <memory>

struct sqlite3;

// A way for the engine to write a new store file that is filled once from
// its start to its end (a copy being made): page writes that follow each
// other are gathered into large pieces, written on a thread of their own
// while the engine goes on (where the system allows), and each is handed to
// the disk at once, so the sync at the end finds little left.
namespace polvane::storegather {

// The name to open such a file with (sqlite3_open_v2's last argument);
// registered with the engine on first use, never as its default.
const char *VfsName();

// A checksum of every page the engine hands over for a file, taken before
// this layer gathers and writes it.
class WrittenPages;

// Starts keeping the checksums of the pages written to db's main file from
// now on; null when that file was not opened through VfsName().
std::shared_ptr<WrittenPages> Track(sqlite3 *db);

// Reads the closed file back: an empty text when it holds exactly the pages
// the engine wrote, each where it belongs (the engine's locking page, which
// it never writes, excepted); else what differs.
QString Compare(const QString &file, const WrittenPages &pages);
// False when the engine wrote other than whole pages: Compare cannot tell.
bool Comparable(const WrittenPages &pages);

// For tests of the layer's callers: a fault of the writing layer in the
// next file it fills.
enum class Fault { None, MangleOnePage, DropOnePiece };
void SetFaultForTests(Fault fault);

} // namespace polvane::storegather
