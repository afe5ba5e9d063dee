// The host's windows on a real X server with a real window manager (openbox)
// and tray (trayer): the overlay, click-through, the tray menu, the shortcut
// pressed through XTest, single instance and the file channel. The X server
// is observed over a connection of the test's own, as another program sees it.
#include "../fake_capture_platform.h"
#include "private_desktop.h"

#include "host/capture/desktop_audio_capture.h"
#include "host/platform/linux/local_socket_instance_channel.h"
#include "host/platform/linux/x11_global_shortcut.h"
#include "host/platform/linux/x11_window_system.h"
#include "host/windows/app_delegate.h"
#include "host/windows/desktop_window_side.h"
#include "host/windows/main_window.h"
#include "host/windows/overlay_window_commands.h"

#include "support/event_loop.h"
#include "support/other_user_listener.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"
#include "toolkit/missing_plugin_exception.h"
#include "toolkit/platform_exception.h"
#include "toolkit/real_clock.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWindow>

#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace hosttest;
using host::MainWindow;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

namespace {

// Longest wait for a change that the X server, the window manager or another process makes in its
// own time. It limits how long a failing case takes.
constexpr auto kWait = std::chrono::seconds(15);

// The X server as another client sees it.
class XObserver {
public:
    // A null display name means the one in DISPLAY. Requests on this connection are not ordered
    // with those Qt sends on its own, so a query may be answered before the server has handled a
    // show or hide made just before it. That is why the tests repeat such queries until the
    // expected answer comes.
    XObserver() : connection_(xcb_connect(nullptr, nullptr)) {}
    ~XObserver() { xcb_disconnect(connection_); }

    // winId() creates the native window if the widget has none yet, so asking about a widget that
    // was never shown still gives a valid id.
    static xcb_window_t id(QWidget *window) { return static_cast<xcb_window_t>(window->winId()); }

    bool mapped(QWidget *window) {
        auto *reply = xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, id(window)), nullptr);
        // Viewable means that the window and all its ancestors are mapped, so a window inside an
        // unmapped frame counts as not mapped. A failed query also reads as not mapped.
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }
    QStringList states(QWidget *window) {
        QStringList names;
        auto *reply = property(id(window), "_NET_WM_STATE", XCB_ATOM_ATOM);
        if (!reply) return names;
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        // The property is a list of 32-bit atoms and its length is given in bytes, so a reply of
        // 12 bytes holds three states. An absent property has length zero and gives an empty list.
        for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i) names << name(atoms[i]);
        std::free(reply);
        return names;
    }
    std::optional<std::uint32_t> desktop(QWidget *window) {
        auto *reply = property(id(window), "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL);
        std::optional<std::uint32_t> value;
        // Only a single 32-bit value counts. A window without the property yields a reply of
        // length zero, which must stay apart from desktop 0, so it gives no value.
        if (reply && xcb_get_property_value_length(reply) == 4) {
            value = *static_cast<const std::uint32_t *>(xcb_get_property_value(reply));
        }
        std::free(reply);
        return value;
    }
    // Rectangles of the window's input region; none means clicks fall through.
    int inputRectangles(QWidget *window) {
        auto *reply = xcb_shape_get_rectangles_reply(
            connection_, xcb_shape_get_rectangles(connection_, id(window), XCB_SHAPE_SK_INPUT),
            nullptr);
        // A failed query gives -1, which is neither 0 (clicks fall through) nor above 0
        // (interactive), so a test waiting for either state keeps waiting instead of passing by
        // accident.
        const int count = reply ? int(reply->rectangles_len) : -1;
        std::free(reply);
        return count;
    }

    // True while the window manager holds the window in a frame of its own;
    // it hands the window back to the root window when it lets it go.
    bool framed(QWidget *window) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        auto *tree =
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, id(window)), nullptr);
        const bool inFrame = tree && tree->parent != root;
        std::free(tree);
        return inFrame;
    }

    // Where the window manager's frame around the window is.
    QPoint framePosition(QWidget *window) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        xcb_window_t frame = id(window);
        // Climbs from the window to the ancestor that is a direct child of the root. With window,
        // container, frame and root nested in that order, it stops at the frame. A failed query
        // counts as having reached the root, and eight steps bound the climb.
        for (int depth = 0; depth < 8; ++depth) {
            auto *tree =
                xcb_query_tree_reply(connection_, xcb_query_tree(connection_, frame), nullptr);
            const xcb_window_t parent = tree ? tree->parent : root;
            std::free(tree);
            if (parent == root || parent == XCB_NONE) break;
            frame = parent;
        }
        // X gives a window's position relative to its parent. For the outermost frame the parent
        // is the root, so these are screen coordinates; the inner window's own position would be
        // an offset inside the frame.
        auto *geometry =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, frame), nullptr);
        const QPoint position = geometry ? QPoint(geometry->x, geometry->y) : QPoint();
        std::free(geometry);
        return position;
    }

private:
    // Reads from the start of the property without deleting it. The limit of 64 counts 32-bit
    // units, so up to 256 bytes arrive. The caller owns the reply and must release it with free(),
    // which also accepts the null of a failed request.
    xcb_get_property_reply_t *property(xcb_window_t window, const char *name, xcb_atom_t type) {
        return xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, atom(name), type, 0, 64),
            nullptr);
    }
    xcb_atom_t atom(const char *name) { return internAtom(connection_, name); }
    QString name(xcb_atom_t atom) {
        auto *reply =
            xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr);
        // The name in the reply is not null-terminated, so its length has to be passed along.
        const QString text = reply ? QString::fromLatin1(xcb_get_atom_name_name(reply),
                                                         xcb_get_atom_name_name_length(reply))
                                   : QString();
        std::free(reply);
        return text;
    }

    xcb_connection_t *connection_;
};

// Arguments reach the coroutine as named values: GCC 12 can destroy a
// temporary handed to a coroutine's by-value parameter twice.
Value callOn(const toolkit::MethodChannel &channel, const QString &method,
             const Value &arguments = {}) {
    return testsupport::await(channel.invokeMethod(method, arguments));
}

// A call left running while the test answers its panel.
std::unique_ptr<testsupport::Running<Value>> pending(const toolkit::MethodChannel &channel,
                                                     const QString &method,
                                                     const Value &arguments = {}) {
    // Held by pointer so that a test can put a second call into the same variable. The call stays
    // unanswered while the test pumps events and works the dialog; get() then collects the answer.
    return std::make_unique<testsupport::Running<Value>>(channel.invokeMethod(method, arguments));
}

// The error a call was answered with, or none.
std::optional<toolkit::PlatformException> errorOf(const toolkit::MethodChannel &channel,
                                                  const QString &method, const Value &arguments) {
    // Only a PlatformException becomes a result; exceptions of other types leave this function and
    // fail the test. A call that succeeds gives nullopt, so a test that expects an error notices
    // the success.
    try {
        testsupport::await(channel.invokeMethod(method, arguments));
    } catch (const toolkit::PlatformException &error) {
        return error;
    }
    return std::nullopt;
}

