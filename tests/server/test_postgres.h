#pragma once

#include <QString>
#include <QUrl>

namespace servertest {

// A database of its own in the test cluster that scripts/start-services.sh
// starts (VELQUOR_TEST_POSTGRES), dropped when this goes.
class TestPostgresDatabase {
public:
    TestPostgresDatabase() = default;
    ~TestPostgresDatabase();
    TestPostgresDatabase(const TestPostgresDatabase &) = delete;
    TestPostgresDatabase &operator=(const TestPostgresDatabase &) = delete;

    // False when no cluster is configured; a failure to create it is a test failure.
    bool create();
    // postgresql://… of this database.
    QUrl url() const;

    // Whether the PostgreSQL cases must run (CI) rather than be skipped.
    static bool required();

private:
    template <typename Work>
    void admin(Work work);

    QUrl clusterUrl_;
    QString name_;
};

}  // namespace servertest
