#pragma once

#include "common/store/store.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

// What the point and meter dialogs read and write, without widgets: the
// dialogs, the tests and the benchmark call the same code. Every write is
// one transaction; a failure rolls back and leaves *error set.
namespace registrar::accounts {

constexpr int AddressLength = 50;
constexpr int AccountLength = 15;
constexpr int RemarkLength = 30;
constexpr int PasswordLength = 6;
constexpr int PasswordHlsLength = 16;

// Type bits used by the meter dialog.
constexpr int OfferMask = 0x4004;       // types offered for a new meter
constexpr int OfferMask868 = 0x400000;  // 868 MHz types (they have a HLS password)
constexpr int BitRfplc = 0x1;           // group and address in plm_net
constexpr int BitPult = 0x40000;        // remote-control number and power limit

struct Meter
{
    int unit_id = 0;
    qint64 number = 0;
    QString type_name;
    std::optional<int> group; // RFPLC group and address; empty without a plm_net row
    std::optional<int> address;
    QString passw;            // shown masked
};

struct Account
{
    int account_id = 0; // 0 for a new point
    QString street, house, flat, trans_station, route, account, tenant, prim_1, prim_2;
    QString additional;
    QString coord; // "name x y" of the position record; empty when unbound
};

// Reads a point with its description and position text; nullopt when there
// is no such point or on a failure (*ok false).
std::optional<Account> ReadAccount(polvane::Store &store, int account_id, bool *ok = nullptr);
// The meters linked to a point.
QVector<Meter> ReadMeters(polvane::Store &store, int account_id, bool *ok = nullptr);
// Non-blank houses of a street, non-blank flats of a house, sorted.
QStringList Houses(polvane::Store &store, const QString &street);
QStringList Flats(polvane::Store &store, const QString &street, const QString &house);

// The name a new point's position record gets: trimmed street, house and
// flat joined by blanks (empty parts left out).
QString PointName(const Account &a);

// "Ok" of the point dialog: updates the point (or stores a new one, giving
// it a key and binding it to its position record) and its description.
// Returns the point's account_id, 0 on a failure.
int SaveAccount(polvane::Store &store, const Account &a, QString *error = nullptr);

struct MeterType
{
    int type_id = 0;
    QString name;
    int possibility = 0;
};
// Types a new meter may have, by name.
QVector<MeterType> TypeOffer(polvane::Store &store, bool *ok = nullptr);

struct Unit
{
    int unit_id = 0; // 0 for a new meter
    qint64 number = 0;
    int type_id = 0;
    QString passw, report_name, passw_h;
    std::optional<int> pult;  // null when not an integer
    std::optional<int> limit; // null when the type has no power limit
    int group = 0, address = 0;
};
std::optional<Unit> ReadUnit(polvane::Store &store, int unit_id, bool *ok = nullptr);
// Report names used by meters of a type, distinct, non-empty, sorted.
QStringList UsedReportNames(polvane::Store &store, int type_id);

// Lines of the duplicate list for group and address (a meter other than
// unit_id): with group 0 every meter of that address, else the meters of
// that address in that group or in group 0. Group and address 0: none.
struct Duplicate
{
    QString address, meter, trans_station;
    int group = 0, l_address = 0;
};
QVector<Duplicate> Duplicates(polvane::Store &store, int unit_id, int group, int address, bool *ok = nullptr);

// "Ok" of the meter dialog with its link: stores the meter (an unlinked
// meter of the same number and type is reused), rewrites its plm_net row
// and, for a new meter with link_account > 0, links it to that point.
enum class SaveResult { Saved, InUse, Failed };
struct SaveMeterOutcome
{
    SaveResult result = SaveResult::Failed;
    int unit_id = 0;
    QString message; // the refusal or the store's error
};
SaveMeterOutcome SaveMeter(polvane::Store &store, const Unit &u, int possibility, int link_account);

// Unlinks meters from their point: their task, account_electro, plm_net and
// additional_info rows go; the unit rows stay.
bool UnlinkMeters(polvane::Store &store, const QVector<int> &unit_ids, QString *error = nullptr);

} // namespace registrar::accounts
