// Plain http to this machine: a request with a secret goes only to a
// listener of this user. Against the kernel's own socket tables, with a real
// listener of another account (a child process that became `nobody`).

#include "src/platform/proc_net_listener_ownership.h"
#include "src/platform/sock_diag_listener_ownership.h"
#include "src/services/app_error.h"
#include "src/services/backend_client.h"
#include "src/services/loopback_listener_guard.h"
#include "src/services/web_socket_connection.h"

#include "support/event_loop.h"
#include "support/loopback_backend.h"
#include "support/other_user_listener.h"
#include "support/virtual_clock.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using Owner = ListenerOwnership::Owner;
using testsupport::OtherUserListener;
using toolkit::ValueMap;
using namespace std::chrono_literals;

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body.
// Checks placed above it have already run when the skip happens.
#define SKIP_WITHOUT_OTHER_USER()                                                             \
    if (!OtherUserListener::available())                                                      \
    GTEST_SKIP() << "making a listener of another account needs root; this test runs as uid " \
                 << ::geteuid()

// Waits for the request and hands back the AppError it ended with, so callers can inspect kind and
// message. Other exceptions pass through.
template <typename T>
AppError failureOf(testsupport::Running<T> &running) {
    try {
        running.get();
    } catch (const AppError &error) {
        return error;
    }
    // A fatal assertion cannot be used in a function that returns a value. The failure is recorded
    // instead, and the State error returned next also fails the callers' check for Service.
    ADD_FAILURE() << "the request was sent";
    return AppError(AppError::Kind::State, QString());
}

// --- Reading the kernel's tables ---

// Tables in the kernel's format, with the listeners a case needs.
class ProcNetTables {
public:
    // Heads both files even when a case adds no rows, so "nothing listens" is an empty table and
    // not an absent one.
    static constexpr const char *kHead =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode\n";

    // Appends one row in the kernel's column order. Only the local address, the state and the uid
    // vary; the uid is the eighth column, after the retransmit counter. The address and state are
    // hexadecimal text, while the uid is decimal.
    void add(const char *table, const char *local, const char *state, unsigned uid) {
        QByteArray &lines = tables_[QString::fromLatin1(table)];
        lines += QByteArray("   0: ") + local + " 00000000:0000 " + state +
                 " 00000000:00000000 00:00000000 00000000 " + QByteArray::number(uid) +
                 "        0 4242 1 0000000000000000 100 0 0 10 0\n";
    }
    // Takes the line as it is, including its newline, so that a case can supply a row add() could
    // not produce.
    void addRaw(const char *table, const QByteArray &line) {
        tables_[QString::fromLatin1(table)] += line;
    }
    // Leaves the file out altogether, which a reader can tell from a file that holds just the
    // heading.
    void omit(const char *table) { omitted_ << QString::fromLatin1(table); }

    // Writes the tables and returns their directory. Each QFile closes at the end of its loop
    // pass, so the rows are on disk before a reader opens them.
    QString write() {
        for (const QString &name : {QStringLiteral("tcp"), QStringLiteral("tcp6")}) {
            if (omitted_.contains(name)) continue;
            QFile file(dir_.filePath(name));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(kHead + tables_.value(name));
        }
        return dir_.path();
    }

private:
    // The directory is deleted with this object, which must therefore live until the ownership
    // query is done.
    QTemporaryDir dir_;
    QMap<QString, QByteArray> tables_;
    QStringList omitted_;
};

// Invented accounts: the reader is told to judge for kMe, so the results do not depend on who runs
// the test.
constexpr unsigned kMe = 1000;
constexpr unsigned kOther = 1001;

