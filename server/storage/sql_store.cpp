/*
 * Runs the store's SQL on one named Qt connection. Statement text passes through expand(), which
 * fills in the dialect terms, and is then executed as it is or prepared and bound; a failure in
 * run() becomes a StoreError. migrate() raises the schema step by step through transaction(),
 * whose depth counter lets calls nest while only the outermost one begins and commits. A subclass
 * must open the connection before a statement runs.
 */
#include "sql_store.h"

#include "sql_migrations.h"

#include <QAtomicInteger>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

// The connection, statements and transactions of the SQL store; its queries
// are in sql_store_accounts.cpp and sql_store_sessions.cpp, its schema in
// sql_migrations.cpp.
namespace server {

SqlStore::SqlStore(const QString &driver) {
    // Each store needs its own connection name, since addDatabase with a name already in use
    // replaces that connection.
    static QAtomicInteger<int> counter;
    connectionName_ = QStringLiteral("velquor-store-%1").arg(counter.fetchAndAddRelaxed(1));
    QSqlDatabase::addDatabase(driver, connectionName_);
}

SqlStore::~SqlStore() {
    {
        // The handle must be gone before removeDatabase, which expects no live handle on the
        // connection; hence the inner block.
        auto db = QSqlDatabase::database(connectionName_, false);
        if (db.isOpen()) db.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
}

QSqlDatabase SqlStore::database() const {
    return QSqlDatabase::database(connectionName_, false);
}

// If term("lock") gave " FOR UPDATE", "id = ?{{lock}}" would become "id = ? FOR UPDATE". Text
// between terms is copied unchanged.
QString SqlStore::expand(const QString &sql) const {
    if (!sql.contains(QStringLiteral("{{"))) return sql;
    static const QRegularExpression termPattern(QStringLiteral("\\{\\{(\\w+)\\}\\}"));
    QString out;
    qsizetype last = 0;
    for (auto it = termPattern.globalMatch(sql); it.hasNext();) {
        const auto match = it.next();
        out += QStringView(sql).mid(last, match.capturedStart() - last);
        out += term(match.captured(1));
        last = match.capturedEnd();
    }
    out += QStringView(sql).mid(last);
    return out;
}

SqlStore::Query SqlStore::run(const QString &sql, const QVariantList &params) {
    QSqlQuery query(database());
    // Statements without parameters (the schema's, the pragmas) run as they
    // are: PostgreSQL prepares only queries and changes of rows, not DDL.
    // Every statement that takes a value binds it.
    if (params.isEmpty()) {
        if (!query.exec(expand(sql))) {
            throw StoreError("SQL failed: " + query.lastError().text().toStdString());
        }
        return Query(std::move(query));
    }
    if (!query.prepare(expand(sql))) {
        throw StoreError("SQL prepare failed: " + query.lastError().text().toStdString());
    }
    for (const auto &param : params) query.addBindValue(param);
    if (!query.exec()) {
        throw StoreError("SQL failed: " + query.lastError().text().toStdString());
    }
    return Query(std::move(query));
}

int SqlStore::latestSchemaVersion() {
    return int(sql_migrations::all().size());
}

void SqlStore::migrate() {
    const int target = int(sql_migrations::all().size());
    // At version 2 with five migrations, entries 2, 3 and 4 run and record versions 3, 4 and 5. A
    // database already at or past the target is left alone.
    for (int version = schemaVersion(); version < target; ++version) {
        transaction([&] {
            for (const char *statement : sql_migrations::all()[std::size_t(version)])
                run(QString::fromUtf8(statement));
            setSchemaVersion(version + 1);
        });
    }
}

void SqlStore::transaction(const std::function<void()> &work) {
    auto db = database();
    // A nested call joins the outer transaction: its work is rolled back only if the exception
    // also leaves the outermost call.
    if (transactionDepth_ > 0) {
        ++transactionDepth_;
        try {
            work();
        } catch (...) {
            --transactionDepth_;
            throw;
        }
        --transactionDepth_;
        return;
    }
    if (const auto begin = term(QStringLiteral("begin")); !begin.isEmpty()) {
        run(begin);
    } else if (!db.transaction()) {
        throw StoreError("Could not begin a transaction");
    }
    transactionDepth_ = 1;
    try {
        work();
    } catch (...) {
        transactionDepth_ = 0;
        db.rollback();
        throw;
    }
    transactionDepth_ = 0;
    if (!db.commit()) {
        db.rollback();
        throw StoreError("Could not commit a transaction");
    }
}

}  // namespace server
