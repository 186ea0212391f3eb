#pragma once

#include "common/store/store.h"

#include <QString>
#include <QVector>

#include <optional>

// Balance groups: feeding meters ("Счетчики баланса") against consumer
// points ("Счетчики потребителей"), each with a transformation ratio.
namespace registrar::balance {

constexpr int MinRatio = 1;
constexpr int MaxRatio = 65535;

struct Group
{
    int id = 0;
    QString name;
};
struct Member
{
    int accountId = 0;
    QString address;
    int koeff = 1;
    bool master = false;
};
struct Point
{
    int accountId = 0;
    QString address;
    QString station;
};

std::optional<QVector<Point>> LoadPoints(polvane::Store &store, QString *error);
std::optional<QVector<Group>> LoadGroups(polvane::Store &store, QString *error);
std::optional<QVector<Member>> LoadMembers(polvane::Store &store, int groupId, QString *error);

// A new group under MAX + 1; nullopt when the name is empty or a listed
// group has it in any letter case (*error empty then), or on a store error.
std::optional<int> CreateGroup(polvane::Store &store, const QString &name, QString *error);
// An empty name stores nothing (false, *error empty).
bool RenameGroup(polvane::Store &store, int groupId, const QString &name, QString *error);
// The groups and their members, in one transaction.
bool DeleteGroups(polvane::Store &store, const QVector<int> &groupIds, QString *error);
// Points onto one side of a group; a point already in the group (on either
// side) is skipped. Returns the rows added.
std::optional<int> AddMembers(polvane::Store &store, int groupId, const QVector<int> &accountIds, int koeff,
                              bool master, QString *error);
// Removes points from a group (both sides).
bool RemoveMembers(polvane::Store &store, int groupId, const QVector<int> &accountIds, QString *error);

} // namespace registrar::balance