// Types path into the panel's name field and presses its Save or Open button,
// as a user would.
void choose(QFileDialog *panel, const QString &path) {
    // "fileNameEdit" is the object name that Qt's own file dialog gives its name field, so this
    // works with that dialog and not with a native one.
    panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(path);
    // QFileDialog makes accept() protected, while QDialog has it public. The call is virtual, so
    // going through the base class still runs the file dialog's own checks and closing steps.
    static_cast<QDialog *>(panel)->accept();
}

// Each entry is one key combination, pressed in order. The call blocks without running Qt's event
// loop, so the program reacts to the keys only when the test pumps events afterwards. A tool that
// cannot be started gives a negative code and thus false.
bool pressKeys(const QStringList &keys) {
    return QProcess::execute(QStringLiteral("xdotool"),
                             QStringList{QStringLiteral("key")} + keys) == 0;
}

// A picture of the whole desktop for people to look at, when asked for.
void screenshot(const QString &name) {
    if (qEnvironmentVariableIsEmpty("VELQUOR_SCREENSHOTS")) return;
    // Every shown window painted and on the server before the picture.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        // Qt calls a window visible before the server has put it on screen, so wait until it is
        // exposed. repaint() then paints at once instead of at the next pass of the event loop.
        testsupport::pumpUntil(
            [&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, kWait);
        window->repaint();
    }
    testsupport::drainEvents();
    QDir().mkpath(QStringLiteral(VELQUOR_SCREENS_DIR));
    QProcess::execute(QStringLiteral("import"),
                      {QStringLiteral("-window"), QStringLiteral("root"),
                       QStringLiteral(VELQUOR_SCREENS_DIR "/") + name + QStringLiteral(".png")});
}

// The program's log lines while it lives.
class HostLog {
public:
    // Qt's message handler is a plain function pointer without a context argument, so the lines
    // are kept in a static list rather than in the object. Two objects alive at once would share
    // that list. While one is installed, messages are recorded and not passed to the earlier
    // handler.
    HostLog() { previous_ = qInstallMessageHandler(&HostLog::record); }
    ~HostLog() {
        qInstallMessageHandler(previous_);
        // The static list outlives the object; without this, a later log would still contain the
        // lines of an earlier test.
        lines().clear();
    }
    bool contains(const QString &text) const {
        return std::any_of(lines().begin(), lines().end(),
                           [&](const QString &line) { return line.contains(text); });
    }

private:
    static QStringList &lines() {
        static QStringList all;
        return all;
    }
    static void record(QtMsgType, const QMessageLogContext &, const QString &message) {
        lines().append(message);
    }
    QtMessageHandler previous_ = nullptr;
};

// The application's view as the engine would give it: a dark panel with text.
QWidget *standInView() {
    auto *view = new QWidget();
    // The style sheet below selects by this name, so the dark background applies to this widget
    // and not to the label inside it.
    view->setObjectName(QStringLiteral("rootView"));
    view->setAutoFillBackground(true);
    view->setStyleSheet(
        QStringLiteral("QWidget#rootView { background: #15181e; }"
                       "QLabel { color: #e8ecf2; font-size: 18px; }"));
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(24, 64, 24, 24);
    auto *label = new QLabel(QStringLiteral("Listening for the interviewer"), view);
    label->setObjectName(QStringLiteral("viewLabel"));
    layout->addWidget(label);
    layout->addStretch();
    return view;
}

class DesktopWindowsTest : public ::testing::Test {
protected:
    DesktopWindowsTest() {
        view = standInView();
        window = std::make_unique<MainWindow>(view, windowSystem);
        window->openFileChannel(messengers.first.get());
        capture = std::make_unique<host::DesktopAudioCapture>(devices.platform(), clock);
        side = std::make_unique<host::DesktopWindowSide>(
            windowSystem, shortcut, answerNowShortcut, clock,
            [this](ValueMap event) { capture->emit(std::move(event)); });
        window->show();
        EXPECT_TRUE(testsupport::pumpUntil([&] { return x.mapped(window.get()); }, kWait));
        capture->attach(messengers.first.get());
        commands = std::make_unique<host::OverlayWindowCommands>(capture->methods(), *side);
        side->setUp();
        subscription =
            events.listen({[this](const Value &event) { received.push_back(event); }, {}, {}});
        testsupport::drainEvents();
    }
    ~DesktopWindowsTest() override {
        subscription.reset();
        commands.reset();
        capture.reset();
        side.reset();
        // The view is the engine's, not the overlay's.
        if (MainWindow::overlayPanel) MainWindow::overlayPanel->takeContent();
        delete MainWindow::overlayPanel.data();
        MainWindow::isOverlaySessionActive = false;
        window.reset();
        delete view;
        testsupport::drainEvents();
    }

    Value desktopCall(const QString &method, const Value &arguments = {}) {
        return callOn(desktopAudio, method, arguments);
    }
    // Returns once the X server, and not only Qt, shows the overlay, so a test can query its
    // states, region and position right after.
    void showOverlay() {
        desktopCall(QStringLiteral("showOverlay"));
        ASSERT_TRUE(MainWindow::overlayPanel);
        ASSERT_TRUE(
            testsupport::pumpUntil([&] { return x.mapped(MainWindow::overlayPanel); }, kWait));
    }
    // Null until the first showOverlay. After hideOverlay it still points to the same, now hidden,
    // overlay, which lets tests check that it is off screen.
    QWidget *panel() const { return MainWindow::overlayPanel; }

    // Ends a session from the application and puts the main window away, as
    // a user would, one step after the other: the window manager must have
    // mapped the main window before it is hidden, and let it go before the
    // test goes on. A show and a hide that cross in the window manager leave
    // it holding a window that it has unmapped, and it ignores the next show.
    void endSessionAndHideMainWindow() {
        desktopCall(QStringLiteral("hideOverlay"));
        ASSERT_TRUE(testsupport::pumpUntil([&] { return x.mapped(window.get()); }, kWait));
        window->hide();
        ASSERT_TRUE(testsupport::pumpUntil(
            [&] { return !x.mapped(window.get()) && !x.framed(window.get()); }, kWait));
    }

