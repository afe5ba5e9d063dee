#include "server_fixture.h"
#include "speech/speech_decoder.h"
#include "speech/speech_socket_api.h"
#include "speech_audio.h"
#include "support/event_loop.h"
#include "transcription_stand_in.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QUrlQuery>
#include <QWebSocket>

namespace servertest {
namespace {

using namespace std::chrono_literals;

// A client end of the speech socket that records what comes back.
struct SpeechClient {
    QWebSocket socket;
    QList<QJsonObject> messages;
    bool connected = false;
    bool disconnected = false;

    // The handlers capture this. That holds because the socket member makes the struct impossible
    // to copy or move, so its address stays the same for its whole life.
    SpeechClient() {
        QObject::connect(&socket, &QWebSocket::connected, [this] { connected = true; });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { disconnected = true; });
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            // Text that is not a JSON object is recorded as an empty object, so it still counts
            // where a test checks the number of messages.
            messages.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
    }

    // Whether the upgrade succeeded.
    bool open(quint16 port, const QString &sessionId, const QString &token,
              const QString &language = QStringLiteral("en-US"),
              const QString &speaker = QStringLiteral("interviewer")) {
        QUrl url(QStringLiteral("ws://127.0.0.1:%1/api/companion/stt").arg(port));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("sessionId"), sessionId);
        query.addQueryItem(QStringLiteral("speaker"), speaker);
        query.addQueryItem(QStringLiteral("language"), language);
        url.setQuery(query);
        QNetworkRequest request(url);
        // An empty token sends no header at all, which differs from sending a wrong one; the
        // refusal test covers both.
        if (!token.isEmpty()) request.setRawHeader("authorization", "Bearer " + token.toUtf8());
        socket.open(request);
        // Either flag ends the wait, and a time-out with neither set counts as a refusal. Since
        // connected is not reset later, the result is true even for a socket that the server
        // accepts and then closes at once.
        testsupport::pumpUntil([this] { return connected || disconnected; }, 10s);
        return connected;
    }

    // Sends frames of 3200 bytes, 100 ms each, and drops a shorter tail, because the server
    // answers a frame of another size with an error. 300 ms of silence is 9600 bytes and makes
    // three frames. Nothing paces the frames, so a recording goes out much faster than it would be
    // spoken.
    void sendPcm(const QByteArray &pcm) {
        for (qsizetype offset = 0; offset + 3200 <= pcm.size(); offset += 3200) {
            socket.sendBinaryMessage(pcm.mid(offset, 3200));
        }
    }

    // Searches everything received since the client was made, not just new messages, so one that
    // came earlier satisfies it at once. To wait for a second message of the same type, count them
    // instead, as the ordering tests do.
    bool waitFor(const std::function<bool(const QJsonObject &)> &predicate,
                 std::chrono::milliseconds deadline = 20s) {
        return testsupport::pumpUntil(
            [&] { return std::any_of(messages.begin(), messages.end(), predicate); }, deadline);
    }
};

bool isType(const QJsonObject &message, const char *type) {
    return message.value(QStringLiteral("type")).toString() == QLatin1String(type);
}

class SpeechSocketTest : public ServerTest {};

TEST_F(SpeechSocketTest, UpgradeIsRefusedWithoutTokenForeignOrInactiveSession) {
    const auto owner = signIn(QStringLiteral("owner@example.com"));
    const auto other = signIn(QStringLiteral("other@example.com"));
    const auto running = startSession(owner);
    const auto draft = createDraft(owner);

    // Each case differs from a valid request in one respect; the speaker has a default so that
    // only the cases about the speaker need to name it.
    struct Case {
        const char *name;
        QString sessionId;
        QString token;
        QString speaker = QStringLiteral("interviewer");
    };
    // A speaker the server does not know is refused, never taken for the
    // candidate.
    for (const auto &c :
         {Case{"no token", running, QString()},
          Case{"bad token", running, QStringLiteral("not-a-token")},
          Case{"foreign session", running, other.accessToken},
          Case{"missing session", QStringLiteral("sess_missing"), owner.accessToken},
          Case{"draft session", draft, owner.accessToken},
          Case{"unknown speaker", running, owner.accessToken, QStringLiteral("moderator")},
          Case{"speaker in capitals", running, owner.accessToken, QStringLiteral("Candidate")},
          Case{"no speaker", running, owner.accessToken, QString()}}) {
        // A new client for each case, because the flags of a used one stay set.
        SpeechClient client;
        EXPECT_FALSE(client.open(port_, c.sessionId, c.token, QStringLiteral("en-US"), c.speaker))
            << c.name;
    }
    // The control for the cases above: the same running session with its owner's token gets in, so
    // the refusals cannot come from the session itself.
    SpeechClient allowed;
    EXPECT_TRUE(allowed.open(port_, running, owner.accessToken));
}