// 127.0.0.1:8787, 0.0.0.0:8787, ::1:8787, :::8787 and ::ffff:127.0.0.1:8787
// as this machine's kernel prints them.
constexpr const char *kV4Loopback = "0100007F:2253";
constexpr const char *kV4Any = "00000000:2253";
// IPv6 addresses are four such words, each swapped on its own. The final 1 of ::1 therefore
// appears as 01000000 in the last word.
constexpr const char *kV6Loopback = "00000000000000000000000001000000:2253";
constexpr const char *kV6Any = "00000000000000000000000000000000:2253";
// The third word holds the bytes 00 00 FF FF and so prints as FFFF0000; the fourth is the IPv4
// address as above.
constexpr const char *kV6Mapped = "0000000000000000FFFF00000100007F:2253";
// TCP state 10, listening; the next constant is state 1, an established connection.
constexpr const char *kListen = "0A";
constexpr const char *kEstablished = "01";

struct TableCase {
    const char *name;
    std::function<void(ProcNetTables &)> fill;
    QHostAddress target;
    Owner expected;
};

// A listener counts when it could accept a connection to the target, be it bound to the exact
// address or to a wildcard. Another user's candidate outweighs one's own, and a table that cannot
// be judged gives unknown instead of none.
TEST(ProcNetListenerOwnershipTest, ListenersThatCouldTakeTheConnection) {
    const QHostAddress v4(QHostAddress::LocalHost);
    const QHostAddress v6(QHostAddress::LocalHostIPv6);
    const QList<TableCase> cases = {
        {"nothing listens", [](ProcNetTables &) {}, v4, Owner::none},
        {"own exact listener", [](ProcNetTables &t) { t.add("tcp", kV4Loopback, kListen, kMe); },
         v4, Owner::currentUser},
        {"other's exact listener",
         [](ProcNetTables &t) { t.add("tcp", kV4Loopback, kListen, kOther); }, v4,
         Owner::otherUser},
        {"other's IPv4 wildcard", [](ProcNetTables &t) { t.add("tcp", kV4Any, kListen, kOther); },
         v4, Owner::otherUser},
        {"other's IPv6 wildcard takes IPv4 too",
         [](ProcNetTables &t) { t.add("tcp6", kV6Any, kListen, kOther); }, v4, Owner::otherUser},
        {"other's mapped IPv4 listener",
         [](ProcNetTables &t) { t.add("tcp6", kV6Mapped, kListen, kOther); }, v4, Owner::otherUser},
        {"own listener beside another's wildcard",
         [](ProcNetTables &t) {
             // The exact match belongs to the current user, but the answer is still otherUser,
             // because the wildcard listener could take the connection too.
             t.add("tcp", kV4Loopback, kListen, kMe);
             t.add("tcp6", kV6Any, kListen, kOther);
         },
         v4, Owner::otherUser},
        {"own IPv6 listener", [](ProcNetTables &t) { t.add("tcp6", kV6Loopback, kListen, kMe); },
         v6, Owner::currentUser},
        {"IPv4 wildcard never takes IPv6",
         [](ProcNetTables &t) { t.add("tcp", kV4Any, kListen, kOther); }, v6, Owner::none},
        {"other's IPv6 listener is not asked about IPv4",
         [](ProcNetTables &t) { t.add("tcp6", kV6Loopback, kListen, kOther); }, v4, Owner::none},
        {"other port", [](ProcNetTables &t) { t.add("tcp", "0100007F:2254", kListen, kOther); }, v4,
         Owner::none},
        {"connections are no listeners",
         [](ProcNetTables &t) { t.add("tcp", kV4Loopback, kEstablished, kOther); }, v4,
         Owner::none},
        {"no IPv6 in the kernel",
         [](ProcNetTables &t) {
             // A kernel without IPv6 has no tcp6 file, so its absence is normal and the IPv4 table
             // decides alone. A missing tcp file, in the next case, leaves the question open.
             t.add("tcp", kV4Loopback, kListen, kMe);
             t.omit("tcp6");
         },
         v4, Owner::currentUser},
        {"no IPv4 table", [](ProcNetTables &t) { t.omit("tcp"); }, v4, Owner::unknown},
        {"a listener line that cannot be read",
         [](ProcNetTables &t) {
             // State 0A marks a listener, but G is no hex digit and "me" is no uid. Skipping the
             // row would report none and hide a possible listener.
             t.addRaw("tcp", "   0: 0100007G:2253 00000000:0000 0A 0:0 0:0 0 me 0 1\n");
         },
         v4, Owner::unknown},
    };
    for (const TableCase &c : cases) {
        ProcNetTables tables;
        c.fill(tables);
        // The reader gets a directory made for this case alone, so no rows carry over from the one
        // before.
        ProcNetListenerOwnership ownership(tables.write(), kMe);
        EXPECT_EQ(ownership.ownerOf(c.target, 8787), c.expected) << c.name;
    }
}

