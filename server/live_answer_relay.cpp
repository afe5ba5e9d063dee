/*
 * Passes answer updates between processes through the database: publish() stores a row and sends a
 * small JSON notice, and the driver hands notices heard on the relay's own connection to
 * received(), which checks them and calls onPublished. Writing goes through the store, listening
 * through the named connection. One periodic timer both repairs that connection and deletes old
 * rows.
 */
#include "live_answer_relay.h"

#include "storage/postgres_store.h"

#include <QAtomicInteger>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

Q_DECLARE_LOGGING_CATEGORY(lcVelquorServer)

namespace server {

LiveAnswerRelay::LiveAnswerRelay(const QUrl &databaseUrl, PostgresStore &store,
                                 toolkit::Clock &clock)
    : store_(store), clock_(clock) {
    // Qt keeps connection names per process, and addDatabase() replaces a connection of the same
    // name, so each relay takes a number of its own.
    static QAtomicInteger<int> counter;
    connectionName_ = QStringLiteral("velquor-live-relay-%1").arg(counter.fetchAndAddRelaxed(1));
    {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName_);
        try {
            PostgresStore::openConnection(db, databaseUrl);
            listen();
        } catch (...) {
            // The destructor does not run when a constructor throws, so the connection is removed
            // here. The local handle is emptied first, because removeDatabase() expects no handle
            // to be in use.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(connectionName_);
            throw;
        }
    }
    cleanup_ = clock_.periodic(kCleanupInterval, [this] {
        keepListening();
        try {
            store_.deleteLiveDeltasBefore(clock_.nowMs() - kKeepMs);
        } catch (const std::exception &error) {
            qCWarning(lcVelquorServer) << "removing old answer updates failed:" << error.what();
        }
    });
}

void LiveAnswerRelay::listen() {
    auto db = QSqlDatabase::database(connectionName_, false);
    if (!db.driver()->subscribeToNotification(QString::fromLatin1(kChannel))) {
        // Closed so that the next keepListening() finds it not open and tries again; left open,
        // the probe could succeed on a connection that hears nothing.
        db.close();
        throw StoreError("Could not listen for answer updates");
    }
    connect(db.driver(), &QSqlDriver::notification, this, &LiveAnswerRelay::received,
            Qt::UniqueConnection);
}

void LiveAnswerRelay::keepListening() {
    // The driver says nothing when the listening connection breaks (the
    // database restarted, a network fault): it is probed, and opened again
    // when it no longer answers. A turn's next update brings whatever was
    // announced in between, as it reads every row not yet sent.
    auto db = QSqlDatabase::database(connectionName_, false);
    QSqlQuery probe(db);
    if (db.isOpen() && probe.exec(QStringLiteral("SELECT 1"))) return;
    // Lets go of the query's result before the connection under it is closed.
    probe = QSqlQuery();
    qCWarning(lcVelquorServer) << "the connection for answer updates was lost; reconnecting";
    db.driver()->disconnect(this);
    db.close();
    try {
        if (!db.open()) throw StoreError(db.lastError().text().toStdString());
        listen();
    } catch (const std::exception &error) {
        qCWarning(lcVelquorServer) << "reconnecting for answer updates failed:" << error.what();
    }
}

LiveAnswerRelay::~LiveAnswerRelay() {
    // The timer goes first so that keepListening() cannot reopen the connection while it is taken
    // down. The inner block ends the local handle before removeDatabase().
    cleanup_.reset();
    {
        auto db = QSqlDatabase::database(connectionName_, false);
        if (db.isOpen()) {
            db.driver()->disconnect(this);
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connectionName_);
}

void LiveAnswerRelay::publish(const LiveDeltaRecord &delta) {
    const auto payload =
        QJsonDocument(
            QJsonObject{{"s", delta.sessionId}, {"t", delta.turnId}, {"n", delta.sequence}})
            .toJson(QJsonDocument::Compact);
    try {
        // Outside a transaction the row is committed before the notification
        // goes out, so whoever is woken finds it.
        store_.insertLiveDelta(delta);
        store_.notify(QString::fromLatin1(kChannel), QString::fromUtf8(payload));
    } catch (const std::exception &error) {
        qCWarning(lcVelquorServer) << "passing an answer update on failed:" << error.what();
    }
}

void LiveAnswerRelay::received(const QString &name, QSqlDriver::NotificationSource,
                               const QVariant &payload) {
    if (name != QLatin1String(kChannel) || !onPublished) return;
    const auto object = QJsonDocument::fromJson(payload.toString().toUtf8()).object();
    const auto sessionId = object.value(QStringLiteral("s")).toString();
    const auto turnId = object.value(QStringLiteral("t")).toString();
    const int sequence = object.value(QStringLiteral("n")).toInt();
    // Text that is not JSON gives an empty object, and a missing or non-numeric "n" gives 0, so a
    // malformed notice ends here.
    if (sessionId.isEmpty() || turnId.isEmpty() || sequence <= 0) return;
    onPublished(sessionId, turnId, sequence);
}

}  // namespace server
