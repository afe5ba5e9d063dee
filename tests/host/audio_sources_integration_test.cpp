// The audio-source list on a real X11 server and sound server. Each test runs
// its own Xvfb and plays the window manager itself: it creates windows with a
// process id and a class and publishes them in the root window's
// _NET_CLIENT_LIST, as an EWMH window manager does for the windows it manages.
#include "host/capture/desktop_audio_capture.h"
#include "host/platform/linux/linux_capture_platform.h"
#include "host/platform/linux/x11_window_applications.h"
#include "protocol/desktop_audio_protocol.h"

#include "support/event_loop.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/method_channel.h"
#include "toolkit/real_clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

using host::WindowApplication;
using host::X11WindowApplications;
using toolkit::Value;
using toolkit::ValueMap;

namespace {

// An Xvfb of the test's own on a display number nobody uses.
class PrivateDisplay {
public:
    // Starts at a number derived from the process id so that test programs running side by side
    // seldom try the same one: process 12345 begins at 300 + 345 = 645 and tries up to 694.
    // Afterwards exactly one of name and error is set, and SetUp reads error before it uses name.
    PrivateDisplay() {
        for (int n = 300 + int(QCoreApplication::applicationPid() % 400), tries = 0; tries < 50;
             ++n, ++tries) {
            // Either file marks the number as taken, even if its server is no longer running. The
            // skip still uses up one of the 50 tries.
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) ||
                QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))) {
                continue;
            }
            server.start(
                QStringLiteral("Xvfb"),
                {QStringLiteral(":%1").arg(n), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                 QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("640x480x24")});
            // A program that cannot be launched will not launch under another number either, so
            // this gives up at once and does not go on trying.
            if (!server.waitForStarted(10000)) {
                error = QStringLiteral("Xvfb did not start (is the xvfb package installed?)");
                return;
            }
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
            QElapsedTimer waited;
            waited.start();
            // A launched process is not yet a listening one; the socket shows that clients can
            // connect. The loop also ends when the server exits, for example because another one
            // took the number first. waitForFinished() serves as a 50 ms pause that keeps the
            // process state current without an event loop.
            while (!QFile::exists(socket) && server.state() == QProcess::Running &&
                   waited.elapsed() < 10000) {
                server.waitForFinished(50);
            }
            // The socket alone is not enough: it may belong to another server that won the number
            // while this one exited.
            if (QFile::exists(socket) && server.state() == QProcess::Running) {
                name = QStringLiteral(":%1").arg(n);
                return;
            }
            // The same QProcess is started again in the next round, which works only once the
            // earlier process has ended.
            server.kill();
            server.waitForFinished(5000);
        }
        error = QStringLiteral("no private Xvfb display could be started");
    }
    ~PrivateDisplay() {
        // Asked to end first, so that Xvfb can remove its lock and socket files; a killed server
        // would leave them behind and the number would look taken to later runs.
        server.terminate();
        if (!server.waitForFinished(5000)) {
            server.kill();
            server.waitForFinished(5000);
        }
    }

    QProcess server;
    QString name;
    QString error;
};

// The test's side of the X11 connection: creates windows and manages them.
class WindowManager {
public:
    explicit WindowManager(const QString &display) {
        // xcb_connect() does not return null on failure but a connection in an error state, which
        // is why the state is queried and the destructor disconnects in either case. After the
        // early return the atoms stay unset and ok() is false.
        connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        if (xcb_connection_has_error(connection)) return;
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        clientList = atom("_NET_CLIENT_LIST");
        pidAtom = atom("_NET_WM_PID");
    }
    ~WindowManager() { xcb_disconnect(connection); }

    bool ok() const { return !xcb_connection_has_error(connection) && clientList && pidAtom; }

