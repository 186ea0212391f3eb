#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace polvane::gps {

// The texts of the window's two lists.
struct GpsCells
{
    QString date;       // "Дата"
    QString time;       // "Время"
    QString latitude;   // "Широта"
    QString longitude;  // "Долгота"
    QString speed;      // "Скорость"
    QString course;     // "Курс"
    QString altitude;   // "Высота"
    QString satellites; // "Спутников"
};

// What the receiver last told: the list cells, the coordinate strings, the fix
// flag and the receiver time. Fed with checked sentence payloads (RMC and GGA);
// other sentences are ignored.
class GpsReadout
{
public:
    enum class Sentence { Other, Rmc, Gga };

    // Times are shown in the given zone (the workstation's by default).
    explicit GpsReadout(const QTimeZone &zone = QTimeZone::systemTimeZone());

    Sentence Apply(const QByteArray &payload);

    const GpsCells &Cells() const { return m_cells; }
    // The coordinate strings: sign and the NMEA field as received.
    const QString &Sx() const { return m_sx; }
    const QString &Sy() const { return m_sy; }
    bool Correct() const { return m_correct; }
    void ClearFix() { m_correct = false; }
    // A new receiver (or the same after a search): any talker may speak first.
    void ResetTalkers();
    // Date and time of the last RMC sentence in UTC; invalid when the sentence
    // had no usable date and time.
    const QDateTime &ReceiverTimeUtc() const { return m_timeUtc; }
    QDateTime ReceiverTimeLocal() const;

private:
    // Multi-system receivers send one constellation's sentences beside the
    // combined ones: the fix and the satellite count come from GN when the
    // receiver sends it, else from GP; other talkers only when neither comes.
    // Ranks: GN 0, GP 1, others 2; the best rank seen per sentence type wins.
    bool takeFrom(int &best, const QByteArray &address);

    void applyRmc(const QByteArrayList &f);
    void applyGga(const QByteArrayList &f);

    QTimeZone m_zone;
    GpsCells m_cells;
    QString m_sx;
    QString m_sy;
    bool m_correct = false;
    QDateTime m_timeUtc;
    int m_bestRmc = 2;
    int m_bestGga = 2;
};

} // namespace polvane::gps