// Both ways of asking the kernel, against real listeners.
TEST(KernelListenerOwnershipTest, TheKernelNamesTheOwnerOfARealListener) {
    // Without this check a kernel lacking socket diagnostics would show up below as wrong owners
    // rather than as the actual cause.
    ASSERT_TRUE(SockDiagListenerOwnership::listening(AF_INET))
        << "this kernel has no socket diagnostics; the /proc tables answer instead";
    ProcNetListenerOwnership tables;
    SockDiagListenerOwnership diagnostics;
    QTcpServer own;
    // No port is given, so the system picks a free one, and the queries below ask for it by
    // serverPort().
    ASSERT_TRUE(own.listen(QHostAddress::LocalHost));
    QTcpServer ownV6;
    // Remembered instead of asserted, since a machine may have no IPv6 loopback; its checks are
    // then left out.
    const bool v6 = ownV6.listen(QHostAddress::LocalHostIPv6);
    // The casts give the list one element type, so both readers go through the same expectations.
    for (ListenerOwnership *ownership : {static_cast<ListenerOwnership *>(&tables),
                                         static_cast<ListenerOwnership *>(&diagnostics)}) {
        EXPECT_EQ(ownership->ownerOf(QHostAddress::LocalHost, own.serverPort()),
                  Owner::currentUser);
        if (v6) {
            EXPECT_EQ(ownership->ownerOf(QHostAddress::LocalHostIPv6, ownV6.serverPort()),
                      Owner::currentUser);
        }
    }
    // Read before close(), because serverPort() returns 0 once the server no longer listens.
    const quint16 freed = own.serverPort();
    own.close();
    // The same readers named an owner for this port a moment ago, so they must look again on each
    // call and not keep an earlier answer.
    EXPECT_EQ(tables.ownerOf(QHostAddress::LocalHost, freed), Owner::none);
    EXPECT_EQ(diagnostics.ownerOf(QHostAddress::LocalHost, freed), Owner::none);

    // Placed here so that the checks on the user's own listeners run without root as well.
    SKIP_WITHOUT_OTHER_USER();
    OtherUserListener other;
    ASSERT_TRUE(other.listenTcp());
    EXPECT_EQ(tables.ownerOf(QHostAddress::LocalHost, other.port()), Owner::otherUser);
    EXPECT_EQ(diagnostics.ownerOf(QHostAddress::LocalHost, other.port()), Owner::otherUser);
    // Judged for that account, the same socket is the current user's.
    EXPECT_EQ(ProcNetListenerOwnership(QStringLiteral("/proc/net"), other.uid())
                  .ownerOf(QHostAddress::LocalHost, other.port()),
              Owner::currentUser);
    EXPECT_EQ(SockDiagListenerOwnership(other.uid()).ownerOf(QHostAddress::LocalHost, other.port()),
              Owner::currentUser);
}

// --- The guard's decisions ---

