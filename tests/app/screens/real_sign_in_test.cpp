#include "../accounts_test_support.h"
#include "../shell/shell_fixture.h"
#include "screen_capture.h"
#include "screen_fixtures.h"

#include "src/app/velquor_app.h"
#include "src/auth/auth_controller.h"
#include "src/auth/production_auth_repository.h"
#include "src/platform/package_info.h"
#include "src/screens/desktop_shell.h"
#include "src/screens/login_screen.h"
#include "src/services/backend_client.h"
#include "support/fake_capture_host.h"
#include "support/fake_file_picker.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/real_clock.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace screentest;
using testsupport::pumpUntil;

// The real reference server as a separate process on a free loopback port,
// with its development stand-ins (sign-in page, checkout) switched on when
// this build of the server has them behind a flag.
class ServerProcess {
public:
    // Port 0 lets the system choose a free port, so parallel runs do not collide; the number is
    // then read from the server's own output.
    bool start() {
        const QString program = QStringLiteral(VELQUOR_SERVER_BIN);
        QStringList arguments{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                              QStringLiteral("--data"), data_.path()};
        QProcess help;
        help.start(program, {QStringLiteral("--help")});
        if (!help.waitForFinished(20000)) return false;
        // The flag is passed only when the help text lists it, so a server built without it is not
        // started with an option it does not know.
        if (help.readAllStandardOutput().contains("--dev-stand-ins"))
            arguments << QStringLiteral("--dev-stand-ins");

        process_.start(program, arguments);
        static const QRegularExpression listening(QStringLiteral("listening on port (\\d+)"));
        QString output;
        const bool up = pumpUntil(
            [&] {
                // The output is collected across reads, so "listening on" and " port 40123"
                // arriving separately still match. It also becomes the failure message.
                output += QString::fromUtf8(process_.readAllStandardError());
                const auto match = listening.match(output);
                if (match.hasMatch()) port_ = match.captured(1).toUShort();
                // The wait also ends when the process has stopped, so a server that fails at once
                // does not cost the full thirty seconds; the port is then still 0.
                return port_ != 0 || process_.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(30));
        if (!up || port_ == 0) ADD_FAILURE() << "server did not start: " << output.toStdString();
        return port_ != 0;
    }
    // Asks the server to stop and kills it after ten seconds without an answer. The last wait lets
    // it end before the members go, and the process object is destroyed before the data directory,
    // which is declared ahead of it.
    ~ServerProcess() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(10000)) process_.kill();
        process_.waitForFinished(5000);
    }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

private:
    QTemporaryDir data_;
    QProcess process_;
    quint16 port_ = 0;
};

// Where the application sends the user's browser. It remembers the address;
// `completeSignIn` then does what a person does in the browser: open the
// page and send its form.
class StandInBrowser : public UrlLauncher {
public:
    explicit StandInBrowser(QNetworkAccessManager &network) : network_(network) {}
    QList<QUrl> opened;

    // Reports success at once without loading anything, so the application goes on waiting for a
    // sign-in until the test completes it.
    QCoro::Task<bool> openUrl(QUrl url) override {
        opened << url;
        co_return true;
    }

    // The status of the page and of the form's submission.
    std::pair<int, int> completeSignIn(const QUrl &page, const QString &email,
                                       const QString &name) {
        // The page is loaded before its form is sent, and the form goes to the same address, query
        // included.
        const int shown = status(network_.get(QNetworkRequest(page)));
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("email"), email);
        form.addQueryItem(QStringLiteral("displayName"), name);
        QNetworkRequest post(page);
        post.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        const int sent = status(network_.post(post, form.toString(QUrl::FullyEncoded).toUtf8()));
        return {shown, sent};
    }