    // A top-level window; pid 0 leaves _NET_WM_PID out, an empty class WM_CLASS.
    xcb_window_t window(qint64 pid, const QByteArray &className) {
        // The window is created but never mapped, since the tests need its properties and not its
        // picture. The requests may still wait in the output buffer when this returns; manage()
        // makes sure the server has handled them.
        const xcb_window_t id = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, id, root, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (pid > 0) {
            // A property of format 32 is read from 32-bit items, so the 64-bit process id is
            // narrowed first.
            const auto value = static_cast<std::uint32_t>(pid);
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, pidAtom, XCB_ATOM_CARDINAL,
                                32, 1, &value);
        }
        if (!className.isEmpty()) {
            // WM_CLASS holds two strings, instance and class, each closed by a zero byte that
            // counts towards the length: "Notes" becomes "notes", zero, "Notes", zero, 12 bytes in
            // all. The second string is the one the tests expect as the class name.
            const QByteArray wmClass = className.toLower() + '\0' + className + '\0';
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS,
                                XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(wmClass.size()),
                                wmClass.constData());
        }
        return id;
    }

    // Publishes the managed windows and waits until the server has them.
    void manage(const std::vector<xcb_window_t> &windows) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, clientList, XCB_ATOM_WINDOW,
                            32, static_cast<std::uint32_t>(windows.size()), windows.data());
        // The focus itself is of no interest. A server handles one connection's requests in order,
        // so once this reply arrives the windows and properties sent before it are in place.
        // Without it, a listing over another connection could miss them. The reply belongs to the
        // caller and is freed.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

private:
    xcb_atom_t atom(const char *name) {
        // The 0 asks the server to create the atom if it is unknown, as it may be on a fresh
        // server where no window manager has run. A failed request gives no reply and yields
        // XCB_ATOM_NONE, which ok() reports.
        auto *reply = xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t clientList = XCB_ATOM_NONE;
    xcb_atom_t pidAtom = XCB_ATOM_NONE;
};

// A child process that waits until it is killed.
std::unique_ptr<QProcess> idleProcess(const QString &program, const QStringList &arguments = {}) {
    auto process = std::make_unique<QProcess>();
    process->start(program, arguments);
    EXPECT_TRUE(process->waitForStarted(10000)) << program.toStdString() << " did not start";
    return process;
}

// Waiting after the kill collects the child, so the QProcess is not destroyed while its process
// still runs.
void stop(QProcess &process) {
    process.kill();
    process.waitForFinished(5000);
}

class AudioSourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display.error.isEmpty()) << display.error.toStdString();
        manager = std::make_unique<WindowManager>(display.name);
        ASSERT_TRUE(manager->ok()) << "no X11 connection to " << display.name.toStdString();
    }
    void TearDown() override {
        for (auto &process : processes) stop(*process);
    }

    // Built with the fixture, before SetUp, so a failure is kept in its error text until SetUp can
    // report it. Being declared before the manager, it is destroyed after it, and the X11
    // connection closes while the server still runs.
    PrivateDisplay display;
    std::unique_ptr<WindowManager> manager;
    std::vector<std::unique_ptr<QProcess>> processes;
};

}  // namespace

TEST_F(AudioSourcesTest, ManagedWindowsOfOtherProcessesAreListedOnceEach) {
    processes.push_back(idleProcess(QStringLiteral("sleep"), {QStringLiteral("600")}));
    // Without arguments cat reads its standard input, a pipe that QProcess holds open, so it waits
    // until it is killed.
    processes.push_back(idleProcess(QStringLiteral("cat")));
    processes.push_back(
        idleProcess(QStringLiteral("tail"), {QStringLiteral("-f"), QStringLiteral("/dev/null")}));
    const qint64 sleeper = processes[0]->processId(), reader = processes[1]->processId(),
                 unmanaged = processes[2]->processId();
    const qint64 own = QCoreApplication::applicationPid();

    manager->window(unmanaged, "Hidden");  // exists, but no window manager manages it
    // The elements of a braced list are evaluated from left to right, so the windows are created
    // and published in the order written, and the expected results follow that order.
    manager->manage({manager->window(sleeper, "Interview Room"), manager->window(own, "Velquor"),
                     manager->window(0, "No Process"), manager->window(sleeper, "Second Window"),
                     manager->window(reader, QByteArray())});

    const std::vector<WindowApplication> listed = X11WindowApplications(display.name).list();
    // Five windows are managed and two entries remain: our own process, the window without a
    // process id and the sleeper's second window drop out.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].processId, sleeper);
    EXPECT_EQ(listed[0].processBinary, "sleep");
    // The first managed window of a process gives the name; "Second Window" must not replace it.
    EXPECT_EQ(listed[0].className, QStringLiteral("Interview Room"));
    EXPECT_EQ(listed[1].processId, reader);
    EXPECT_EQ(listed[1].processBinary, "cat");
    EXPECT_FALSE(listed[1].className.has_value()) << "a window without WM_CLASS has no name";
}