    // This process as the first instance, listening in a runtime folder of
    // the test's own.
    void launchFirstInstance() {
        // Callers wrap this in ASSERT_NO_FATAL_FAILURE, because a failed ASSERT leaves only this
        // function and the test would go on without a first instance.
        ASSERT_TRUE(runtime.isValid());
        // Access for the owner alone, as the XDG rules require of a runtime folder.
        QFile::setPermissions(runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        channel = std::make_unique<host::LocalSocketInstanceChannel>(runtime.path());
        first = std::make_unique<host::AppDelegate>(*channel, [] {});
        // True means that this instance may go on starting; a launch that finds another instance
        // running gets false.
        ASSERT_TRUE(first->applicationWillFinishLaunching());
    }

    // The overlay actions received, in order.
    QStringList actions() const {
        QStringList out;
        for (const Value &event : received) {
            if (event["type"].toString() == QLatin1String("overlayAction")) {
                out << event["action"].toString();
            }
        }
        return out;
    }
    // Diagnostics share one event type and are told apart by the keys they carry, so the key
    // selects them. The copies keep the order of arrival: front() is the oldest report and back()
    // the newest.
    std::vector<Value> diagnosticsWith(const char *key) const {
        std::vector<Value> out;
        for (const Value &event : received) {
            if (event["type"].toString() == QLatin1String("diagnostic") &&
                event.toMap().contains(QString::fromLatin1(key))) {
                out.push_back(event);
            }
        }
        return out;
    }
    // True once an overlay restore for reason was reported.
    bool restoredFor(const QString &reason) const {
        for (const Value &event : diagnosticsWith("overlayVisibility")) {
            if (event["overlayVisibility"]["reason"].toString() == reason) return true;
        }
        return false;
    }
    // Searches by object name, not by the visible text. An unknown name gives null.
    QAction *menuEntry(const char *name) const {
        return side->statusItem()->contextMenu()->findChild<QAction *>(QString::fromLatin1(name));
    }

    XObserver x;
    toolkit::RealClock clock;
    host::X11WindowSystem windowSystem;
    host::X11GlobalShortcut shortcut;
    host::X11GlobalShortcut answerNowShortcut{'a'};
    FakeCapturePlatform devices;
    std::pair<std::unique_ptr<toolkit::BinaryMessenger>, std::unique_ptr<toolkit::BinaryMessenger>>
        messengers = toolkit::BinaryMessenger::createPair();
    toolkit::MethodChannel desktopAudio{messengers.second.get(),
                                        QStringLiteral("velquor/desktop_audio")};
    toolkit::MethodChannel files{messengers.second.get(),
                                 QStringLiteral("app.velquor/resume_picker")};
    toolkit::EventChannel events{messengers.second.get(),
                                 QStringLiteral("velquor/desktop_audio/events")};
    QWidget *view = nullptr;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<host::DesktopAudioCapture> capture;
    std::unique_ptr<host::OverlayWindowCommands> commands;
    std::unique_ptr<host::DesktopWindowSide> side;
    std::unique_ptr<toolkit::EventSubscription> subscription;
    std::vector<Value> received;
    // The single-instance cases' first instance.
    QTemporaryDir runtime;
    std::unique_ptr<host::LocalSocketInstanceChannel> channel;
    std::unique_ptr<host::AppDelegate> first;
};

// ---- Overlay ----

TEST_F(DesktopWindowsTest, ShowOverlayMovesTheViewIntoAnOverlayAboveEverythingOnEveryDesktop) {
    screenshot(QStringLiteral("host-main-window"));
    // Something to float above, as the meeting would be.
    QWidget meeting;
    meeting.setWindowTitle(QStringLiteral("Meeting"));
    meeting.setStyleSheet(QStringLiteral("background: #2d6a4f;"));
    meeting.setGeometry(
        QGuiApplication::primaryScreen()->availableGeometry().adjusted(40, 40, -40, -40));
    meeting.show();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return x.mapped(&meeting); }, kWait));

    showOverlay();
    // window() gives the top-level ancestor, so this shows that the view itself was moved into the
    // overlay and not merely that an overlay appeared.
    EXPECT_EQ(view->window(), panel());
    EXPECT_TRUE(MainWindow::isOverlaySessionActive);
    EXPECT_TRUE(testsupport::pumpUntil([&] { return !x.mapped(window.get()); }, kWait))
        << "the main window is still on screen";
    EXPECT_TRUE(testsupport::pumpUntil(
        [&] { return x.states(panel()).contains(QStringLiteral("_NET_WM_STATE_ABOVE")); }, kWait))
        << x.states(panel()).join(' ').toStdString();
    EXPECT_TRUE(x.states(panel()).contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")));
    EXPECT_TRUE(x.states(panel()).contains(QStringLiteral("_NET_WM_STATE_SKIP_PAGER")));
    // In the window manager protocol all bits set means every desktop. The window manager writes
    // the property after the window is mapped, hence the wait.
    EXPECT_TRUE(testsupport::pumpUntil([&] { return x.desktop(panel()) == 0xFFFFFFFFu; }, kWait))
        << "on desktop " << x.desktop(panel()).value_or(0);
    // Shown without taking the keyboard from the meeting.
    EXPECT_NE(QGuiApplication::focusWindow(), panel()->windowHandle());
    // The main window keeps none of the overlay's states.
    EXPECT_FALSE(x.states(window.get()).contains(QStringLiteral("_NET_WM_STATE_ABOVE")));

    // Laid out for the screen (1440 x 900 less the 28-pixel tray): the largest size.
    const QRect available = panel()->screen()->availableGeometry();
    // The tray leaves 1440 x 872 usable. 1040 x 820 fits in that both ways, so nothing has to
    // shrink.
    EXPECT_EQ(panel()->size(), QSize(1040, 820));
    EXPECT_TRUE(available.contains(panel()->geometry())) << available.height();
    EXPECT_EQ(panel()->minimumSize(), QSize(520, 420));
    ASSERT_TRUE(MainWindow::overlayDragView);
    EXPECT_EQ(MainWindow::overlayDragView->geometry(), QRect(0, 0, 1040, 48));
    // The point at y = 10 lies within the 48-pixel strip, so the strip must be on top of the view
    // there. At y = 200 the next check expects a widget of the overlay, whichever it is.
    EXPECT_EQ(panel()->childAt(500, 10), MainWindow::overlayDragView.data());
    EXPECT_EQ(panel()->childAt(500, 200)->window(), panel());

    // Honest about protection: none exists here.
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] { return !diagnosticsWith("overlaySharingType").empty(); }, kWait));
    const Value report = diagnosticsWith("overlaySharingType").back();
    EXPECT_EQ(report["overlaySharingType"].toInt(), 1);
    EXPECT_TRUE(report["overlayIsPanel"].toBool());
    EXPECT_EQ(report["overlayWindowClass"].toString(), QStringLiteral("host::OverlayPanel"));
    // The reported number must be the real X window id, so that a report can be matched with what
    // other programs see.
    EXPECT_EQ(report["overlayWindowNumber"].toInt(), qint64(panel()->winId()));
    ASSERT_FALSE(diagnosticsWith("windowProtection").empty());
    EXPECT_EQ(diagnosticsWith("windowProtection").front()["windowProtection"].toString(),
              QStringLiteral("private_api_unavailable"));
    screenshot(QStringLiteral("host-overlay-over-meeting"));

    // Again while shown: still the one overlay, the view stays in it.
    QWidget *first = panel();
    desktopCall(QStringLiteral("showOverlay"));
    EXPECT_EQ(panel(), first);
    EXPECT_EQ(view->window(), panel());
}