private:
    // Returns 0 when no HTTP status came back, for example after a refused connection or a
    // timeout, so a comparison with 200 fails clearly.
    static int status(QNetworkReply *reply) {
        pumpUntil([reply] { return reply->isFinished(); }, std::chrono::seconds(20));
        const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return code;
    }
    QNetworkAccessManager &network_;
};

TEST(RealSignIn, TheLoginButtonSignsInThroughTheServersPageAndTheGateShowsTheShell) {
    ServerProcess server;
    ASSERT_TRUE(server.start());

    QNetworkAccessManager network;
    toolkit::RealClock clock;
    const BackendClient client(server.origin() + QStringLiteral("/api"), &clock, &network);
    accounts_test::FakeSecureStorage storage;
    StandInBrowser browser(network);
    accounts_test::TestFileSystem files;
    BuildPackageInfo packageInfo;
    ProductionAuthRepository repository(client, storage, browser, files);
    AuthController auth(repository);
    // The two ends are linked: the fake capture host answers on the first and the application
    // speaks on the second.
    auto link = toolkit::BinaryMessenger::createPair();
    testsupport::FakeCaptureHost host(link.first.get());
    testsupport::FakeFilePicker picker;

    AppEnvironment environment;
    environment.messenger = link.second.get();
    environment.clock = &clock;
    environment.network = &network;
    environment.urlLauncher = &browser;
    environment.filePicker = &picker;
    environment.secureStorage = &storage;
    environment.packageInfo = &packageInfo;
    environment.apiBaseUrl = client.baseUrl();
    // Held by pointer so that the test can destroy the application while the objects its
    // environment points to still exist.
    auto app = std::make_unique<VelquorApp>(auth, environment);
    app->resize(1000, 720);
    app->show();

    // The real manifest lets the application through; nothing is stored, so
    // the login screen follows.
    ASSERT_TRUE(pumpUntil([&] { return shows(app.get(), QStringLiteral("Continue with Google")); },
                          std::chrono::seconds(30)));
    press(app.get(), QStringLiteral("Continue with Google"));
    ASSERT_TRUE(pumpUntil([&] { return !browser.opened.isEmpty(); }, std::chrono::seconds(30)));
    const QUrl page = browser.opened.first();
    // Just the start of the address is compared, which proves that the page is the server's own
    // and leaves its path and query open.
    EXPECT_EQ(page.toString().left(server.origin().size()), server.origin());
    EXPECT_TRUE(shows(app.get(), QStringLiteral("Cancel sign-in")));

    const auto [shown, sent] =
        browser.completeSignIn(page, QStringLiteral("ada@example.com"), QStringLiteral("Ada"));
    EXPECT_EQ(shown, 200);
    EXPECT_EQ(sent, 200);

    ASSERT_TRUE(pumpUntil([&] { return app->findChild<DesktopShell *>() != nullptr; },
                          std::chrono::seconds(30)));
    EXPECT_EQ(auth.status(), AuthStatus::authenticated);
    EXPECT_EQ(auth.session()->user.email, QStringLiteral("ada@example.com"));
    // The stored refresh token is checked here and again after logging out, when it must be gone.
    EXPECT_TRUE(storage.entries.contains(ProductionAuthRepository::kRefreshTokenKey));
    testsupport::saveScreen(*app, "signed_in_shell");

    // Logging out ends the session on the server and returns to sign-in.
    ASSERT_TRUE(settled(app->findChild<DesktopShell *>()));
    signOutThroughAccountPanel(app.get());
    ASSERT_TRUE(pumpUntil([&] { return app->findChild<LoginScreen *>() != nullptr; },
                          std::chrono::seconds(30)));
    EXPECT_FALSE(storage.entries.contains(ProductionAuthRepository::kRefreshTokenKey));
    // Destroying the shell may leave disposals pending, so the test pumps until their count is 0
    // while the network, the host and the server are still alive.
    app.reset();
    EXPECT_TRUE(pumpUntil([] { return DesktopShell::pendingDisposals() == 0; }));
}

}  // namespace