TEST_F(AudioSourcesTest, NoWindowManagerOrNoDisplayListsNothing) {
    // SetUp has interned the atom's name on this server, but nothing has set the property on the
    // root window, which is the state without a window manager.
    EXPECT_TRUE(X11WindowApplications(display.name).list().empty()) << "no _NET_CLIENT_LIST yet";
    QElapsedTimer timer;
    timer.start();
    // PrivateDisplay tries no number above 300 + 399 + 49 = 748, so this one cannot collide with a
    // display of these tests.
    EXPECT_TRUE(X11WindowApplications(QStringLiteral(":1999")).list().empty());
    EXPECT_LT(timer.elapsed(), X11WindowApplications::kDeadline.count() * 2)
        << "an absent display answers at once";
}

TEST_F(AudioSourcesTest, SourceListJoinsSoundServerApplicationsAndWindows) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        << "XDG_RUNTIME_DIR is not set: run eval \"$(bash scripts/start-services.sh)\" first";
    try {
        // Opened just as a probe: a missing sound server becomes a message that says how to start
        // it, and not a timeout further down.
        host::PulseConnection::open(QStringLiteral("Velquor test"));
    } catch (const host::PlatformError &e) {
        FAIL() << "The sound server of scripts/start-services.sh is not reachable ("
               << e.description().toStdString()
               << "); start it with eval \"$(bash scripts/start-services.sh)\"";
    }
    // A player the sound server knows, which also has a window.
    const QString binary =
        QStringLiteral("velquor-test-player-%1").arg(QCoreApplication::applicationPid());
    // Raw playback of /dev/zero is silence without end, so the stream lasts until the process is
    // killed. The binary name given to the sound server differs from the real executable, paplay,
    // and contains our process id, which keeps the entry apart from players of other runs.
    processes.push_back(
        idleProcess(QStringLiteral("paplay"),
                    {QStringLiteral("--device=velquor_meeting"), QStringLiteral("--raw"),
                     QStringLiteral("--property=application.name=Interview Room"),
                     QStringLiteral("--property=application.process.binary=") + binary,
                     QStringLiteral("/dev/zero")}));
    // This process has a window but plays nothing, so it can enter the list through its window
    // alone.
    processes.push_back(idleProcess(QStringLiteral("sleep"), {QStringLiteral("600")}));
    const qint64 player = processes[0]->processId(), sleeper = processes[1]->processId();
    manager->manage({manager->window(player, "Paplay"), manager->window(sleeper, "Notes"),
                     manager->window(QCoreApplication::applicationPid(), "Velquor")});

    host::LinuxCapturePlatform platform(QString(), display.name);
    toolkit::RealClock clock;
    host::DesktopAudioCapture capture(platform.platform(), clock);
    // The two ends stand for the two sides of the channel: the capture host answers on the first,
    // and the test calls it through the second as the application would.
    auto messengers = toolkit::BinaryMessenger::createPair();
    capture.attach(messengers.first.get());
    toolkit::MethodChannel methods(messengers.second.get(),
                                   QString::fromLatin1(protocol::desktop_audio::kMethodChannel));

    // The player reaches the server shortly after it starts.
    Value sources;
    // Returns how many sources carry the identifier, and the name of the last one found. It reads
    // sources by reference, so it sees the newest list; the count is what exposes duplicates.
    const auto entry = [&](const QString &identifier) {
        int found = 0;
        QString name;
        for (const Value &source : sources.toList()) {
            if (source["bundleIdentifier"].toString() == identifier)
                ++found, name = source["name"].toString();
        }
        return std::make_pair(found, name);
    };
    // Each poll asks for a new list and overwrites sources, so the checks below look at the list
    // in which the player first appeared.
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            sources = testsupport::await(methods.invokeMethod(QStringLiteral("listAudioSources")));
            return entry(binary).first > 0;
        },
        std::chrono::seconds(15)))
        << "the player never appeared in the list";

    // The name comes from the sound server's "Interview Room" and not from the window class
    // "Paplay"; the process id ties the two together.
    EXPECT_EQ(entry(binary), std::make_pair(1, QStringLiteral("Interview Room")))
        << "a window of a known process joins its sound-server entry";
    EXPECT_EQ(entry(QStringLiteral("paplay")).first, 0)
        << "not listed a second time under its executable";
    // With no sound-server entry to join, the window supplies the name and the executable supplies
    // the identifier.
    EXPECT_EQ(entry(QStringLiteral("sleep")), std::make_pair(1, QStringLiteral("Notes")));
    for (const Value &source : sources.toList()) {
        EXPECT_NE(source["name"].toString(), "Velquor") << "our own process is never offered";
    }
}
