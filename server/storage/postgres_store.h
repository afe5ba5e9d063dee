#pragma once

#include "sql_store.h"

#include <QUrl>

namespace server {

// PostgreSQL storage shared by any number of server processes. Rows read in a
// transaction are locked until it ends (SELECT ... FOR UPDATE), so that two
// instances settling the same session or rotating the same refresh token
// take turns instead of both acting on what they read. The schema version is
// a one-row table; migrations run under an advisory lock, so instances
// starting together migrate once.
class PostgresStore : public SqlStore {
public:
    // url: postgresql://user[:password]@host[:port]/database, where the host
    // may be a Unix socket folder given as ?host=/path. Throws StoreError when
    // the database cannot be reached or migrated.
    explicit PostgresStore(const QUrl &url);

    static bool isPostgresUrl(const QString &text);

    int schemaVersion() override;

protected:
    void setSchemaVersion(int version) override;
    QString term(const QString &name) const override;
};

}  // namespace server
