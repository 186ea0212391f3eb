#pragma once

// Texts of meter states, units, COSEM date-times, external influences and
// yes/no values, shared by Reader and Reporter. Stateless.

#include <QByteArray>
#include <QString>

namespace polvane::dlms {

// State of a meter word by state variant; for the 433 MHz meter types 58, 59,
// 61 and 62 the word is their event flags.
QString StateText(int variant, quint32 word, int flag868);
QString FaultText(quint32 word);
QString UnitName(int code);
QString DateTimeText(const QByteArray &value);
QString DeviationText(const QByteArray &value);
QString SummerTimeText(const QByteArray &value);
QString YesNoText(bool value);
QString OnOffText(bool value);
QString InfluenceName(int kind);

} // namespace polvane::dlms
