// The session model without any view: coalesced change notices, and a model
// destroyed while one of its operations waits on a peer (host, backend, file
// dialog, consent), which must end that operation without touching the model.

#include "shell_fixture.h"

#include "src/screens/interview_session_model.h"
#include "support/loopback_backend.h"
#include "support/virtual_clock.h"

#include <QAction>
#include <QCoroSignal>
#include <QTemporaryDir>

#include <functional>

using shelltest::ShellHarness;
using testsupport::LoopbackBackend;
using testsupport::ScriptedReply;
using toolkit::ValueMap;

namespace {

// A consent that is given when `given` is triggered.
QCoro::Task<bool> consentOn(QAction *given) {
    co_await qCoro(given, &QAction::triggered);
    co_return true;
}

class InterviewSessionModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(backend.start());
        shelltest::scriptStartupLoads(backend, 1800, false);
        harness.emplace(clock, backend.apiBase(), QStringLiteral("token-1"));
    }
    void TearDown() override {
        model.reset();
        // The engine's disposal runs on after the model; nothing of it may be left.
        EXPECT_TRUE(
            testsupport::pumpUntil([] { return InterviewSessionModel::pendingDisposals() == 0; }));
        harness.reset();
    }

    InterviewSessionModel &create() {
        model = std::make_unique<InterviewSessionModel>(harness->auth, harness->environment,
                                                        harness->picker);
        return *model;
    }
    // A six-byte Word file to pick as the resume.
    QString makeResume() {
        const QString path = dir.filePath(QStringLiteral("resume.docx"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("resume");
        return path;
    }
    bool settledLoads() {
        return testsupport::pumpUntil(
            [this] { return !model->checkingPermissions() && !model->walletLoading(); });
    }

    testsupport::VirtualClock clock;
    LoopbackBackend backend;
    QTemporaryDir dir;
    std::optional<ShellHarness> harness;
    std::unique_ptr<InterviewSessionModel> model;
};

TEST_F(InterviewSessionModelTest, ChangesInOneTurnAreAnnouncedOnce) {
    create();
    ASSERT_TRUE(settledLoads());
    testsupport::drainEvents();
    int changed = 0;
    QObject::connect(model.get(), &InterviewSessionModel::changed, [&changed] { ++changed; });
    model->setStatus(QStringLiteral("One"));
    model->setError(QStringLiteral("Two"));
    model->selectAudioSource(QStringLiteral("us.zoom"));
    model->selectLanguage(QStringLiteral("en-GB"));
    EXPECT_EQ(changed, 0) << "announced before the turn ended";
    testsupport::drainEvents();
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(model->status(), QStringLiteral("One"));
    EXPECT_EQ(model->error(), QStringLiteral("Two"));
    EXPECT_EQ(model->selectedAudioSourceId(), QStringLiteral("us.zoom"));
    EXPECT_EQ(model->interviewLanguage(), QStringLiteral("en-GB"));
}

TEST_F(InterviewSessionModelTest, ConsentGateDecidesWhetherAnythingIsUploaded) {
    const QString resume = makeResume();
    const struct {
        const char *name;
        std::function<QCoro::Task<bool>()> gate;
        QString error;
    } cases[] = {
        {"declined", []() -> QCoro::Task<bool> { co_return false; }, QString()},
        {"failed",
         []() -> QCoro::Task<bool> {
             throw std::runtime_error("Exception: Could not record your consent");
             co_return true;
         },
         QStringLiteral("Could not record your consent")},
    };
    create();
    ASSERT_TRUE(settledLoads());
    harness->picker.choose({testsupport::FakeFilePicker::local(resume, 6)});
    testsupport::await(model->_pickResume());
    ASSERT_TRUE(model->hasResume());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        model->setError(std::nullopt);
        model->setConsentGate(c.gate);
        testsupport::await(model->_start());
        EXPECT_FALSE(model->starting());
        EXPECT_FALSE(model->running());
        EXPECT_EQ(model->error().value_or(QString()), c.error);
        EXPECT_EQ(backend.requestCount(QStringLiteral("/api/resume")), 0);
    }
}

// Each case leaves one operation of a new model waiting on its peer, destroys
// the model, then lets the peer answer: the operation must end there (under
// the sanitizers a resumption into the freed model fails the run).
TEST_F(InterviewSessionModelTest, DestroyedWhileAnOperationWaitsEndsThatOperation) {
    const QString resume = makeResume();
    QAction consentGiven;

    const struct {
        const char *name;
        // Leaves the operation waiting; returns what lets the peer answer.
        std::function<std::function<void()>()> wait;
    } cases[] = {
        {"permission check",
         [this]() -> std::function<void()> {
             harness->host.hold(QStringLiteral("checkPermissions"));
             create();
             EXPECT_TRUE(testsupport::pumpUntil(
                 [this] { return harness->host.callCount(QStringLiteral("checkPermissions")); }));
             return [this] {
                 EXPECT_TRUE(harness->host.takeHeld(QStringLiteral("checkPermissions")));
             };
         }},
        {"wallet",
         [this]() -> std::function<void()> {
             backend.setDefault("GET", QStringLiteral("/api/billing/wallet"),
                                ScriptedReply::hold());
             create();
             EXPECT_TRUE(testsupport::pumpUntil([this] { return backend.heldCount() > 0; }));
             // The request may have gone with the model's client; then there is nothing to
             // answer. A busy machine can see a second load start before the model goes (the
             // screen refreshes the wallet when the application becomes active): answer all.
             return [this] {
                 while (backend.releaseHeld(
                     ScriptedReply::json(200, ValueMap{{QStringLiteral("balanceSeconds"), 60}}))) {
                 }
             };
         }},
        {"consent",
         [this, &consentGiven, &resume]() -> std::function<void()> {
             InterviewSessionModel &model = create();
             EXPECT_TRUE(settledLoads());
             harness->picker.choose({testsupport::FakeFilePicker::local(resume, 6)});
             testsupport::await(model._pickResume());
             bool asked = false;
             model.setConsentGate([&consentGiven, &asked] {
                 asked = true;
                 return consentOn(&consentGiven);
             });
             model._start();
             EXPECT_TRUE(testsupport::pumpUntil([&asked] { return asked; }));
             return [&consentGiven] { consentGiven.trigger(); };
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::function<void()> answer = c.wait();
        const int listed = harness->host.callCount(QStringLiteral("listAudioSources"));
        model.reset();
        answer();
        // Whatever else the gone model had in flight ends with its connection.
        backend.dropHeld();
        testsupport::drainEvents();
        EXPECT_TRUE(
            testsupport::pumpUntil([] { return InterviewSessionModel::pendingDisposals() == 0; }));
        // Nothing went on after the model was gone.
        EXPECT_EQ(backend.requestCount(QStringLiteral("/api/resume")), 0);
        EXPECT_EQ(harness->host.callCount(QStringLiteral("listAudioSources")), listed);
        harness->host.clearCalls();
        shelltest::scriptStartupLoads(backend, 1800, false);
    }
}

}  // namespace
