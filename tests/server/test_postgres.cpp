/*
 * Creates and drops a throwaway PostgreSQL database in a cluster whose address comes from the
 * environment. create() keeps that address and a random name, which url() joins for the store
 * under test and the destructor uses for the drop. Both statements go through admin(), on a
 * short-lived connection to the cluster's postgres database.
 */
#include "test_postgres.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrlQuery>
#include <QUuid>

#include <gtest/gtest.h>

namespace servertest {

template <typename Work>
void TestPostgresDatabase::admin(Work work) {
    const auto connection = QStringLiteral("test-postgres-admin");
    {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(QUrlQuery(clusterUrl_).queryItemValue(QStringLiteral("host")));
        db.setUserName(clusterUrl_.userName());
        db.setDatabaseName(QStringLiteral("postgres"));
        if (!db.open()) {
            ADD_FAILURE() << "PostgreSQL: " << db.lastError().text().toStdString();
        } else {
            QSqlQuery query(db);
            if (!work(query)) ADD_FAILURE() << query.lastError().text().toStdString();
        }
    }
    // Qt wants db and the query gone before the connection is removed, hence the inner scope.
    QSqlDatabase::removeDatabase(connection);
}

bool TestPostgresDatabase::required() {
    return !qEnvironmentVariableIsEmpty("CI");
}

bool TestPostgresDatabase::create() {
    const auto cluster = qEnvironmentVariable("VELQUOR_TEST_POSTGRES");
    if (cluster.isEmpty()) return false;
    clusterUrl_ = QUrl(cluster);
    name_ = QStringLiteral("velquor_test_") + QUuid::createUuid().toString(QUuid::Id128).left(16);
    // A name made here of hex digits: no outside text reaches this statement,
    // which cannot take parameters.
    admin([&](QSqlQuery &query) {
        return query.exec(QStringLiteral("CREATE DATABASE %1").arg(name_));
    });
    return true;
}

TestPostgresDatabase::~TestPostgresDatabase() {
    // Empty when create() found no cluster.
    if (name_.isEmpty()) return;
    admin([&](QSqlQuery &query) {
        // FORCE ends sessions still connected, which would otherwise make the drop fail.
        return query.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name_));
    });
}

QUrl TestPostgresDatabase::url() const {
    QUrl url = clusterUrl_;
    url.setPath(QLatin1Char('/') + name_);
    return url;
}

}  // namespace servertest
