#pragma once

#include "storage/store.h"

#include "toolkit/clock.h"

#include <QObject>
#include <QSqlDriver>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace server {

class PostgresStore;

// Carries answer updates between server processes that share one PostgreSQL
// database, so that a question posted to one process reaches the session's
// live socket on another. Each update is a row (the whole answer so far, the
// turn's sequence number) and a NOTIFY naming only the session, the turn and
// the sequence: notification payloads are limited to 8000 bytes and an answer
// with its question can be longer, and the process that holds the socket
// reads the rows it has not sent yet in sequence order, so a burst of
// notifications costs it one read.
//
// The notifications arrive on a connection of their own, opened on the
// thread that builds the relay (the main thread) and used for nothing else:
// a QSqlDatabase belongs to its thread, and the driver reports a
// notification from that thread's event loop when the connection's socket
// becomes readable, which a connection busy with queries would delay.
class LiveAnswerRelay : public QObject {
    Q_OBJECT
public:
    static constexpr auto kChannel = "velquor_live_answers";
    // How long updates stay readable: a listener reads them within
    // milliseconds, so this only bounds what a stalled one can still catch.
    static constexpr qint64 kKeepMs = 60'000;
    static constexpr toolkit::Milliseconds kCleanupInterval{30'000};

    // Throws StoreError when the listening connection cannot be opened.
    LiveAnswerRelay(const QUrl &databaseUrl, PostgresStore &store, toolkit::Clock &clock);
    ~LiveAnswerRelay() override;

    // Records the update and wakes every process. A failure is logged, not
    // thrown: the answer itself still reaches the one who asked.
    void publish(const LiveDeltaRecord &delta);

    // Any process's update (this one's own included), as announced.
    std::function<void(const QString &sessionId, const QString &turnId, int sequence)> onPublished;

private:
    void received(const QString &name, QSqlDriver::NotificationSource source,
                  const QVariant &payload);
    // Subscribes the listening connection; throws StoreError when it cannot.
    void listen();
    void keepListening();

    PostgresStore &store_;
    toolkit::Clock &clock_;
    QString connectionName_;
    std::unique_ptr<toolkit::Timer> cleanup_;
};

}  // namespace server
