#pragma once

#include "store_fixture.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace registrar::test {

// A small store for the exchange documents: three points on two
// substations (a street with quotes, "&" and "<", text outside
// Windows-1251), four meters, two plans (JPEG and PNG, one named "a/b"),
// a description and readings of every kind in March 2024.
class ExchangeStoreTest : public polvane::test::DefaultStoreTest
{
protected:
    void fillStore();
    // The configuration as rows of text, without keys, sorted.
    QStringList configuration();
    // The readings of every imported kind as rows of text, sorted.
    QStringList readings();
    void clearReadings();
    void clearConfiguration();
};

QByteArray ReadFile(const QString &path);
void WriteFile(const QString &path, const QByteArray &bytes);
// The expected document of tests/registrar/golden.
QByteArray Golden(const QString &name);

} // namespace registrar::test