// Sees presses on a widget without taking them.
class PressWatch : public QObject {
public:
    explicit PressWatch(QWidget *widget) { widget->installEventFilter(this); }
    bool pressed = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        // The flag is only ever raised, so later events do not clear it. Returning false passes
        // the event on; if it were swallowed, the strip would never see the press and no move
        // could begin.
        pressed |= event->type() == QEvent::MouseButtonPress;
        return false;
    }
};

TEST_F(DesktopWindowsTest, TheDragStripMovesTheOverlayThroughTheWindowManager) {
    showOverlay();
    const QPoint start = panel()->pos();
    PressWatch watch(MainWindow::overlayDragView);
    // 300 pixels in and 20 down is inside the drag strip, which is 1040 wide and 48 high.
    const QPoint grip = start + QPoint(300, 20);
    QProcess press;
    // Started without blocking, so that the event loop runs while the tool presses the button and
    // the strip can hand the move over to the window manager.
    press.start(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(grip.x()), QString::number(grip.y()),
                 QStringLiteral("mousedown"), QStringLiteral("1")});
    ASSERT_TRUE(testsupport::pumpUntil([&] { return watch.pressed; }, kWait));
    press.waitForFinished();
    testsupport::drainEvents();
    // The window manager moves its frame as the pointer goes, once it has
    // taken the move over; the motions before that are lost, so keep moving.
    const QPoint frameStart = x.framePosition(panel());
    // Each step goes 6 pixels left and 6 down, then waits up to 250 ms for the frame to follow.
    // The loop ends at the first change, or after 40 steps, which is 240 pixels each way.
    for (int step = 0; step < 40 && x.framePosition(panel()) == frameStart; ++step) {
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("mousemove_relative"), QStringLiteral("--"),
                           QStringLiteral("-6"), QStringLiteral("6")});
        testsupport::pumpUntil([&] { return x.framePosition(panel()) != frameStart; },
                               std::chrono::milliseconds(250));
    }
    ASSERT_NE(x.framePosition(panel()), frameStart) << "the window manager did not move it";
    // Letting the button go ends the window manager's move, and only then is the final position
    // reported to the overlay.
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});
    // Told where it ended up once the move is over.
    EXPECT_TRUE(testsupport::pumpUntil([&] { return panel()->pos() != start; }, kWait))
        << "the overlay did not move";
    EXPECT_EQ(view->window(), panel());
}

TEST_F(DesktopWindowsTest, HideOverlayBringsTheViewAndTheInputRegionBack) {
    showOverlay();
    desktopCall(QStringLiteral("setClickThrough"), true);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return x.inputRectangles(panel()) == 0; }, kWait));

    EXPECT_TRUE(desktopCall(QStringLiteral("hideOverlay")).isNull());
    EXPECT_EQ(view->window(), window.get());
    EXPECT_FALSE(MainWindow::isOverlaySessionActive);
    EXPECT_TRUE(testsupport::pumpUntil([&] { return x.mapped(window.get()); }, kWait));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return !x.mapped(panel()); }, kWait));
    // A window keeps its input region while unmapped, so it can be read after hiding. It has to be
    // restored because the next session uses the same overlay, which would otherwise start out
    // letting clicks through.
    EXPECT_TRUE(testsupport::pumpUntil([&] { return x.inputRectangles(panel()) > 0; }, kWait));
    EXPECT_TRUE(view->isVisible());

    // Anything but the Boolean true leaves the window interactive.
    desktopCall(QStringLiteral("setClickThrough"), true);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return x.inputRectangles(panel()) == 0; }, kWait));
    // Click-through was switched on just before, so the effect is visible: the text "true" must
    // turn it off, not leave it as it was.
    desktopCall(QStringLiteral("setClickThrough"), QStringLiteral("true"));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return x.inputRectangles(panel()) > 0; }, kWait));

    // And a later session shows the same overlay again.
    showOverlay();
    EXPECT_EQ(view->window(), panel());
}

TEST_F(DesktopWindowsTest, AnOverlayPushedOffScreenComesBackCentred) {
    showOverlay();
    received.clear();
    // The overlay is 1040 x 820, so at -3000 its right edge is near -1960 and no part of it
    // touches the only screen, which starts at 0.
    panel()->move(-3000, -3000);
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            for (const Value &event : diagnosticsWith("overlayVisibility")) {
                if (event["overlayVisibility"]["repositioned"].toBool()) return true;
            }
            return false;
        },
        kWait));
    const QRect available = panel()->screen()->availableGeometry();
    // Centres are whole pixels, and halving an odd or even size can round differently on each
    // side. Two pixels in total, across and down, are allowed for that.
    EXPECT_TRUE(testsupport::pumpUntil(
        [&] { return (panel()->geometry().center() - available.center()).manhattanLength() <= 2; },
        kWait))
        << panel()->geometry().x() << "," << panel()->geometry().y();
    Value report;
    // Should several reports say that the overlay was repositioned, the last one is kept.
    for (const Value &event : diagnosticsWith("overlayVisibility")) {
        if (event["overlayVisibility"]["repositioned"].toBool())
            report = event["overlayVisibility"];
    }
    EXPECT_EQ(report["reason"].toString(), QStringLiteral("windowMoved"));
    EXPECT_TRUE(report["active"].toBool());
    EXPECT_FALSE(report["wasOnScreen"].toBool());
    EXPECT_EQ(report["screenCount"].toInt(), 1);
    EXPECT_TRUE(report["frame"].toString().startsWith(QStringLiteral("{{")));

    // Hidden behind the session's back (a window manager's minimise, say): it
    // comes back by itself.
    received.clear();
    // Hides the widget directly, without hideOverlay, so the session is still active and the
    // overlay must notice the change and come back.
    panel()->hide();
    EXPECT_TRUE(testsupport::pumpUntil(
        [&] { return restoredFor(QStringLiteral("windowVisibilityChanged")); }, kWait));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return x.mapped(panel()); }, kWait));

    // Outside a session nothing is restored or reported.
    desktopCall(QStringLiteral("hideOverlay"));
    received.clear();
    // Without a session the answer holds just the reason and an inactive flag, with no geometry,
    // since no overlay was examined.
    EXPECT_EQ(MainWindow::restoreOverlayVisibility(QStringLiteral("test")),
              (ValueMap{{"reason", "test"}, {"active", false}}));
    side->restoreOverlay(QStringLiteral("test"));
    // A check that nothing arrived means something only after the queue is empty; an event still
    // on its way would be missed.
    testsupport::drainEvents();
    EXPECT_TRUE(diagnosticsWith("overlayVisibility").empty());
}

