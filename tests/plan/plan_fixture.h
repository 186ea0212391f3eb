/*
 * Serves plans from a map keyed by plan name so the plan view can be tested without a table store.
 * The helpers build a flat-coloured picture encoded in a given format and a mark at given picture
 * pixels.
 */
#pragma once

#include "common/plan/plansource.h"

#include <QBuffer>
#include <QImage>
#include <QMap>

namespace polvane::plan::test {

// Plans and marks held in memory, standing in for the table store.
class FakePlanSource : public TPlanSource
{
public:
    struct Plan
    {
        int id = 0;
        QByteArray picture;
        QVector<TAboutPoint> marks;
    };

    bool ReadPlan(const QString &name, int *planId, QByteArray *picture, QString *error) override
    {
        Q_UNUSED(error);
        // An unknown name returns false, leaves planId and picture untouched and never fills the
        // error text.
        if (!plans.contains(name))
            return false;
        *planId = plans[name].id;
        *picture = plans[name].picture;
        return true;
    }

    QVector<TAboutPoint> ReadMarks(int planId, QString *) override
    {
        // Marks are found by plan id, not by name; an id that no plan carries yields an empty
        // list.
        for (const Plan &plan : std::as_const(plans))
            if (plan.id == planId)
                return plan.marks;
        return {};
    }

    QMap<QString, Plan> plans;
};

inline QByteArray encodePicture(int width, int height, const char *format)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 220, 240));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline TAboutPoint about(int account, int x, int y)
{
    TAboutPoint a;
    a.account_id = account;
    // The point id repeats the account id, so a mark made here is named by one number.
    a.point_id = account;
    a.x = x;
    a.y = y;
    return a;
}

} // namespace polvane::plan::test
