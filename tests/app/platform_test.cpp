/*
 * Exercises the real platform services rather than fakes: the system keyring against a running
 * clock, files in a temporary folder, and the version built into the program. The keyring test
 * accepts both a working and a missing keyring, and lets the outcome of the first write decide
 * what the read must give.
 */
#include "accounts_test_support.h"

#include "src/platform/file_system.h"
#include "src/platform/package_info.h"
#include "src/platform/secure_storage.h"

#include "toolkit/real_clock.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace accounts_test;

// On a desktop the Secret Service answers; on a headless machine there is no
// keyring at all. Either way every operation ends, cleanly, within its limit.
TEST(KeychainSecureStorageTest, AnswersOrFailsCleanlyWithinItsTimeLimit) {
    toolkit::RealClock clock;
    KeychainSecureStorage storage(clock, QStringLiteral("app.velquor.test"),
                                  std::chrono::seconds(3));
    const QString key = QStringLiteral("velquor.test.key.v1");

    QElapsedTimer elapsed;
    elapsed.start();
    Running<void> write(storage.write(key, QStringLiteral("value")));
    // The ten-second wait only stops a hang; the storage itself is given 3 seconds, and the check
    // below allows the write 8000 ms.
    ASSERT_TRUE(write.waitDone(std::chrono::seconds(10)));
    bool writable = true;
    try {
        write.get();
    } catch (const SecureStorageError &) {
        writable = false;
    }
    EXPECT_LT(elapsed.elapsed(), 8000);

    Running<std::optional<QString>> read(storage.read(key));
    ASSERT_TRUE(read.waitDone(std::chrono::seconds(10)));
    Running<void> remove(storage.remove(key));
    ASSERT_TRUE(remove.waitDone(std::chrono::seconds(10)));
    if (writable) {
        EXPECT_EQ(read.get(), QStringLiteral("value"));
        // Rethrows if the removal failed; without a keyring only its ending is checked.
        remove.get();
    } else {
        EXPECT_THROW(read.get(), SecureStorageError);
    }
}

TEST(LocalFileSystemTest, PrivateFilesAreOwnerOnlyAndRenameReplaces) {
    QTemporaryDir folder;
    LocalFileSystem files;
    const QString target = folder.filePath("nested/deeper/target.json");
    files.createFolder(folder.filePath("nested/deeper"));
    files.writePrivate(target + ".tmp", "first");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(target + ".tmp").constData(), &info), 0);
    // The mask keeps setuid, setgid and sticky along with the permission bits, so nothing may be
    // set beyond owner read and write.
    EXPECT_EQ(info.st_mode & 07777, mode_t(0600));
    files.rename(target + ".tmp", target);
    files.writePrivate(target + ".tmp", "second");
    // The target already exists here, so this rename has to replace it.
    files.rename(target + ".tmp", target);
    EXPECT_EQ(files.readAll(target), QByteArray("second"));
    EXPECT_EQ(files.length(target), 6);
    EXPECT_FALSE(files.exists(target + ".tmp"));
    files.remove(target);
    EXPECT_FALSE(files.exists(target));
    EXPECT_THROW(files.readAll(target), FileSystemError);
    EXPECT_THROW(files.remove(target), FileSystemError);
}

TEST(BuildPackageInfoTest, ReportsTheVersionOfThisBuild) {
    BuildPackageInfo info;
    EXPECT_EQ(Running<QString>(info.version()).get(), QStringLiteral("1.1.9"));
}

}  // namespace