TEST_F(DesktopWindowsTest, ResizeOverlayKeepsTheTopLeftAndRefusesBadMovements) {
    showOverlay();
    const QPoint corner = panel()->pos();
    // From a width of 1040, a change of -2000 would give -960, so the minimum of 520 applies. The
    // position compared below was read before the call, which shows that the right edge moved and
    // not the left.
    desktopCall(QStringLiteral("resizeOverlay"), ValueMap{{"dx", -2000}, {"dy", 0}});
    EXPECT_TRUE(testsupport::pumpUntil([&] { return panel()->width() == 520; }, kWait));
    EXPECT_EQ(panel()->pos(), corner);

    // Three ways to be malformed: a list instead of a map, text instead of a number, and a missing
    // dy. Each must give the same error, so no half-valid movement is applied.
    for (const Value &arguments :
         {Value(ValueList{Value(1), Value(2)}), Value(ValueMap{{"dx", "5"}, {"dy", 0}}),
          Value(ValueMap{{"dx", 5}})}) {
        const auto error = errorOf(desktopAudio, QStringLiteral("resizeOverlay"), arguments);
        ASSERT_TRUE(error) << arguments.describe().toStdString();
        EXPECT_EQ(error->code(), QStringLiteral("INVALID_RESIZE"));
        EXPECT_EQ(error->message(), QStringLiteral("The overlay resize movement was invalid."));
    }
}

// ---- Click-through shortcut and tray menu ----

TEST_F(DesktopWindowsTest, ClickThroughLetsClicksReachTheWindowBelow) {
    // The meeting under the overlay counts the clicks it receives.
    QPushButton meeting(QStringLiteral("Meeting"));
    int meetingClicks = 0;
    QObject::connect(&meeting, &QPushButton::clicked, [&] { ++meetingClicks; });
    // Inset by only 20 pixels, the button covers nearly the whole screen, so the centre of the
    // overlay is certain to lie above it.
    meeting.setGeometry(
        QGuiApplication::primaryScreen()->availableGeometry().adjusted(20, 20, -20, -20));
    meeting.show();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return x.mapped(&meeting); }, kWait));
    showOverlay();
    const QPoint target = panel()->geometry().center();
    // One run of the tool moves the pointer and clicks, so nothing can come between the two. The
    // result tells only that the tool succeeded; whether the click arrived is seen after events
    // are pumped.
    const auto click = [&] {
        return QProcess::execute(QStringLiteral("xdotool"),
                                 {QStringLiteral("mousemove"), QString::number(target.x()),
                                  QString::number(target.y()), QStringLiteral("click"),
                                  QStringLiteral("1")}) == 0;
    };

    desktopCall(QStringLiteral("setClickThrough"), true);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return x.inputRectangles(panel()) == 0; }, kWait));
    ASSERT_TRUE(click());
    EXPECT_TRUE(testsupport::pumpUntil([&] { return meetingClicks == 1; }, kWait))
        << "the click did not fall through the overlay";

    // Interactive again: the overlay takes the click, the meeting sees nothing
    // more (its count is read after a later click has come through).
    desktopCall(QStringLiteral("setClickThrough"), false);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return x.inputRectangles(panel()) > 0; }, kWait));
    ASSERT_TRUE(click());
    desktopCall(QStringLiteral("setClickThrough"), true);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return x.inputRectangles(panel()) == 0; }, kWait));
    ASSERT_TRUE(click());
    // Of the three clicks, the first and the third should reach the meeting. Events arrive in
    // order, so a stray second click would be counted before the third and make the total 3.
    // Waiting for at least 2 lets that case end the wait too, and the exact comparison below then
    // reports it.
    EXPECT_TRUE(testsupport::pumpUntil([&] { return meetingClicks >= 2; }, kWait));
    EXPECT_EQ(meetingClicks, 2);
}

TEST_F(DesktopWindowsTest, TheOverlayTakesTheKeyboardOnlyWhenAskedAndHandsItBackToTheMeeting) {
    // The meeting has the keyboard, as it does during a call.
    QLineEdit meeting;
    meeting.setObjectName(QStringLiteral("meetingChat"));
    meeting.setGeometry(
        QGuiApplication::primaryScreen()->availableGeometry().adjusted(40, 40, -600, -600));
    meeting.show();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return x.mapped(&meeting); }, kWait));
    meeting.activateWindow();
    const auto active = [](QWidget *window) {
        return QGuiApplication::focusWindow() == window->windowHandle();
    };
    ASSERT_TRUE(testsupport::pumpUntil([&] { return active(&meeting); }, kWait));
    // The overlay's own field, as the application's view has one.
    auto *field = new QLineEdit(view);
    field->setObjectName(QStringLiteral("askField"));
    view->layout()->addWidget(field);
    showOverlay();
    EXPECT_TRUE(active(&meeting)) << "the overlay took the keyboard when shown";

    desktopCall(QStringLiteral("setOverlayKeyboardFocus"), true);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return active(panel()); }, kWait))
        << "the overlay did not get the keyboard";
    field->setFocus();
    ASSERT_TRUE(pressKeys({QStringLiteral("h"), QStringLiteral("i")}));
    EXPECT_TRUE(
        testsupport::pumpUntil([&] { return field->text() == QStringLiteral("hi"); }, kWait))
        << "typed keys did not reach the overlay's field: " << field->text().toStdString();

    desktopCall(QStringLiteral("setOverlayKeyboardFocus"), false);
    EXPECT_TRUE(testsupport::pumpUntil([&] { return active(&meeting); }, kWait))
        << "the keyboard did not go back to the meeting";
    EXPECT_TRUE(panel()->windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));

    // The user moved to another window while typing: the keyboard stays there.
    QLineEdit notes;
    notes.setGeometry(meeting.geometry().translated(0, 300));
    notes.show();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return x.mapped(&notes); }, kWait));
    desktopCall(QStringLiteral("setOverlayKeyboardFocus"), true);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return active(panel()); }, kWait));
    notes.activateWindow();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return active(&notes); }, kWait));
    desktopCall(QStringLiteral("setOverlayKeyboardFocus"), false);
    testsupport::drainEvents();
    EXPECT_FALSE(
        testsupport::pumpUntil([&] { return !active(&notes); }, std::chrono::milliseconds(500)))
        << "the keyboard was taken from the window the user chose";

    // Without an overlay the call changes nothing of the main window.
    desktopCall(QStringLiteral("hideOverlay"));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return x.mapped(window.get()); }, kWait));
    desktopCall(QStringLiteral("setOverlayKeyboardFocus"), true);
    desktopCall(QStringLiteral("setOverlayKeyboardFocus"), false);
    EXPECT_FALSE(window->windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel()->windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
}

