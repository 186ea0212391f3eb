#pragma once

// Texts of meter states, units, COSEM date-times, external influences and
// yes/no values, shared by Reader and Reporter. Stateless.

#include <QByteArray>
#include <QString>

#include <functional>

namespace polvane::dlms {

// The event flag texts of a 433 MHz meter word (flags, meter type).
using EventTextFunction = std::function<QString(quint32 flags, int typeId)>;

QString StateText(int variant, quint32 word, int flag868, const EventTextFunction &eventText = {});
QString FaultText(quint32 word);
QString UnitName(int code);
QString DateTimeText(const QByteArray &value);
QString DeviationText(const QByteArray &value);
QString SummerTimeText(const QByteArray &value);
QString YesNoText(bool value);
QString OnOffText(bool value);
QString InfluenceName(int kind);

} // namespace polvane::dlms
