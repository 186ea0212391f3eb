#pragma once

#include <QString>
#include <QtGlobal>

namespace polvane::plan {

// Grey: the colour of a mark that no run has touched yet.
constexpr int StateGrey = 0x808080;

// One marked point of the current plan. Its index in the mark list is the
// mark's tag: runs and dialogs refer to a mark by that index. A plan read
// from the store leaves the texts empty in the list: TPlanView::MarkAbout
// gives a mark with its texts.
struct TAboutPoint
{
    int account_id = 0;
    QString address;      // street, house and flat, trimmed, joined by blanks
    int point_id = 0;
    int x = 0;            // mark position in unscaled picture pixels
    int y = 0;
    double x_coord = 0;   // longitude of the position record, 0 when unbound
    double y_coord = 0;   // latitude
    QString name;         // the position record's name
    QString trans_station;
    QString route;
    int state = StateGrey; // brush colour, red + 256 * green + 65536 * blue
    int ctrl = 0;          // work field of the 868 MHz run
};

} // namespace polvane::plan

// Moved as plain memory when a list of thousands of marks grows.
Q_DECLARE_TYPEINFO(polvane::plan::TAboutPoint, Q_RELOCATABLE_TYPE);

namespace polvane::plan {

// A reference mark of a plan (Registrar). Never shown on screen.
struct TBearing
{
    int bearing_id = 0;
    int point_id = 0;
    int x = 0;
    int y = 0;
    double x_coord = 0;
    double y_coord = 0;
};

} // namespace polvane::plan
