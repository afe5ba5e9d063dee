#pragma once

#include "sql_store.h"

namespace server {

// SQLite storage in one file, in WAL mode with foreign keys enforced; the
// schema version is the database's user_version.
class SqliteStore : public SqlStore {
public:
    // Opens (creating when needed) the database file and migrates it; throws
    // StoreError when that fails.
    explicit SqliteStore(const QString &path);

    int schemaVersion() override;

protected:
    void setSchemaVersion(int version) override;
    QString term(const QString &name) const override;
};

}  // namespace server
