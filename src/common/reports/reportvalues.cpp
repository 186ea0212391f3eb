/*
 * Reads dates and times from store values. Text in the fixed ISO layouts is parsed by hand, and
 * any other type or layout falls back to QVariant's own conversion. IsNewer orders two date and
 * time pairs.
 */
#include "common/reports/reportvalues.h"

namespace polvane {

namespace {

// Returns -1 on any non-digit, and callers treat a negative result as not parsed. Callers check
// the length first, so the indices stay inside the text.
int digits(const QString &s, int from, int count)
{
    int v = 0;
    for (int i = from; i < from + count; ++i) {
        const char16_t c = s.at(i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        v = v * 10 + (c - u'0');
    }
    return v;
}

} // namespace

QDate dateValue(const QVariant &v)
{
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString();
        if (s.size() == 10 && s.at(4) == u'-' && s.at(7) == u'-') {
            const int y = digits(s, 0, 4), m = digits(s, 5, 2), d = digits(s, 8, 2);
            // Only digits are checked here, not ranges: a month of 13 gives an invalid QDate
            // instead of reaching toDate().
            if (y >= 0 && m >= 0 && d >= 0)
                return QDate(y, m, d);
        }
    }
    return v.toDate();
}

QTime timeValue(const QVariant &v)
{
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString();
        if (s.size() >= 8 && s.at(2) == u':' && s.at(5) == u':') {
            const int h = digits(s, 0, 2), m = digits(s, 3, 2), sec = digits(s, 6, 2);
            // Accepts exactly "HH:mm:ss" (milliseconds 0) or "HH:mm:ss.zzz". Any other length of 8
            // or more gives -1, and the value goes to toTime().
            const int ms = s.size() == 12 && s.at(8) == u'.' ? digits(s, 9, 3) : (s.size() == 8 ? 0 : -1);
            if (h >= 0 && m >= 0 && sec >= 0 && ms >= 0)
                return QTime(h, m, sec, ms);
        }
    }
    return v.toTime();
}

bool IsNewer(const QDate &d1, const QTime &t1, const QDate &d2, const QTime &t2)
{
    // The date decides unless both dates are equal; then the time decides.
    return d1 != d2 ? d1 > d2 : t1 > t2;
}

} // namespace polvane
