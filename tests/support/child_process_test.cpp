/*
 * Runs small system programs (sh, true, head, sleep) through ChildProcess to check its results,
 * its waiting and its killing. The cases cover both ways waitForFinished passes the time: reading
 * a captured pipe, and sleeping in steps when there is none. The last test hands a plain int
 * between threads around each start, which gives ThreadSanitizer something to judge.
 */
#include "support/child_process.h"

#include "host/capture/serial_executor.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

TEST(ChildProcessTest, ReportsExitCodeOutputAndAProgramThatIsMissing) {
    struct Case {
        const char *name;
        QString program;
        QStringList arguments;
        bool starts;
        // Exit code and output are compared only for programs that start.
        std::optional<int> exitCode;
        QByteArray output;
    };
    const Case cases[] = {
        {"both output streams and the exit code",
         QStringLiteral("sh"),
         {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2; exit 3")},
         true,
         3,
         "out\nerr\n"},
        {"a clean end", QStringLiteral("true"), {}, true, 0, ""},
        {"a missing program",
         QStringLiteral("velquor-no-such-program"),
         {},
         false,
         std::nullopt,
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess child(c.program, c.arguments, ChildProcess::Output::Capture);
        EXPECT_EQ(child.startError().isEmpty(), c.starts) << child.startError().toStdString();
        if (!c.starts) {
            EXPECT_TRUE(child.startError().contains(c.program));
            continue;
        }
        ASSERT_TRUE(child.waitForFinished(10s));
        EXPECT_EQ(child.exitCode(), c.exitCode);
        // Both streams share one pipe and the shell writes them one after the other, so "out"
        // comes before "err".
        EXPECT_EQ(child.output(), c.output);
    }
}

// More output than a pipe holds: a wait that did not take it meanwhile would
// hold the program up until the deadline.
TEST(ChildProcessTest, TakesOutputWhileItWaits) {
    ChildProcess child(
        QStringLiteral("head"),
        {QStringLiteral("-c"), QStringLiteral("300000"), QStringLiteral("/dev/zero")},
        ChildProcess::Output::Capture);
    // Each read takes at most 4096 bytes, so 300000 bytes need at least 74 reads, some of them
    // possibly after the program has ended.
    ASSERT_TRUE(child.waitForFinished(10s));
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(child.output().size(), 300000);
}

TEST(ChildProcessTest, AWaitEndsAtItsDeadlineAndAKilledProgramHasNoExitCode) {
    // Output is discarded by default, so there is no pipe and the 50 ms wait below passes in
    // sleeps of about 10 ms.
    ChildProcess child(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(child.startError().isEmpty());
    EXPECT_FALSE(child.waitForFinished(50ms));
    EXPECT_TRUE(child.running());
    child.kill();
    ASSERT_TRUE(child.waitForFinished(10s));
    EXPECT_FALSE(child.running());
    // SIGKILL ended it, so there was no exit status to store.
    EXPECT_EQ(child.exitCode(), std::nullopt);
}

// Under ThreadSanitizer (scripts/test-tsan.sh): a start that ran the child in
// the starting thread's sanitizer state, as QProcess's does, had this
// hand-over reported as a race.
TEST(ChildProcessTest, LeavesTheStartingThreadsHandOversInOrder) {
    host::SerialExecutor queue(QStringLiteral("test.child-process"));
    int value = 0;
    for (int round = 1; round <= 3; ++round) {
        value = round * 10;
        ChildProcess child(QStringLiteral("true"), {});
        ASSERT_TRUE(child.waitForFinished(10s));
        // The value is written here before the start, changed in the queue and read here again:
        // round 2 sets 20 and expects 21.
        queue.sync([&] { value += 1; });
        EXPECT_EQ(value, round * 10 + 1);
    }
}

}  // namespace
