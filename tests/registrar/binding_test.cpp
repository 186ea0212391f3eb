/*
 * Tests point binding against each store engine, plus two pure functions: the own-position
 * estimate from plan references and the restricted-mode lock text. BindPoint attaches an account
 * to a point record found by trimmed name, reusing an existing record and storing coordinates in
 * the form StringToCoord gives. When any step fails it stores nothing and returns 0.
 * PointOfAccount and PointNames read the bindings back. The lock checks create a salted
 * PBKDF2-SHA256 lock, format and parse its text, and verify passwords against it.
 */
#include "common/plan/ownposition.h"
#include "common/startup/restrictedmode.h"
#include "links/gps/coord.h"
#include "registrar/pointbinding/pointbinding.h"
#include "store_fixture.h"

#include <gtest/gtest.h>

using namespace registrar::pointbinding;
using polvane::test::DefaultStoreTest;

namespace {

class BindingTest : public DefaultStoreTest
{
protected:
    void SetUp() override
    {
        DefaultStoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        exec("INSERT INTO account(account_id,street,house,flat) VALUES(1,'Лесная','5','1')");
        exec("INSERT INTO account(account_id,street,house,flat) VALUES(2,'Лесная','5','2')");
        exec("INSERT INTO account(account_id,street,house) VALUES(3,'Лесная','9')");
    }
};

TEST_P(BindingTest, FlatsOfOneHouseShareTheRecordAndItsCoordinates)
{
    QString error;
    // The name carries spaces around it; the stored name is trimmed, so the second call's plain
    // "Лесная 5" finds this record.
    const int first = BindPoint(*db, 1, QStringLiteral("  Лесная 5  "), QStringLiteral("-03737.5678"),
                                QStringLiteral("+5546.1234"), &error);
    ASSERT_GT(first, 0) << error.toStdString();
    // Empty coordinates on an existing record leave the coordinates stored by the first call.
    const int second = BindPoint(*db, 2, QStringLiteral("Лесная 5"), {}, {}, &error);
    EXPECT_EQ(second, first);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM point").toInt(), 1);
    const auto bound = PointOfAccount(*db, 2);
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->name, "Лесная 5");
    ASSERT_TRUE(bound->x_coord && bound->y_coord);
    // Stored without the sign, in the coordinate number form.
    EXPECT_DOUBLE_EQ(*bound->x_coord, polvane::StringToCoord("-03737.5678", true));
    // The stored value equals StringToCoord of the negative text yet is positive, which shows the
    // sign was dropped.
    EXPECT_GT(*bound->x_coord, 0);
    EXPECT_DOUBLE_EQ(*bound->y_coord, polvane::StringToCoord("+5546.1234", false));
    EXPECT_EQ(PointNames(*db), QStringList({"Лесная 5"}));

    // Without coordinates a binding is still stored; the record keeps none.
    const int third = BindPoint(*db, 3, QStringLiteral("Лесная 9"), {}, {}, &error);
    // A new name gets the next point_id.
    EXPECT_EQ(third, first + 1);
    const auto unbound = PointOfAccount(*db, 3);
    ASSERT_TRUE(unbound);
    EXPECT_FALSE(unbound->x_coord);
    // An account that does not exist yields an empty optional.
    EXPECT_FALSE(PointOfAccount(*db, 99));
}

TEST_P(BindingTest, ANameOfSeveralRecordsMeansTheLowestAndFailuresStoreNothing)
{
    exec("INSERT INTO point(point_id,name,x_coord,y_coord) VALUES(7,'Двойник',37.5,55.5)");
    exec("INSERT INTO point(point_id,name) VALUES(4,'Двойник')");
    QString error;
    // Two records named "Двойник" exist, ids 7 and 4; the binding picks 4, the lower id, although
    // only 7 has coordinates.
    EXPECT_EQ(BindPoint(*db, 1, QStringLiteral("Двойник"), {}, {}, &error), 4);
    // A blank name returns 0 and fills error.
    EXPECT_EQ(BindPoint(*db, 1, QStringLiteral("   "), {}, {}, &error), 0);
    EXPECT_FALSE(error.isEmpty());
    // The account update fails after the new record was written: nothing stays.
    exec("ALTER TABLE account RENAME TO account_away");
    // With the account table renamed, the account update fails after the new point row is
    // inserted; the count below shows that row was not kept.
    EXPECT_EQ(BindPoint(*db, 1, QStringLiteral("Новый дом"), QStringLiteral("+03700.0000"),
                        QStringLiteral("+5500.0000"), &error),
              0);
    exec("ALTER TABLE account_away RENAME TO account");
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM point WHERE name = 'Новый дом'").toInt(), 0);
    // A name longer than the field is cut to 25 characters.
    const int id = BindPoint(*db, 2, QString(40, QChar(u'ж')), {}, {}, &error);
    ASSERT_GT(id, 0) << error.toStdString();
    // Forty characters go in, NameLength come out.
    EXPECT_EQ(PointOfAccount(*db, 2)->name.size(), NameLength);
}

INSTANTIATE_TEST_SUITE_P(Engines, BindingTest, polvane::test::storeEngines(), polvane::test::storeEngineName);