TEST_F(SpeechSocketTest, PlainRequestToTheSocketPathIsRefused) {
    const auto user = signIn(QStringLiteral("plain@example.com"));
    // The token is valid, so the refusal is not for want of a sign-in.
    const auto reply = get(QStringLiteral("/api/companion/stt?sessionId=x"), user.accessToken);
    EXPECT_EQ(reply.status, 400);
}

TEST_F(SpeechSocketTest, OtherLanguageGetsOneErrorAndItsAudioIsIgnored) {
    const auto user = signIn(QStringLiteral("lang@example.com"));
    const auto id = startSession(user);
    SpeechClient client;
    ASSERT_TRUE(client.open(port_, id, user.accessToken, QStringLiteral("de-DE")));
    ASSERT_TRUE(client.waitFor([](const QJsonObject &m) { return isType(m, "Error"); }));
    // Twenty frames of the correct size, so a frame size error cannot be the source of a second
    // message.
    client.sendPcm(QByteArray(3200 * 20, '\x40'));
    // No event marks that nothing happened, so a fixed wait gives an unwanted message time to
    // arrive before the count is checked.
    testsupport::pumpFor(500ms);
    ASSERT_EQ(client.messages.size(), 1);
    EXPECT_FALSE(client.messages[0].value(QStringLiteral("description")).toString().isEmpty());
    EXPECT_TRUE(client.socket.isValid());
}

TEST_F(SpeechSocketTest, WrongFrameSizeGetsAnErrorAndTheSocketStaysOpen) {
    const auto user = signIn(QStringLiteral("frame@example.com"));
    const auto id = startSession(user);
    SpeechClient client;
    ASSERT_TRUE(client.open(port_, id, user.accessToken, QStringLiteral("en-GB")));
    // One byte short of a frame, and sent directly because sendPcm would drop it.
    client.socket.sendBinaryMessage(QByteArray(3199, '\0'));
    ASSERT_TRUE(client.waitFor([](const QJsonObject &m) { return isType(m, "Error"); }, 10s));
    // The connection has to survive the bad frame and also the correct ones that follow it.
    client.sendPcm(silencePcm(300));
    testsupport::pumpFor(300ms);
    EXPECT_TRUE(client.socket.isValid());
    EXPECT_FALSE(client.disconnected);
}

TEST_F(SpeechSocketTest, SocketsDecodersAndMessagesAreBounded) {
    // With a single decoder the second stream already meets the limit.
    restartServer([](server::ServerConfig &config) { config.speechDecoders = 1; });
    const auto user = signIn(QStringLiteral("bounds@example.com"));
    const auto id = startSession(user);
    SpeechClient first;
    ASSERT_TRUE(first.open(port_, id, user.accessToken));
    // The one decoder of this server is taken: the candidate's stream is
    // refused rather than starving the first, and the client is told why.
    SpeechClient candidate;
    // The result is not checked, because this refusal comes after the upgrade: the server accepts
    // the socket, sends its error and then closes with a code, none of which a refused upgrade
    // could carry.
    candidate.open(port_, id, user.accessToken, QStringLiteral("en-US"),
                   QStringLiteral("candidate"));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return candidate.disconnected; }, 10s));
    EXPECT_EQ(candidate.socket.closeCode(), server::SpeechSocketApi::kAtCapacity);
    EXPECT_TRUE(candidate.socket.closeReason().contains(QStringLiteral("capacity")))
        << qPrintable(candidate.socket.closeReason());
    // The reason also arrives as a message ahead of the close, so a client that looks only at
    // messages learns of it too.
    ASSERT_FALSE(candidate.messages.isEmpty());
    EXPECT_TRUE(isType(candidate.messages[0], "Error"));
    EXPECT_FALSE(first.disconnected);
    // A reconnecting interviewer stream takes the place of its old one.
    SpeechClient second;
    // Same session and, by default, same speaker as the first client. It gets in although the only
    // decoder is in use, since the stream it replaces is the one that holds it.
    ASSERT_TRUE(second.open(port_, id, user.accessToken));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return first.disconnected; }, 10s));
    // A message far over one audio frame closes the socket.
    second.socket.sendBinaryMessage(QByteArray(64 * 1024, '\0'));
    // A frame one byte short only earns an error; this one, more than twenty frames long, ends the
    // connection.
    EXPECT_TRUE(testsupport::pumpUntil([&] { return second.disconnected; }, 10s));
}