TEST_F(DesktopWindowsTest, SuperShiftHTogglesClickThroughOnlyWithExactlyThoseModifiers) {
    showOverlay();
    received.clear();
    ASSERT_TRUE(pressKeys({QStringLiteral("super+shift+h")}));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return actions().size() == 1; }, kWait));
    EXPECT_EQ(actions(), QStringList{QStringLiteral("clickThroughEnabled")});
    EXPECT_TRUE(testsupport::pumpUntil([&] { return x.inputRectangles(panel()) == 0; }, kWait));

    // Alt held along, and Caps Lock on, are no match; the plain press after
    // them is the one that counts.
    ASSERT_TRUE(pressKeys({QStringLiteral("super+shift+alt+h"), QStringLiteral("Caps_Lock"),
                           QStringLiteral("super+shift+h"), QStringLiteral("Caps_Lock"),
                           QStringLiteral("super+shift+h")}));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return actions().size() >= 2; }, kWait));
    // Two actions are enough to end the wait, so any surplus ones still queued are taken in before
    // the exact comparison.
    testsupport::drainEvents();
    EXPECT_EQ(actions(), (QStringList{QStringLiteral("clickThroughEnabled"),
                                      QStringLiteral("enableControls")}));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return x.inputRectangles(panel()) > 0; }, kWait));

    // Num Lock is a lock state, not a held modifier.
    ASSERT_TRUE(pressKeys(
        {QStringLiteral("Num_Lock"), QStringLiteral("super+shift+h"), QStringLiteral("Num_Lock")}));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return actions().size() == 3; }, kWait));
    EXPECT_EQ(actions().back(), QStringLiteral("clickThroughEnabled"));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return x.inputRectangles(panel()) == 0; }, kWait));
}

TEST(GlobalShortcut, IsRefusedWhenAnotherProgramHoldsTheKey) {
    for (const char letter : {'h', 'a'}) {
        const QString label = QStringLiteral("Super+Shift+") + QChar::fromLatin1(letter).toUpper();
        SCOPED_TRACE(label.toStdString());
        // Another client takes the combination first.
        xcb_connection_t *other = xcb_connect(nullptr, nullptr);
        ASSERT_FALSE(xcb_connection_has_error(other));
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
        xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(other);
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, xcb_keysym_t(letter));
        ASSERT_NE(codes, nullptr);
        xcb_generic_error_t *error = xcb_request_check(
            other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT,
                                        codes[0], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        EXPECT_EQ(error, nullptr);
        std::free(error);
        std::free(codes);
        xcb_key_symbols_free(symbols);

        HostLog log;
        host::X11GlobalShortcut shortcut(letter);
        int presses = 0;
        EXPECT_FALSE(shortcut.install([&] { ++presses; }));
        EXPECT_TRUE(log.contains(label + QStringLiteral(" unavailable: another program holds it")));
        xcb_disconnect(other);
    }
}

TEST_F(DesktopWindowsTest, SuperShiftAAsksForAnAnswerOnlyWithExactlyThoseModifiers) {
    showOverlay();
    received.clear();
    // Alt or Control held along, and Caps Lock on, are no match; Num Lock is
    // a lock state, not a held modifier; Super+Shift+H is the other shortcut.
    ASSERT_TRUE(pressKeys({QStringLiteral("super+shift+alt+a"),
                           QStringLiteral("super+shift+ctrl+a"), QStringLiteral("Caps_Lock"),
                           QStringLiteral("super+shift+a"), QStringLiteral("Caps_Lock"),
                           QStringLiteral("super+a"), QStringLiteral("super+shift+a"),
                           QStringLiteral("Num_Lock"), QStringLiteral("super+shift+a"),
                           QStringLiteral("Num_Lock"), QStringLiteral("super+shift+h")}));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return actions().size() >= 3; }, kWait));
    testsupport::drainEvents();
    EXPECT_EQ(actions(), (QStringList{QStringLiteral("answerNow"), QStringLiteral("answerNow"),
                                      QStringLiteral("clickThroughEnabled")}));
}

TEST_F(DesktopWindowsTest, TrayMenuCommandsEmitTheirEventsAndMakeTheOverlayInteractive) {
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    ASSERT_NE(side->statusItem(), nullptr);
    EXPECT_TRUE(side->statusItem()->isVisible());
    EXPECT_EQ(side->statusItem()->toolTip(), QStringLiteral("Velquor"));
    EXPECT_FALSE(side->statusItem()->icon().isNull());
    const QList<QAction *> entries = side->statusItem()->contextMenu()->actions();
    // The separator counts as an action, so three commands give four entries.
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0]->text(), QStringLiteral("Enable Overlay Controls"));
    EXPECT_EQ(entries[1]->text(), QStringLiteral("End Session && Hide"));  // one literal "&"
    EXPECT_TRUE(entries[2]->isSeparator());
    EXPECT_EQ(entries[3]->text(), QStringLiteral("Show Velquor"));

    showOverlay();
    received.clear();
    for (const char *entry : {"enableOverlayControls", "endSessionFromMenu"}) {
        // Switched on again for each entry, so that each command has click-through to undo;
        // otherwise the second would pass on the work of the first.
        desktopCall(QStringLiteral("setClickThrough"), true);
        ASSERT_TRUE(testsupport::pumpUntil([&] { return x.inputRectangles(panel()) == 0; }, kWait));
        menuEntry(entry)->trigger();
        EXPECT_TRUE(testsupport::pumpUntil([&] { return x.inputRectangles(panel()) > 0; }, kWait))
            << entry;
    }
    ASSERT_TRUE(testsupport::pumpUntil([&] { return actions().size() == 2; }, kWait));
    // Exactly these two, so switching click-through over the method channel adds no overlay
    // action; only the menu commands do.
    EXPECT_EQ(actions(),
              (QStringList{QStringLiteral("enableControls"), QStringLiteral("endSession")}));

    // "Show Velquor" during a session brings the overlay back, not the main window.
    menuEntry("showApplication")->trigger();
    EXPECT_TRUE(
        testsupport::pumpUntil([&] { return restoredFor(QStringLiteral("status-menu")); }, kWait));
    EXPECT_TRUE(x.mapped(panel()));
    EXPECT_FALSE(x.mapped(window.get()));
    EXPECT_EQ(view->window(), panel());

    // Outside one, the main window with the view.
    ASSERT_NO_FATAL_FAILURE(endSessionAndHideMainWindow());
    menuEntry("showApplication")->trigger();
    EXPECT_TRUE(testsupport::pumpUntil([&] { return x.mapped(window.get()); }, kWait));
    EXPECT_FALSE(x.mapped(panel()));
    // Still the two from before: "Show Velquor" adds no overlay action, either during a session or
    // outside one.
    EXPECT_EQ(actions().size(), 2);
}

// Whatever left the view in the overlay after its session (an end that never
// reached the host), "Show Velquor" is the way back to the main window.
TEST_F(DesktopWindowsTest, ShowVelquorBringsTheViewHomeWhenASessionEndedWithoutIt) {
    showOverlay();
    MainWindow::isOverlaySessionActive = false;
    window->hide();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !x.mapped(window.get()); }, kWait));

    menuEntry("showApplication")->trigger();
    EXPECT_TRUE(testsupport::pumpUntil([&] { return x.mapped(window.get()); }, kWait));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return !x.mapped(panel()); }, kWait));
    EXPECT_EQ(view->window(), window.get());
    EXPECT_EQ(window->centralWidget(), view);
    EXPECT_TRUE(view->isVisible());
}

// ---- Single instance ----

