#pragma once

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace polvane {

// One writing workstation for a store in a network folder (where the
// engine's own locks are not to be trusted): the lease file
// "polvane.db.writer" beside the store, made exclusively, renewed every
// 30 s while the writer has the store open and counted as stale 2 minutes
// after its last renewal. The others open the store for reading only.
class Store;

// A SQLite store file of another place opened for reading only: nothing is
// written to it, its schema's own code is not trusted (tables only). The
// file is the store file of its folder (polvane.db).
std::unique_ptr<Store> OpenStoreReadOnly(const QString &file, QString *error = nullptr);

// While one lives, stores opened on this thread are opened for reading only.
class ReadOnlyStoreScope
{
public:
    ReadOnlyStoreScope();
    ~ReadOnlyStoreScope();
    ReadOnlyStoreScope(const ReadOnlyStoreScope &) = delete;
    ReadOnlyStoreScope &operator=(const ReadOnlyStoreScope &) = delete;
    static bool active();
};

class StoreWriterLease
{
public:
    static constexpr int RenewSeconds = 30;
    static constexpr int StaleSeconds = 120;
    static QString fileName() { return QStringLiteral("polvane.db.writer"); }

    StoreWriterLease() = default;
    ~StoreWriterLease();
    StoreWriterLease(const StoreWriterLease &) = delete;
    StoreWriterLease &operator=(const StoreWriterLease &) = delete;

    // Takes the lease of the store in folder (a stale one is taken over) and
    // renews it until release. False when another workstation holds it:
    // *holder says who ("computer, user, program").
    bool take(const QString &folder, QString *holder = nullptr);
    // Gives the lease back (its file is removed when it is still ours).
    void release();
    bool held() const { return !m_file.isEmpty(); }
    // Rewrites the lease now (the renewing thread does it by itself).
    bool renew();

    // Who holds the lease of folder, from its file; empty when nobody.
    static QString holderOf(const QString &folder);

    // Whether a store folder takes the lease: network folders, or every
    // folder after setEverywhere(true) (tests).
    static bool appliesTo(const QString &folder);
    static void setEverywhere(bool on);
    // Who writes the store of folder when this program opened it for
    // reading only because another workstation holds the lease; else empty.
    static QString writerElsewhere(const QString &folder);
    static void noteWriterElsewhere(const QString &folder, const QString &holder);

private:
    QString m_file;
    QByteArray m_text;
    std::thread m_renewer;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
};

} // namespace polvane
