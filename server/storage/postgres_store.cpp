#include "postgres_store.h"

#include <QSqlError>
#include <QUrlQuery>

namespace server {

namespace {

// Any fixed number: the key of the advisory lock that keeps two instances
// starting at once from running the same migration.
constexpr qint64 kMigrationLockKey = 0x76656c71756f72;  // "velquor"

}  // namespace

bool PostgresStore::isPostgresUrl(const QString &text) {
    return text.startsWith(QLatin1String("postgresql://")) ||
           text.startsWith(QLatin1String("postgres://"));
}

PostgresStore::PostgresStore(const QUrl &url) : SqlStore(QStringLiteral("QPSQL")) {
    if (!url.isValid() || !isPostgresUrl(url.toString()) || url.path().size() < 2) {
        throw StoreError("The database address must look like postgresql://user@host:port/db");
    }
    auto db = database();
    const QUrlQuery query(url);
    const auto socketFolder = query.queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
    db.setHostName(socketFolder.isEmpty() ? url.host() : socketFolder);
    if (url.port() > 0) db.setPort(url.port());
    db.setUserName(url.userName(QUrl::FullyDecoded));
    db.setPassword(url.password(QUrl::FullyDecoded));
    db.setDatabaseName(url.path(QUrl::FullyDecoded).mid(1));
    db.setConnectOptions(QStringLiteral("connect_timeout=10;application_name=velquor-server"));
    if (!db.open()) {
        // The driver's text names the host and the user, never the password.
        throw StoreError("Could not open the database: " + db.lastError().text().toStdString());
    }
    // A statement stuck behind another instance's lock for this long fails
    // rather than holding its request forever.
    run(QStringLiteral("SELECT set_config('lock_timeout', '10s', false)"));
    run(QStringLiteral("SELECT set_config('client_min_messages', 'warning', false)"));
    transaction([&] {
        run(QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {kMigrationLockKey});
        run(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"));
        auto rows = run(QStringLiteral("SELECT count(*) FROM schema_version"));
        if (rows.next() && rows.value(0).toInt() == 0) {
            run(QStringLiteral("INSERT INTO schema_version (version) VALUES (0)"));
        }
        migrate();
    });
}

int PostgresStore::schemaVersion() {
    auto query = run(QStringLiteral("SELECT version FROM schema_version"));
    return query.next() ? query.value(0).toInt() : 0;
}

void PostgresStore::setSchemaVersion(int version) {
    run(QStringLiteral("UPDATE schema_version SET version = ?"), {version});
}

QString PostgresStore::term(const QString &name) const {
    if (name == QLatin1String("begin")) return {};  // the driver's own (BEGIN cannot be prepared)
    if (name == QLatin1String("int")) return QStringLiteral("BIGINT");
    if (name == QLatin1String("serial")) return QStringLiteral("BIGSERIAL PRIMARY KEY");
    if (name == QLatin1String("blob")) return QStringLiteral("BYTEA");
    if (name == QLatin1String("insertion_order")) {
        return QStringLiteral("\n    insertion_order BIGSERIAL,");
    }
    if (name == QLatin1String("row_order")) return QStringLiteral("insertion_order");
    if (name == QLatin1String("text_bytes")) return QStringLiteral("octet_length(d.text)");
    if (name == QLatin1String("lock"))
        return inTransaction() ? QStringLiteral(" FOR UPDATE") : QString();
    throw StoreError("Unknown SQL term " + name.toStdString());
}

}  // namespace server