TEST_F(SpeechSocketTest, SpokenQuestionIsRecognisedOverTheSocket) {
    if (!server::SpeechDecoder::modelAvailable()) GTEST_SKIP() << "pocketsphinx-en-us missing";
    const auto speech =
        synthesizeSpeech(QStringLiteral("Walk me through a difficult decision you made."));
    if (speech.isEmpty()) GTEST_SKIP() << "flite or sox missing";
    const auto user = signIn(QStringLiteral("speech@example.com"));
    const auto id = startSession(user);
    SpeechClient client;
    ASSERT_TRUE(client.open(port_, id, user.accessToken));
    // The decoder ends an utterance on silence, and the utterance end follows about a second after
    // the speech, so the closing 1800 ms have to be longer than that. With less silence the wait
    // below would run into its deadline.
    client.sendPcm(silencePcm(300) + speech + silencePcm(1800));

    // "UtteranceEnd" closes the utterance, so once it has arrived the interims and the final
    // result are in the list as well.
    ASSERT_TRUE(
        client.waitFor([](const QJsonObject &m) { return isType(m, "UtteranceEnd"); }, 30s));
    qsizetype finalIndex = -1;
    int interims = 0;
    for (qsizetype i = 0; i < client.messages.size(); ++i) {
        const auto &m = client.messages[i];
        if (m.value(QStringLiteral("is_final")).toBool()) {
            EXPECT_TRUE(m.value(QStringLiteral("speech_final")).toBool());
            finalIndex = i;
        } else if (!isType(m, "UtteranceEnd")) {
            ++interims;
        }
    }
    EXPECT_GE(interims, 1);
    // Checked with ASSERT because the index is used below, and -1 means that no final result came.
    ASSERT_GE(finalIndex, 0);
    EXPECT_TRUE(isType(client.messages.last(), "UtteranceEnd"));
    // Only two telling words are looked for, so a small slip of the decoder elsewhere in the
    // sentence does not fail the test.
    const auto text = transcriptOf(client.messages[finalIndex]);
    EXPECT_TRUE(text.contains(QStringLiteral("decision"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("difficult"))) << qPrintable(text);
}

// With a transcription service: PocketSphinx's interims first, then the
// service's text as the final result, or PocketSphinx's own when the service
// fails or stalls past its time-out; "UtteranceEnd" always after the final.
TEST_F(SpeechSocketTest, TranscriptionServiceGivesTheFinalTextOrFallsBackToTheDecoder) {
    const auto speech =
        synthesizeSpeech(QStringLiteral("Walk me through a difficult decision you made."));
    if (speech.isEmpty()) GTEST_SKIP() << "flite or sox missing";
    using Mode = TranscriptionStandIn::Mode;
    struct Case {
        const char *name;
        Mode mode;
        bool serviceText;
    };
    for (const auto &c : {Case{"answers", Mode::Answer, true}, Case{"fails", Mode::Fail, false},
                          Case{"stalls", Mode::Stall, false}}) {
        // A new endpoint for each case, so that its list of requests counts this case alone.
        TranscriptionStandIn endpoint;
        endpoint.mode = c.mode;
        // Unlike what the decoder hears, so the test tells the two apart.
        endpoint.text = QStringLiteral("walk me through the hardest call you made at Initech");
        restartServer([&](server::ServerConfig &config) {
            config.sttUrl = QUrl(endpoint.baseUrl());
            // One second keeps the stalled case short and leaves ample time for the fallback
            // result within waitFor's 20 seconds.
            config.sttTimeoutMs = 1000;
        });
        const auto user = signIn(QStringLiteral("stt-%1@example.com").arg(int(c.mode)));
        const auto id = startSession(user);
        SpeechClient client;
        ASSERT_TRUE(client.open(port_, id, user.accessToken)) << c.name;
        client.sendPcm(silencePcm(300) + speech + silencePcm(2000));
        ASSERT_TRUE(client.waitFor([](const QJsonObject &m) { return isType(m, "UtteranceEnd"); }))
            << c.name;
        // One utterance makes one request, also when the service fails or stalls: the fallback
        // comes without a second try.
        EXPECT_EQ(endpoint.requests.size(), 1) << c.name;
        qsizetype finalIndex = -1;
        int finals = 0;
        for (qsizetype i = 0; i < client.messages.size(); ++i) {
            if (client.messages[i].value(QStringLiteral("is_final")).toBool()) {
                finalIndex = i;
                ++finals;
            }
        }
        ASSERT_EQ(finals, 1) << c.name;
        // An index above 0 shows that something came before the final result, and the next check
        // that the first message was not itself final.
        EXPECT_GT(finalIndex, 0) << c.name << ": no interim before the final";
        EXPECT_FALSE(client.messages[0].value(QStringLiteral("is_final")).toBool()) << c.name;
        EXPECT_TRUE(isType(client.messages.last(), "UtteranceEnd")) << c.name;
        const auto text = transcriptOf(client.messages[finalIndex]);
        if (c.serviceText) {
            EXPECT_EQ(text, endpoint.text) << c.name;
        } else {
            EXPECT_NE(text, endpoint.text) << c.name;
            EXPECT_TRUE(text.contains(QStringLiteral("decision"))) << c.name << qPrintable(text);
        }
    }
}

// A slow service holds its utterance's final result, and everything heard
// after it waits behind it: the client never reads the next utterance's
// words before the final result of the one before, even when the service
// answers the later utterance first.
TEST_F(SpeechSocketTest, ResultsKeepTheirOrderWhileTheServiceIsSlow) {
    const auto first = synthesizeSpeech(QStringLiteral("Tell me about yourself."));
    const auto second =
        synthesizeSpeech(QStringLiteral("Why are you interested in this position?"));
    if (first.isEmpty() || second.isEmpty()) GTEST_SKIP() << "flite or sox missing";
    TranscriptionStandIn endpoint;
    // Requests are kept open until the test calls answer, which lets it choose the order of the
    // replies.
    endpoint.mode = TranscriptionStandIn::Mode::Hold;
    restartServer([&](server::ServerConfig &config) {
        config.sttUrl = QUrl(endpoint.baseUrl());
        // Far longer than the test holds the answers, so that the fallback to the decoder's own
        // text does not give a final result in the meantime.
        config.sttTimeoutMs = 20000;
    });
    const auto user = signIn(QStringLiteral("stt-order@example.com"));
    const auto id = startSession(user);
    SpeechClient client;
    ASSERT_TRUE(client.open(port_, id, user.accessToken));
    client.sendPcm(silencePcm(300) + first + silencePcm(1500) + second + silencePcm(2000));
    // Both utterances decoded and both waiting for the service.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return endpoint.requests.size() == 2; }, 20s));
    // Delivers what is already queued, so that a final result sent too early would be seen by the
    // loop below.
    testsupport::drainEvents();
    for (const auto &message : client.messages) {
        EXPECT_FALSE(message.value(QStringLiteral("is_final")).toBool());
        EXPECT_FALSE(isType(message, "UtteranceEnd"));
    }
    // The two requests travel on connections of their own and may reach the
    // stand-in in either order; the longer question has the longer audio.
    const qsizetype later =
        endpoint.requests[1].body.size() > endpoint.requests[0].body.size() ? 1 : 0;
    // The count before the reply is the baseline: answering the later utterance must add nothing
    // while the earlier one is still waiting.
    const auto heardBefore = client.messages.size();
    endpoint.answer(later, QStringLiteral("why are you interested in this position"));
    testsupport::pumpFor(300ms);
    EXPECT_EQ(client.messages.size(), heardBefore) << "the later final overtook the earlier";
    // This reply frees the whole queue: the first utterance's final result and end, then whatever
    // was held behind them, including the final result answered above.
    endpoint.answer(1 - later, QStringLiteral("tell me about yourself"));
    // Counts to two, because waitFor would be satisfied by the end of the first utterance.
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            return std::count_if(client.messages.begin(), client.messages.end(),
                                 [](const QJsonObject &m) { return isType(m, "UtteranceEnd"); }) ==
                   2;
        },
        20s));
    QStringList finals;
    double lastStart = -1;
    for (const auto &message : client.messages) {
        if (!isType(message, "Results")) continue;
        const double start = message.value(QStringLiteral("start")).toDouble();
        // Equal starts are allowed, since the interims and the final result of one utterance may
        // share theirs. The initial -1 lets a first result at 0 pass.
        EXPECT_GE(start, lastStart) << "a result of an earlier utterance came late";
        lastStart = start;
        if (message.value(QStringLiteral("is_final")).toBool()) finals << transcriptOf(message);
    }
    EXPECT_EQ(finals, (QStringList{QStringLiteral("tell me about yourself"),
                                   QStringLiteral("why are you interested in this position")}));
}