TEST_F(DesktopWindowsTest, ASecondQuillaneExitsAndTheFirstBringsItsOverlayBack) {
    ASSERT_NO_FATAL_FAILURE(launchFirstInstance());
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(channel->socketPath()).constData(), &status), 0);
    // The mask covers the group and other bits. Mode 0600 leaves 0, while 0660 would leave 060 and
    // fail.
    EXPECT_EQ(status.st_mode & 077, 0u) << "the socket is open to others";

    showOverlay();
    HostLog log;

    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The new process finds the first instance through this folder, the same one that was handed
    // to the first instance's channel.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    second.setProcessEnvironment(environment);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(QStringLiteral(QUILLANE_PATH), {});
    // Pumps events instead of blocking on the process, so that this program can answer the launch
    // meanwhile. The longer limit allows for the start of a whole program.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return second.state() == QProcess::NotRunning; },
                                       std::chrono::seconds(60)));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    // Giving way to a running instance is a normal outcome, so the exit code is 0 and whoever
    // started it sees no error.
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(testsupport::pumpUntil(
        [&] { return log.contains(QStringLiteral("overlay restore reason=duplicate-launch")); },
        kWait))
        << "the overlay was not brought back";
    EXPECT_TRUE(x.mapped(panel()));
    EXPECT_FALSE(x.mapped(window.get()));

    // Once the first has gone, a new launch runs.
    first->applicationWillTerminate();
    host::LocalSocketInstanceChannel thirdChannel(runtime.path());
    host::AppDelegate third(thirdChannel, [] {});
    EXPECT_TRUE(third.applicationWillFinishLaunching());
}

TEST_F(DesktopWindowsTest, ADuplicateLaunchOutsideASessionBringsTheMainWindowBack) {
    ASSERT_NO_FATAL_FAILURE(launchFirstInstance());
    showOverlay();
    ASSERT_NO_FATAL_FAILURE(endSessionAndHideMainWindow());
    // A second channel on the same folder plays the duplicate within this process, which is enough
    // to see the refusal and the request that reaches the first instance.
    host::LocalSocketInstanceChannel secondChannel(runtime.path());
    host::AppDelegate duplicate(secondChannel, [] {});
    EXPECT_FALSE(duplicate.applicationWillFinishLaunching());
    EXPECT_TRUE(testsupport::pumpUntil([&] { return x.mapped(window.get()); }, kWait));
}

// ---- Single-instance channel ----

namespace {

// Sets an environment variable (or unsets it, given none) for one scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, const std::optional<QString> &value)
        : name_(name),
          before_(qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                  : std::nullopt) {
        value ? qputenv(name, value->toLocal8Bit()) : qunsetenv(name);
    }
    ~ScopedEnvironment() { before_ ? qputenv(name_, *before_) : qunsetenv(name_); }

private:
    const char *name_;
    std::optional<QByteArray> before_;
};

QString makeFolder(const QTemporaryDir &parent, const QString &name, QFile::Permissions mode) {
    const QString path = parent.filePath(name);
    EXPECT_TRUE(QDir().mkdir(path));
    EXPECT_TRUE(QFile::setPermissions(path, mode));
    return path;
}

}  // namespace

// Without a runtime folder only this user can enter, a launch neither waits
// on nor listens at any other place (a shared temporary folder above all).
TEST(InstanceChannel, NeedsAPrivateRuntimeFolderOfThisUser) {
    QTemporaryDir parent;
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QString own = makeFolder(parent, QStringLiteral("own"), ownerOnly);
    const QString shared = makeFolder(parent, QStringLiteral("shared"),
                                      ownerOnly | QFile::ReadOther | QFile::ExeOther);
    struct Case {
        const char *name;
        std::optional<QString> variable;
        std::optional<QString> folder;
    };
    QList<Case> cases = {
        {"unset", std::nullopt, std::nullopt},
        {"empty", QString(), std::nullopt},
        {"relative", QStringLiteral("run/user"), std::nullopt},
        {"missing", parent.filePath(QStringLiteral("missing")), std::nullopt},
        {"others may enter", shared, std::nullopt},
        {"private", own, own},
    };
    if (::geteuid() == 0) {
        const QString others = makeFolder(parent, QStringLiteral("others"), ownerOnly);
        ASSERT_EQ(::chown(QFile::encodeName(others).constData(),
                          testsupport::OtherUserListener().uid(), gid_t(-1)),
                  0);
        cases.append({"another user's", others, std::nullopt});
    }
    for (const Case &c : cases) {
        const ScopedEnvironment runtime("XDG_RUNTIME_DIR", c.variable);
        EXPECT_EQ(host::LocalSocketInstanceChannel::privateRuntimeFolder(), c.folder) << c.name;
        host::LocalSocketInstanceChannel channel;
        if (c.folder) {
            EXPECT_EQ(channel.socketPath(),
                      QDir(*c.folder).filePath(QString::fromLatin1(channel.kName)));
            EXPECT_TRUE(channel.listen([](const QByteArray &) {}));
            channel.stopListening();
            continue;
        }
        EXPECT_TRUE(channel.socketPath().isEmpty()) << c.name;
        EXPECT_FALSE(channel.sendToRunningInstance("show")) << c.name;
        EXPECT_FALSE(channel.listen([](const QByteArray &) {})) << c.name;
        // The launch goes on as the only instance.
        host::AppDelegate launch(channel, [] {});
        EXPECT_TRUE(launch.applicationWillFinishLaunching()) << c.name;
    }
}

// A program of another user answering at the socket neither hears the
// launch's message nor keeps it from starting.
TEST(InstanceChannel, ALaunchIgnoresAnAnswerFromAnotherUser) {
    if (!testsupport::OtherUserListener::available())
        GTEST_SKIP() << "making a listener of another account needs root; this test runs as uid "
                     << ::geteuid();
    QTemporaryDir shared;
    ASSERT_TRUE(QFile::setPermissions(shared.path(), QFile::Permissions(0x7777)));
    const QString path =
        QDir(shared.path()).filePath(QString::fromLatin1(host::LocalSocketInstanceChannel::kName));
    testsupport::OtherUserListener impostor;
    ASSERT_TRUE(impostor.listenLocal(path));

    host::LocalSocketInstanceChannel channel(shared.path());
    EXPECT_FALSE(channel.sendToRunningInstance("show"));
    // The impostor takes one connection after the other, so once it reports
    // the next one, whatever the launch wrote has been counted.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return impostor.connections() >= 1; }));
    const int before = impostor.connections();
    QLocalSocket witness;
    witness.connectToServer(path);
    ASSERT_TRUE(witness.waitForConnected(5000));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return impostor.connections() > before; }));
    EXPECT_EQ(impostor.bytesReceived(), 0);
    witness.abort();

    host::AppDelegate launch(channel, [] {});
    EXPECT_TRUE(launch.applicationWillFinishLaunching());
}

// ---- File channel ----

