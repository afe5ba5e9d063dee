/*
 * Checks that a broadcast stream fixes the audience of an event when it is added and delivers it
 * from the event loop. The listeners write into local containers, which are compared once
 * drainEvents() has run the queued deliveries.
 */
#include "toolkit/broadcast_stream.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

using testsupport::drainEvents;
using toolkit::BroadcastStream;

TEST(BroadcastStream, DeliversLaterInOrderToListenersPresentAtAdd) {
    BroadcastStream<QString> stream;
    QStringList first, second;
    auto a = stream.listen([&](const QString &s) { first << s; });
    stream.add("one");
    auto b = stream.listen([&](const QString &s) { second << s; });
    stream.add("two");
    EXPECT_TRUE(first.isEmpty()) << "delivery is asynchronous";
    drainEvents();
    EXPECT_EQ(first, (QStringList{"one", "two"}));
    EXPECT_EQ(second, (QStringList{"two"})) << "a later listener misses earlier events";
}

TEST(BroadcastStream, DropsEventsWithoutListenersAndAfterCancelOrClose) {
    BroadcastStream<int> stream;
    stream.add(1);
    std::vector<int> seen;
    // The 1 found no listener when it was added, so nothing was queued for this one to receive.
    auto sub = stream.listen([&](int v) { seen.push_back(v); });
    drainEvents();
    EXPECT_TRUE(seen.empty());
    stream.add(2);
    sub.cancel();
    drainEvents();
    EXPECT_TRUE(seen.empty()) << "cancel drops pending deliveries";

    auto again = stream.listen([&](int v) { seen.push_back(v); });
    stream.add(3);
    stream.close();
    // The 3 is still queued when close() runs and its delivery stops at the closed flag; the 4 is
    // refused by add() itself.
    stream.add(4);
    drainEvents();
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(stream.isClosed());
}