// A name from the session's resume that no dictionary holds is heard over the
// socket; and questions sent faster than anyone speaks (the whole recording
// at once, so that the decoder has a backlog throughout) all come back, in
// order.
TEST_F(SpeechSocketTest, ResumeNamesAreHeardAndABackloggedStreamKeepsEveryQuestionInOrder) {
    if (!server::SpeechDecoder::modelAvailable()) GTEST_SKIP() << "pocketsphinx-en-us missing";
    const QStringList questions{QStringLiteral("Tell me about your two years at Zentrovia."),
                                QStringLiteral("Why are you interested in this position?"),
                                QStringLiteral("What is your greatest strength?")};
    // Each question is followed by 1500 ms of silence, enough for the decoder to end the
    // utterance, so three questions should give three final results.
    QByteArray pcm = silencePcm(300);
    for (const auto &question : questions) {
        const auto speech = synthesizeSpeech(question);
        if (speech.isEmpty()) GTEST_SKIP() << "flite or sox missing";
        pcm += speech + silencePcm(1500);
    }
    const auto user = signIn(QStringLiteral("speech-names@example.com"));
    // Begins with a draft and not with startSession, so that the resume is in the store by the
    // time the session starts.
    const auto id = createDraft(user);
    server().store().insertDocument(
        {id, 0, QStringLiteral("resume"), QStringLiteral("resume.txt"),
         QStringLiteral("Senior Engineer, Zentrovia Logistics, 2021 - 2023\n"
                        "Moved billing to Kubernetes.")});
    ASSERT_EQ(
        post(QStringLiteral("/api/session/start"), {{"sessionId", id}}, user.accessToken).status,
        200);
    SpeechClient client;
    ASSERT_TRUE(client.open(port_, id, user.accessToken));
    client.sendPcm(pcm);
    const auto utteranceEnds = [&] {
        return std::count_if(client.messages.begin(), client.messages.end(),
                             [](const QJsonObject &m) { return isType(m, "UtteranceEnd"); });
    };
    // All three utterances have to be decoded from the backlog, hence a longer deadline than in
    // the tests with one question.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return utteranceEnds() == 3; }, 60s))
        << utteranceEnds();
    QStringList finals;
    double lastStart = -1;
    for (const auto &message : client.messages) {
        EXPECT_FALSE(isType(message, "Error")) << qPrintable(transcriptOf(message));
        if (!isType(message, "Results")) continue;
        const double start = message.value(QStringLiteral("start")).toDouble();
        // Results of a later question must not be followed by one of an earlier question, however
        // long the backlog is.
        EXPECT_GE(start, lastStart) << "a result of an earlier utterance came late";
        lastStart = start;
        if (message.value(QStringLiteral("is_final")).toBool()) finals << transcriptOf(message);
    }
    // Has to be an ASSERT, because the three entries are read by index below.
    ASSERT_EQ(finals.size(), 3) << qPrintable(finals.join(QStringLiteral(" | ")));
    // Each question has a word that the other two lack, so these checks prove the order as well as
    // the completeness.
    EXPECT_TRUE(finals[0].contains(QStringLiteral("zentrovia"))) << qPrintable(finals[0]);
    EXPECT_TRUE(finals[1].contains(QStringLiteral("interested"))) << qPrintable(finals[1]);
    EXPECT_TRUE(finals[2].contains(QStringLiteral("strength"))) << qPrintable(finals[2]);
}

TEST_F(SpeechSocketTest, OpenSocketKeepsTheSessionFromGoingQuiet) {
    const auto user = signIn(QStringLiteral("quiet@example.com"));
    const auto id = startSession(user);
    {
        SpeechClient client;
        ASSERT_TRUE(client.open(port_, id, user.accessToken));
        // The same jump, kQuietMs plus five seconds, is made twice: here with the socket open and
        // below after it has closed. The open socket is thus what accounts for the different
        // status.
        jump(std::chrono::milliseconds(server::Metering::kQuietMs + 5000));
        EXPECT_EQ(server().store().sessionById(id)->status, server::SessionStatus::Active);
        client.socket.close();
        // Closing takes a handshake that runs only while events are pumped, and the client has to
        // live until it is done.
        testsupport::pumpUntil([&] { return client.disconnected; }, 5s);
    }
    // Gives the server's end a chance to handle the close before the second jump; otherwise the
    // session could still count as having an open socket.
    testsupport::drainEvents();
    jump(std::chrono::milliseconds(server::Metering::kQuietMs + 5000));
    EXPECT_EQ(server().store().sessionById(id)->status, server::SessionStatus::Paused);
}

}  // namespace
}  // namespace servertest