TEST(OwnPosition, ScalesFromTheReferences)
{
    using polvane::plan::EstimateOwnPosition;
    using polvane::plan::PlanReference;
    // A case gives references as a pixel point with longitude and latitude, a target longitude and
    // latitude, and the expected pixel, or nullopt when no estimate is possible.
    struct Case
    {
        const char *name;
        QVector<PlanReference> refs;
        double x, y;
        std::optional<QPoint> expected;
    };
    // In the first case longitude 37.6 to 37.7 spans pixels 100 to 300, so 37.65 is halfway at
    // 200; latitude gives 100 likewise. The rounding cases land on 0.5 and 1.5, which round to the
    // even 0 and 2. A zero longitude counts as unbound, equal longitudes give no scale, and a span
    // of 1e-12 drives the result past any integer.
    const Case cases[] = {
        {"two references", {{{100, 50}, 37.6, 55.1}, {{300, 150}, 37.7, 55.2}}, 37.65, 55.15, QPoint(200, 100)},
        {"one reference", {{{100, 50}, 37.6, 55.1}}, 37.65, 55.15, std::nullopt},
        {"unbound records do not count", {{{100, 50}, 37.6, 55.1}, {{300, 150}, 0, 55.2}}, 37.65, 55.15, std::nullopt},
        {"one longitude", {{{100, 50}, 37.6, 55.1}, {{300, 150}, 37.6, 55.2}}, 37.65, 55.15, std::nullopt},
        {"half rounds down to even", {{{0, 0}, 1.0, 1.0}, {{1, 1}, 3.0, 3.0}}, 2.0, 2.0, QPoint(0, 0)},
        {"half rounds up to even", {{{0, 0}, 1.0, 1.0}, {{1, 1}, 3.0, 3.0}}, 4.0, 4.0, QPoint(2, 2)},
        {"outside the integers", {{{0, 0}, 1.0, 1.0}, {{1, 1}, 1.0 + 1e-12, 2.0}}, 1e6, 2.0, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EstimateOwnPosition(c.refs, c.x, c.y), c.expected) << c.name;
}

TEST(LockText, ReadsOnlyWhatItWrites)
{
    namespace r = polvane::restricted;
    // MinIterations is 100000 here, as the prefix checked below shows.
    const auto lock = r::MakeLock(QStringLiteral("пароль"), r::MinIterations);
    ASSERT_TRUE(lock);
    const QString text = r::FormatLockText(*lock);
    EXPECT_TRUE(text.startsWith("pbkdf2-sha256$100000$"));
    // The formatted text holds only the salt and digest, never the password.
    EXPECT_FALSE(text.contains("пароль"));
    const r::ParsedLock parsed = r::ParseLockText(text);
    ASSERT_EQ(parsed.kind, r::LockKind::Digest);
    EXPECT_EQ(parsed.lock.salt, lock->salt);
    EXPECT_EQ(parsed.lock.digest, lock->digest);

    struct Case
    {
        QString text;
        r::LockKind kind;
    };
    const QString salt = QString::fromLatin1(lock->salt.toBase64());
    const QString digest = QString::fromLatin1(lock->digest.toBase64());
    // A sixteen-character text in either case parses as Legacy; fifteen characters or an empty
    // text are Garbage. Counts from 100000 to 10000000 are accepted, plain digits only. A cut
    // salt, an extra field, another hash name or a digest with foreign characters are all Garbage.
    const Case cases[] = {
        {"0123456789ABCDEF", r::LockKind::Legacy},
        {"0123456789abcdef", r::LockKind::Legacy},
        {"0123456789ABCDE", r::LockKind::Garbage},
        {"", r::LockKind::Garbage},
        {"pbkdf2-sha256$99999$" + salt + "$" + digest, r::LockKind::Garbage},
        {"pbkdf2-sha256$10000001$" + salt + "$" + digest, r::LockKind::Garbage},
        {"pbkdf2-sha256$10000000$" + salt + "$" + digest, r::LockKind::Digest},
        {"pbkdf2-sha256$+100000$" + salt + "$" + digest, r::LockKind::Garbage},
        {"pbkdf2-sha256$100000$" + salt.left(8) + "$" + digest, r::LockKind::Garbage},
        {"pbkdf2-sha256$100000$" + salt + "$" + digest + "$", r::LockKind::Garbage},
        {"pbkdf2-sha1$100000$" + salt + "$" + digest, r::LockKind::Garbage},
        {"pbkdf2-sha256$100000$" + salt + "$" + digest.left(10) + "!!", r::LockKind::Garbage},
    };
    for (const Case &c : cases)
        EXPECT_EQ(r::ParseLockText(c.text).kind, c.kind) << c.text.toStdString();

    EXPECT_TRUE(r::VerifyLock(text, QStringLiteral("пароль")));
    EXPECT_FALSE(r::VerifyLock(text, QStringLiteral("Пароль")));
    // A Legacy text does not verify here.
    EXPECT_FALSE(r::VerifyLock("0123456789ABCDEF", QStringLiteral("пароль")));
    // Equal passwords give different rows; empty and a blank are one password.
    const auto other = r::MakeLock(QStringLiteral("пароль"), r::MinIterations);
    ASSERT_TRUE(other);
    // A fresh salt makes the second lock's text differ from the first.
    EXPECT_NE(r::FormatLockText(*other), text);
    const auto blank = r::MakeLock(QString(), r::MinIterations);
    ASSERT_TRUE(blank);
    // A lock made from an empty password accepts a single space.
    EXPECT_TRUE(r::VerifyLock(r::FormatLockText(*blank), QStringLiteral(" ")));
    // One iteration below MinIterations, MakeLock returns empty.
    EXPECT_FALSE(r::MakeLock(QStringLiteral("x"), r::MinIterations - 1));
}

} // namespace
