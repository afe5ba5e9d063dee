#include "sqlite_store.h"

#include <QSqlError>

namespace server {

SqliteStore::SqliteStore(const QString &path) : SqlStore(QStringLiteral("QSQLITE")) {
    auto db = database();
    db.setDatabaseName(path);
    if (!db.open()) {
        throw StoreError("Could not open the database: " + db.lastError().text().toStdString());
    }
    run(QStringLiteral("PRAGMA journal_mode=WAL"));
    run(QStringLiteral("PRAGMA foreign_keys=ON"));
    run(QStringLiteral("PRAGMA busy_timeout=5000"));
    migrate();
}

int SqliteStore::schemaVersion() {
    auto query = run(QStringLiteral("PRAGMA user_version"));
    return query.next() ? query.value(0).toInt() : 0;
}

void SqliteStore::setSchemaVersion(int version) {
    run(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

QString SqliteStore::term(const QString &name) const {
    // The words of the schema as the first releases wrote them.
    if (name == QLatin1String("int")) return QStringLiteral("INTEGER");
    if (name == QLatin1String("serial")) return QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    if (name == QLatin1String("blob")) return QStringLiteral("BLOB");
    if (name == QLatin1String("insertion_order")) return {};  // rowid numbers rows already
    if (name == QLatin1String("row_order")) return QStringLiteral("rowid");
    // A text cast to a blob is its bytes in the database's encoding (UTF-8).
    if (name == QLatin1String("text_bytes")) return QStringLiteral("length(CAST(d.text AS BLOB))");
    // Taking the write lock at the start: a transaction that reads and then
    // writes could otherwise meet another connection's and fail at once
    // instead of waiting its turn (busy_timeout).
    if (name == QLatin1String("begin")) return QStringLiteral("BEGIN IMMEDIATE");
    // One process writes, and a write transaction holds the whole file.
    if (name == QLatin1String("lock")) return {};
    throw StoreError("Unknown SQL term " + name.toStdString());
}

}  // namespace server