class ScriptedOwnership : public ListenerOwnership {
public:
    // The scripted verdict, the same for every address. The guard can thus be tested apart from
    // the kernel, and the list below shows what it asked and in which order.
    Owner answer = Owner::currentUser;
    QList<QPair<QHostAddress, quint16>> asked;
    Owner ownerOf(const QHostAddress &address, quint16 port) override {
        asked.append({address, port});
        return answer;
    }
};

TEST(LoopbackListenerGuardTest, AsksAboutPlainLoopbackAddressesOnly) {
    struct Case {
        const char *url;
        QList<QHostAddress> asked;
        // Zero where no question is expected; the loop over the questions then has nothing to
        // compare it with.
        quint16 port;
    };
    const QHostAddress v4(QHostAddress::LocalHost);
    const QHostAddress v6(QHostAddress::LocalHostIPv6);
    const QList<Case> cases = {
        {"http://127.0.0.1:8787/api/auth/refresh", {v4}, 8787},
        {"ws://127.0.0.1:8787/api/live/sess_abcdef", {v4}, 8787},
        {"http://LocalHost/api", {v4, v6}, 80},
        {"http://[::1]:9000/api", {v6}, 9000},
        {"http://127.10.0.3:8787/api", {QHostAddress(QStringLiteral("127.10.0.3"))}, 8787},
        {"https://127.0.0.1:8787/api", {}, 0},
        {"wss://localhost/api/live/x", {}, 0},
        {"https://velquor.example/api", {}, 0},
    };
    for (const Case &c : cases) {
        ScriptedOwnership ownership;
        // With this answer a single lookup is enough to refuse, so an address that should not be
        // asked about would make check() throw.
        ownership.answer = Owner::otherUser;
        const LoopbackListenerGuard guard(ownership);
        const QUrl url(QString::fromLatin1(c.url));
        if (c.asked.isEmpty()) {
            EXPECT_NO_THROW(guard.check(url)) << c.url;
        } else {
            EXPECT_THROW(guard.check(url), AppError) << c.url;
        }
        // A refusal stops at the first address another user holds.
        QList<QHostAddress> asked;
        for (const auto &[address, port] : ownership.asked) {
            asked << address;
            EXPECT_EQ(port, c.port) << c.url;
        }
        EXPECT_EQ(asked, c.asked.mid(0, 1)) << c.url;
    }
}

// An empty refusal means that the guard accepts. None is accepted because nobody is there to
// receive the request, whereas unknown is refused like another user's listener, with a message of
// its own.
TEST(LoopbackListenerGuardTest, OnlyTheUsersOwnListenerOrNoneIsAccepted) {
    const QUrl url(QStringLiteral("http://localhost:8787/api/auth/refresh"));
    const QList<QPair<Owner, std::optional<QString>>> cases = {
        {Owner::currentUser, std::nullopt},
        {Owner::none, std::nullopt},
        {Owner::otherUser,
         QStringLiteral("Another user of this computer is listening at localhost:8787, where the "
                        "Velquor service was expected. Nothing was sent to it; start the Velquor "
                        "service under your own account.")},
        {Owner::unknown, QStringLiteral("Velquor could not check which program is listening at "
                                        "localhost:8787, so nothing was sent to it.")},
    };
    for (const auto &[answer, refusal] : cases) {
        ScriptedOwnership ownership;
        ownership.answer = answer;
        try {
            LoopbackListenerGuard(ownership).check(url);
            // Reached only when check() did not throw, so a case that expects a refusal fails
            // here.
            EXPECT_FALSE(refusal) << "sent although refused: " << int(answer);
            EXPECT_EQ(ownership.asked.size(), 2);  // both addresses localhost may be
        } catch (const AppError &error) {
            // Must be fatal: the message comparison below dereferences the optional.
            ASSERT_TRUE(refusal) << "refused: " << error.message().toStdString();
            EXPECT_EQ(error.kind(), AppError::Kind::Service);
            EXPECT_EQ(error.message(), *refusal);
        }
    }
}

// --- Requests of the application to real listeners ---