TEST_F(DesktopWindowsTest, SaveTextFileRefusesContentThatIsNotTextWithoutAPanel) {
    // Content that is a number, a list instead of a map, a map without content, and no arguments
    // at all. They share one error, and it comes before any dialog is made, as the check after the
    // loop shows.
    for (const Value &arguments : {Value(ValueMap{{"content", 42}}), Value(ValueList{Value("x")}),
                                   Value(ValueMap{{"fileName", "a.json"}}), Value()}) {
        const auto error = errorOf(files, QStringLiteral("saveTextFile"), arguments);
        ASSERT_TRUE(error) << arguments.describe().toStdString();
        EXPECT_EQ(error->code(), QStringLiteral("INVALID_EXPORT"));
        EXPECT_EQ(error->message(), QStringLiteral("Export content was unavailable."));
        EXPECT_TRUE(error->details().isNull());
    }
    EXPECT_EQ(window->findChild<QFileDialog *>(), nullptr);
    // An unknown method is reported as not implemented, which the caller can tell from a call that
    // was refused.
    EXPECT_THROW(callOn(files, QStringLiteral("listFiles")), toolkit::MissingPluginException);
}

TEST_F(DesktopWindowsTest, SaveTextFileWritesTheChosenFileAndCancelIsNull) {
    QTemporaryDir folder;
    const QString content = QStringLiteral("{\"sessions\": [\"énergie\"]}");

    auto reply = pending(files, QStringLiteral("saveTextFile"), ValueMap{{"content", content}});
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] { return window->exportPanel && window->exportPanel->isVisible(); }, kWait));
    QFileDialog *panel = window->exportPanel;
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Export Velquor data"));
    EXPECT_TRUE(panel->selectedFiles().value(0).endsWith(QStringLiteral("/velquor-export.json")));
    screenshot(QStringLiteral("host-export-panel"));
    const QString target = folder.filePath(QStringLiteral("export.json"));
    choose(panel, target);  // what the Save or Open button does
    EXPECT_EQ(reply->get().toString(), target);
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(written.readAll()), content);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"export.json"});

    // Only the name of a suggested path is proposed; cancelling answers null.
    reply = pending(files, QStringLiteral("saveTextFile"),
                    ValueMap{{"content", content}, {"fileName", "../reports/velquor-2026.json"}});
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] { return window->exportPanel && window->exportPanel->isVisible(); }, kWait));
    EXPECT_TRUE(window->exportPanel->selectedFiles().value(0).endsWith(
        QStringLiteral("/velquor-2026.json")));
    EXPECT_FALSE(window->exportPanel->selectedFiles().value(0).contains(QStringLiteral("reports")));
    window->exportPanel->reject();
    EXPECT_TRUE(reply->get().isNull());

    // The interview's review is Markdown, saved as such with its suffix.
    reply = pending(files, QStringLiteral("saveTextFile"),
                    ValueMap{{"content", "# Interview"}, {"fileName", "velquor-interview.md"}});
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] { return window->exportPanel && window->exportPanel->isVisible(); }, kWait));
    panel = window->exportPanel;
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Save the interview"));
    EXPECT_EQ(panel->nameFilters(), QStringList{QStringLiteral("Markdown (*.md)")});
    choose(panel, folder.filePath(QStringLiteral("review")));
    EXPECT_EQ(reply->get().toString(), folder.filePath(QStringLiteral("review.md")));
}

TEST(TextFileWrite, ReplacesAFileWholeOrLeavesItAlone) {
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("export.json"));
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Longer than the new text on purpose: if the file were overwritten without being
        // shortened, the end of the old text would remain after "new".
        old.write("old contents that are longer than the new ones");
    }
    EXPECT_EQ(MainWindow::writeTextFile(target, QStringLiteral("new")), std::nullopt);
    QFile replaced(target);
    ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
    EXPECT_EQ(replaced.readAll(), QByteArray("new"));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"export.json"});

    // Failures carry the system's text and leave what was there.
    const auto missing = MainWindow::writeTextFile(
        folder.filePath(QStringLiteral("no/such/dir.json")), QStringLiteral("x"));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->isEmpty());
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("taken")));
    // A folder already has this name. The write must fail and leave the folder in place, as the
    // next check confirms.
    EXPECT_TRUE(
        MainWindow::writeTextFile(folder.filePath(QStringLiteral("taken")), QStringLiteral("x")));
    EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("taken"))).isDir());
}

// The export holds resume text and transcripts: only its owner may read it,
// whether it is new or replaces a file others could read.
TEST(TextFileWrite, TheExportIsOwnerOnly) {
    QTemporaryDir folder;
    const mode_t previous = ::umask(022);
    const QString fresh = folder.filePath(QStringLiteral("fresh.json"));
    const QString replaced = folder.filePath(QStringLiteral("replaced.json"));
    {
        QFile old(replaced);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        ASSERT_TRUE(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ReadGroup | QFileDevice::ReadOther));
    }
    for (const QString &path : {fresh, replaced}) {
        EXPECT_EQ(MainWindow::writeTextFile(path, QStringLiteral("{\"resume\": \"...\"}")),
                  std::nullopt);
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u) << path.toStdString();
    }
    ::umask(previous);
}

TEST_F(DesktopWindowsTest, PickResumeOffersWordDocumentsAndAnswersThePathOrNull) {
    QTemporaryDir folder;
    const QString resume = folder.filePath(QStringLiteral("resume.docx"));
    QFile(resume).open(QIODevice::WriteOnly);

    auto reply = pending(files, QStringLiteral("pickResume"));
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] { return window->resumePanel && window->resumePanel->isVisible(); }, kWait));
    QFileDialog *panel = window->resumePanel;
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Choose your resume"));
    auto *message = panel->findChild<QLabel *>(QStringLiteral("resumePanelMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("Select a Word document (.doc or .docx)."));
    EXPECT_TRUE(message->isVisible());
    screenshot(QStringLiteral("host-resume-panel"));
    choose(panel, resume);
    EXPECT_EQ(reply->get().toString(), resume);

    reply = pending(files, QStringLiteral("pickResume"));
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] { return window->resumePanel && window->resumePanel->isVisible(); }, kWait));
    window->resumePanel->reject();
    EXPECT_TRUE(reply->get().isNull());

    // Once the window is gone every call is answered null.
    commands.reset();
    side.reset();
    window.reset();
    EXPECT_TRUE(callOn(files, QStringLiteral("saveTextFile"), ValueMap{{"content", "x"}}).isNull());
}

TEST_F(DesktopWindowsTest, OverlayCommandsAreAnsweredOnlyWhileTheWindowSideIsRegistered) {
    EXPECT_NO_THROW(desktopCall(QStringLiteral("setClickThrough"), false));
    commands.reset();
    for (const char *method : {"showOverlay", "hideOverlay", "resizeOverlay", "setClickThrough"}) {
        EXPECT_THROW(desktopCall(QString::fromLatin1(method)), toolkit::MissingPluginException)
            << method;
    }
    EXPECT_NO_THROW(desktopCall(QStringLiteral("stop"))) << "the capture's own methods stay";
}

}  // namespace