TEST(LoopbackListenerRequestTest, TokensGoToTheUsersOwnServer) {
    // The backend listens inside this test process and so belongs to the same user, which makes it
    // the accepted counterpart of the next test.
    testsupport::LoopbackBackend backend;
    ASSERT_TRUE(backend.start());
    backend.setDefault("POST", QStringLiteral("/api/auth/refresh"),
                       testsupport::ScriptedReply::json(200, ValueMap{{"ok", true}}));
    testsupport::VirtualClock clock;
    const BackendClient client(backend.apiBase(), &clock);
    testsupport::Running<HttpResponse> refresh(client._postOnce(
        QStringLiteral("/auth/refresh"), ValueMap{{"refreshToken", "rt-secret"}}, QString()));
    EXPECT_EQ(refresh.get().statusCode, 200);
    // Exactly one request arrived, so the ownership lookup itself sent nothing to the server that
    // it would count as a refresh.
    EXPECT_EQ(backend.requestCount(QStringLiteral("/api/auth/refresh")), 1);
}

TEST(LoopbackListenerRequestTest, NothingReachesAnotherUsersListener) {
    SKIP_WITHOUT_OTHER_USER();
    OtherUserListener impostor;
    ASSERT_TRUE(impostor.listenTcp());
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(impostor.port());
    testsupport::VirtualClock clock;
    const BackendClient client(origin + QStringLiteral("/api"), &clock);

    // A refresh token in the body, an access token in the header, a resume
    // upload and a live WebSocket: each is refused before it connects.
    testsupport::Running<HttpResponse> refresh(client._postOnce(
        QStringLiteral("/auth/refresh"), ValueMap{{"refreshToken", "rt-secret"}}, QString()));
    // Waiting for each failure before starting the next request keeps the four refusals apart.
    const AppError refused = failureOf(refresh);
    EXPECT_EQ(refused.kind(), AppError::Kind::Service);
    EXPECT_TRUE(refused.message().startsWith(
        QStringLiteral("Another user of this computer is listening at 127.0.0.1:%1")
            .arg(impostor.port())))
        << refused.message().toStdString();

    testsupport::Running<HttpResponse> wallet(
        client._get(QStringLiteral("/billing/wallet"), {}, QStringLiteral("access-secret")));
    EXPECT_EQ(failureOf(wallet).kind(), AppError::Kind::Service);

    PickedFile resume{QStringLiteral("resume.txt"), 4, std::nullopt, QByteArray("text")};
    testsupport::Running<ValueMap> upload(
        client.uploadResume(QStringLiteral("access-secret"), resume, {}, QStringLiteral("Dana")));
    EXPECT_EQ(failureOf(upload).kind(), AppError::Kind::Service);

    // Opened directly and not through the client, which shows that the WebSocket path makes the
    // ownership check as well.
    testsupport::Running<std::unique_ptr<WebSocketConnection>> live(WebSocketConnection::open(
        QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live/sess_abcdef").arg(impostor.port())),
        {{"authorization", "Bearer access-secret"}}, &clock, {}));
    EXPECT_EQ(failureOf(live).kind(), AppError::Kind::Service);

    // The listener answers on a connection of its own, so this one finds it
    // as it is: had anything been sent, it would have been counted first.
    QTcpSocket witness;
    witness.connectToHost(QHostAddress::LocalHost, impostor.port());
    ASSERT_TRUE(witness.waitForConnected(5000));
    // The kernel can complete a connection before the listener's process accepts it, so the count
    // may lag behind waitForConnected().
    EXPECT_TRUE(testsupport::pumpUntil([&] { return impostor.connections() >= 1; }));
    // The one connection is the witness, so none of the four requests even opened a socket. The
    // witness sends nothing, which makes zero the exact byte count.
    EXPECT_EQ(impostor.connections(), 1);
    EXPECT_EQ(impostor.bytesReceived(), 0);
}

}  // namespace
