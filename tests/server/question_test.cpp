/*
 * Posts interview questions to a running test server and checks three views of the result against
 * each other: the HTTP reply, the stored answers and the deltas a live socket receives. A typical
 * test signs a user in, starts a session, sends turns through ask() and reads the JSON that comes
 * back. Tests that involve a language model first restart the server with its model URL set to a
 * loopback endpoint, either a scripted FakeChatServer or a socket that stays silent, and only then
 * sign in. The fake endpoint runs on the test's own event loop, so it answers only while that loop
 * is being pumped. Between questions, tests step time forward by 16 seconds to leave the
 * fifteen-second window in which the same words count as a repeat.
 */
#include "answering/plain_text.h"
#include "api/live_answer_api.h"
#include "api/question_api.h"
#include "domain/answer_service.h"
#include "domain/session_service.h"
#include "resume_fixture.h"
#include "server_fixture.h"
#include "support/event_loop.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

namespace servertest {
namespace {

using namespace std::chrono_literals;

// A stand-in for an OpenAI-compatible endpoint: answers every request with
// the scripted status and server-sent events, and records what it was sent.
class FakeChatServer {
public:
    int status = 200;
    // Read afresh when a request is complete, so a test can change the status and the events
    // between questions without a new server.
    QList<QByteArray> events;  // the data of each event, "[DONE]" included when wanted
    // The raw request as received: request line, headers and body. Each complete request
    // overwrites the one before, so checks on it see only the latest.
    QByteArray lastRequest;

    // Port 0 lets the system pick a free port, and because listening starts here, url() can report
    // the real port as soon as the object exists. The handlers capture this, so the object has to
    // stay where it is while connections are open.
    FakeChatServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            // One newConnection signal may stand for several waiting connections, so the queue is
            // drained rather than read once.
            while (auto *socket = server_.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { onData(socket); });
                // Accepted sockets belong to server_ and would otherwise stay allocated until it
                // is destroyed. deleteLater puts the deletion off until the socket's own signal
                // handlers have returned.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url() const {
        return QStringLiteral("http://127.0.0.1:%1/v1").arg(server_.serverPort());
    }

private:
    // Collects bytes until a whole request is in. TCP may deliver a request in several pieces, so
    // an incomplete header block or body makes this return and wait for the next readyRead; the
    // reply is written only once everything has arrived.
    void onData(QTcpSocket *socket) {
        auto &buffer = buffers_[socket];
        buffer += socket->readAll();
        const auto headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) return;
        // Header names are case-insensitive, so the search runs on a lower-case copy; the buffer
        // itself keeps the bytes as sent for lastRequest.
        const auto head = buffer.left(headerEnd).toLower();
        const auto at = head.indexOf("content-length:");
        // "content-length:" is 15 characters long, so the value starts at at + 15 and runs to the
        // carriage return. For "content-length: 42" followed by a line end, the return is at at +
        // 18, which leaves three characters, " 42", trimmed and read as 42. Without the header the
        // body counts as empty.
        const qsizetype length =
            at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        // The 4 is the blank line that ends the headers. With headerEnd at 100 and a length of 42,
        // the request is complete at 146 bytes.
        if (buffer.size() < headerEnd + 4 + length) return;
        lastRequest = buffer;
        QByteArray body;
        // Each entry becomes one server-sent event: "[DONE]" goes out as "data: [DONE]" and a
        // blank line, which is what ends an event. An empty list gives an empty body, as the
        // server error case uses.
        for (const auto &event : events) body += "data: " + event + "\n\n";
        const QByteArray reason = status == 200 ? "OK" : "Error";
        // All events go out in a single write with their total length, so the client may receive
        // the whole stream at once rather than piece by piece.
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " " + reason +
                      "\r\nContent-Type: text/event-stream\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Closes only after the buffered response has been written out, so the body is not cut
        // short.
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    // Partial requests are kept by socket, so connections open at the same time cannot mix their
    // bytes.
    QHash<QTcpSocket *, QByteArray> buffers_;
};

// Builds one streamed completion event, for example {"choices":[{"delta":{"content":"Hi"}}]}. The
// compact form matters: indented JSON would contain line breaks, and a line break ends a data line
// in an event stream.
QByteArray chunk(const QString &content) {
    return QJsonDocument(
               QJsonObject{{"choices",
                            QJsonArray{QJsonObject{{"delta", QJsonObject{{"content", content}}}}}}})
        .toJson(QJsonDocument::Compact);
}

class QuestionTest : public ServerTest {
protected:
    // Sends one interviewer turn and returns the reply whatever its status, so callers check the
    // status themselves. The caller picks the turn id: reusing one within a session marks the
    // question as a duplicate, so tests that want a fresh answer count it up.
    HttpResult ask(const SignedIn &user, const QString &sessionId, const QString &turnId,
                   const QString &text) {
        return post(QStringLiteral("/api/question"),
                    {{"sessionId", sessionId},
                     {"turnId", turnId},
                     {"text", text},
                     {"speakerRole", "interviewer"},
                     {"transcriptConfidence", 0.9}},
                    user.accessToken);
    }

    // A missing or non-string answer also comes back as an empty string, so empty here means that
    // no answer text was given, not that the field was present.
    static QString answerOf(const HttpResult &reply) {
        return reply.json.value(QStringLiteral("answer")).toString();
    }
};

// The reference documents of a session are split into passages once, off
// the event loop, however many questions it answers.
TEST_F(QuestionTest, ReferencesAreSplitOncePerSession) {
    const auto user = signIn(QStringLiteral("splits@example.com"));
    const auto id = startResumeSession(user);
    const QString questions[] = {
        QStringLiteral("Why do you want to work here?"),
        QStringLiteral("Tell me about a time you improved a data pipeline."),
        QStringLiteral("What interests you about this role?"),
    };
    int turn = 0;
    for (const auto &question : questions) {
        const auto reply = ask(user, id, QStringLiteral("t%1").arg(++turn), question);
        ASSERT_EQ(reply.status, 200) << reply.body.constData();
        EXPECT_FALSE(answerOf(reply).isEmpty()) << qPrintable(question);
        advance(16s);  // not a repeat
    }
    // Three answered questions, one split. The exact figure also needs the counter to start at
    // zero, so nothing earlier in the test may have split references on this server.
    EXPECT_EQ(server().answers().referenceSplits(), 1);

    const auto other = signIn(QStringLiteral("splits2@example.com"));
    const auto otherId = startResumeSession(other);
    // The first question of another session takes the count from 1 to 2, which shows that the
    // split passages are kept for a session and not for the server as a whole.
    ASSERT_EQ(ask(other, otherId, QStringLiteral("t1"), questions[0]).status, 200);
    EXPECT_EQ(server().answers().referenceSplits(), 2);
}

TEST_F(QuestionTest, AnswersAQuestionWithOrderedLiveDeltasEndingInTheAnswer) {
    const auto user = signIn(QStringLiteral("ask@example.com"));
    const auto id = startResumeSession(user);
    LiveClient live;
    ASSERT_TRUE(live.open(port_, id, user.accessToken));
    // The question must wait until the server counts this client as a listener. The checks below
    // expect the deltas from sequence 1 on, and one published before the client was registered
    // would be missing.
    testsupport::pumpUntil([&] { return server().live().listeners(id) == 1; }, 5s);

    const auto reply = ask(user, id, QStringLiteral("turn_1"),
                           QStringLiteral("tell me about a time you improved a data pipeline"));
    ASSERT_EQ(reply.status, 200) << reply.body.constData();
    EXPECT_TRUE(reply.json.value(QStringLiteral("ok")).toBool());
    EXPECT_TRUE(reply.json.value(QStringLiteral("isQuestion")).toBool());
    EXPECT_TRUE(reply.json.value(QStringLiteral("shouldAnswer")).toBool());
    EXPECT_FALSE(reply.json.value(QStringLiteral("duplicate")).toBool());
    // The reply carries the tidied question, not the words as sent: "tell me about ... pipeline"
    // comes back with a capital and a full stop.
    EXPECT_EQ(reply.json.value(QStringLiteral("question")).toString(),
              QStringLiteral("Tell me about a time you improved a data pipeline."));
    const auto answer = answerOf(reply);
    EXPECT_TRUE(answer.contains(QStringLiteral("Northwind Analytics"))) << qPrintable(answer);
    // JSON numbers are doubles in Qt, so this checks that a timing is present as a number and says
    // nothing about its size.
    EXPECT_TRUE(reply.json.value(QStringLiteral("timeToFirstTokenMs")).isDouble());
    EXPECT_TRUE(reply.json.value(QStringLiteral("latencyMs")).isDouble());

    // The reply and the deltas travel over different connections and may arrive in either order.
    // Each delta carries the answer so far, so the last one has arrived when its text equals the
    // full answer.
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            return !live.messages.isEmpty() &&
                   live.messages.last().value(QStringLiteral("answer")).toString() == answer;
        },
        5s));
    // At least two messages means the answer was built up in steps and not sent whole in one.
    ASSERT_GE(live.messages.size(), 2);
    for (qsizetype i = 0; i < live.messages.size(); ++i) {
        const auto &m = live.messages[i];
        EXPECT_EQ(m.value(QStringLiteral("type")).toString(), QStringLiteral("answer_delta"));
        EXPECT_EQ(m.value(QStringLiteral("turnId")).toString(), QStringLiteral("turn_1"));
        // Sequence numbers start at 1 and have no gaps: the message at index 0 carries 1, the next
        // carries 2.
        EXPECT_EQ(m.value(QStringLiteral("sequence")).toInt(), i + 1);
        EXPECT_EQ(m.value(QStringLiteral("question")).toString(),
                  reply.json.value(QStringLiteral("question")).toString());
    }
    // However many deltas were sent, the turn leaves a single stored answer, with the same text as
    // the reply.
    const auto stored = server().store().answersOfSession(id);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].answer, answer);
}

// A short resume has little to say, and keeping clear of the last answers
// must not leave the composer with nothing: a long session of ordinary
// questions, with follow-ups and repeats, on one job, one bullet and three
// skills gets an answer to every one of them.
TEST_F(QuestionTest, ALongSessionOnAOneJobResumeAnswersEveryQuestion) {
    const auto user = signIn(QStringLiteral("onejob@example.com"));
    // This session is put together by hand because it needs its own small profile and resume:
    // first the draft, then its document, then the start call that lets it take questions.
    const auto id =
        server().sessions().createDraft(user.userId, QStringLiteral("Sam Okafor"), oneJobProfile());
    server().store().insertDocument(
        {id, 0, QStringLiteral("resume"), QStringLiteral("resume.docx"), oneJobResumeText()});
    ASSERT_EQ(
        post(QStringLiteral("/api/session/start"), {{"sessionId", id}}, user.accessToken).status,
        200);

    const QStringList ordinary{
        QStringLiteral("Tell me about yourself."),
        QStringLiteral("Why do you want this job?"),
        QStringLiteral("What are your strengths?"),
        QStringLiteral("Can you tell me more about that?"),
        QStringLiteral("Do you prefer working alone or in a team?"),
        QStringLiteral("How do you make sure a job is done safely?"),
        QStringLiteral("Tell me about a time you worked under pressure."),
        QStringLiteral("What would you do differently?"),
        QStringLiteral("How do you handle conflict with a colleague?"),
        QStringLiteral("What is your biggest weakness?"),
        QStringLiteral("Where do you see yourself in five years?"),
        QStringLiteral("How do you go about finding a fault in a circuit?"),
        QStringLiteral("What was the hardest bit and how did you get through it?"),
        QStringLiteral("Do you prefer early starts or late finishes?"),
        QStringLiteral("Have you used PAT testing equipment?"),
        QStringLiteral("How do you plan your day on site?"),
        QStringLiteral("Tell me about a difficult customer you dealt with."),
        QStringLiteral("What did you learn from that?"),
        QStringLiteral("How do you keep up with the regulations?"),
        QStringLiteral("When could you start and do you have any holidays booked?"),
        QStringLiteral("Do you have any questions for us?"),
        QStringLiteral("Tell me about a mistake you made."),
        QStringLiteral("How do you handle a deadline you cannot meet?"),
        QStringLiteral("Do you prefer big projects or small jobs?"),
        QStringLiteral("How would you explain a fault to a customer?"),
        QStringLiteral("What are you proudest of?"),
        QStringLiteral("Can you give me another example?"),
        QStringLiteral("How do you handle feedback?"),
        QStringLiteral("What would your manager say about you?"),
        QStringLiteral("How do you test an installation before you sign it off?"),
        QStringLiteral("Why are you looking to leave?"),
        QStringLiteral("What motivates you?"),
        QStringLiteral("How do you deal with a job that runs over?"),
        QStringLiteral("Have you worked with Cable installation?"),
        QStringLiteral("What do you do when you are not sure how to proceed?"),
        QStringLiteral("Do you prefer working indoors or outdoors?"),
        QStringLiteral("Tell me about a challenge you overcame."),
        QStringLiteral("What are you looking for in a manager?"),
        QStringLiteral("Would you be open to a few call-outs at weekends?"),
        QStringLiteral("Anything else you would like to add?"),
    };
    // Then some again, each three times over, as an interviewer circles back
    // to a question or presses for more: the third time, both answers to keep
    // clear of have used the same material.
    const QStringList pressed{
        QStringLiteral("Do you prefer working alone or in a team?"),
        QStringLiteral("Can you tell me more about that?"),
        QStringLiteral("Do you have any questions for us?"),
        QStringLiteral("What would you do differently?"),
        QStringLiteral("Anything else you would like to add?"),
        QStringLiteral("What did you learn from that?"),
        QStringLiteral("What are your strengths?"),
    };
    // Takes the first 39 of the 40 ordinary questions; the last, "Anything else you would like to
    // add?", still gets asked as one of the pressed ones. With 7 pressed questions three times
    // each, that makes 39 + 21 = 60 turns.
    QStringList questions = ordinary.mid(0, 39);
    for (const auto &question : pressed) questions << question << question << question;

    // Failures are gathered instead of stopping at the first, so one run lists every question that
    // went without an answer, with its turn number, status and reply body.
    QStringList unanswered;
    int turn = 0;
    for (const auto &question : questions) {
        const auto reply = ask(user, id, QStringLiteral("t%1").arg(++turn), question);
        advance(16s);  // no question is a repeat within the window
        // A status of 200 is not enough, since chatter gets one too: the reply must also hold text
        // and say that the question should be answered.
        if (reply.status != 200 || answerOf(reply).isEmpty() ||
            !reply.json.value(QStringLiteral("shouldAnswer")).toBool())
            unanswered << QStringLiteral("%1 \"%2\": %3 %4")
                              .arg(turn)
                              .arg(question)
                              .arg(reply.status)
                              .arg(QString::fromUtf8(reply.body));
    }
    EXPECT_EQ(questions.size(), 60);
    EXPECT_TRUE(unanswered.isEmpty()) << qPrintable(unanswered.join(u'\n'));
    // One stored answer for each of the 60 turns, the repeated questions included.
    EXPECT_EQ(server().store().answersOfSession(id).size(), 60);
}

// Chatter is a normal outcome and not an error: the request succeeds, shouldAnswer is false, the
// answer is empty and nothing is stored for the session.
TEST_F(QuestionTest, ChatterIsNotAnswered) {
    const auto user = signIn(QStringLiteral("chatter@example.com"));
    const auto id = startResumeSession(user);
    const auto reply = ask(user, id, QStringLiteral("turn_1"), QStringLiteral("can you hear me"));
    ASSERT_EQ(reply.status, 200);
    EXPECT_FALSE(reply.json.value(QStringLiteral("shouldAnswer")).toBool());
    EXPECT_TRUE(answerOf(reply).isEmpty());
    EXPECT_TRUE(server().store().answersOfSession(id).isEmpty());
}

TEST_F(QuestionTest, RepeatsAreDuplicatesByTurnAndWithinFifteenSeconds) {
    const auto user = signIn(QStringLiteral("dup@example.com"));
    const auto id = startResumeSession(user);
    const auto question = QStringLiteral("Why do you want this role?");
    const auto first = ask(user, id, QStringLiteral("turn_1"), question);
    ASSERT_EQ(first.status, 200);
    EXPECT_FALSE(first.json.value(QStringLiteral("duplicate")).toBool());

    // The same turn id sent again, as a client retrying a request would do.
    const auto sameTurn = ask(user, id, QStringLiteral("turn_1"), question);
    EXPECT_TRUE(sameTurn.json.value(QStringLiteral("duplicate")).toBool());
    // A new turn id with the same words. The text differs from the first only in its lower-case
    // "why" and missing question mark, so the comparison has to ignore both.
    const auto sameWords =
        ask(user, id, QStringLiteral("turn_2"), QStringLiteral("why do you want this role"));
    EXPECT_TRUE(sameWords.json.value(QStringLiteral("duplicate")).toBool());

    // One second past the fifteen-second window, the same words under a new turn id are a new
    // question and get an answer again.
    advance(16s);
    const auto later = ask(user, id, QStringLiteral("turn_3"), question);
    EXPECT_FALSE(later.json.value(QStringLiteral("duplicate")).toBool()) << later.body.constData();
    EXPECT_FALSE(answerOf(later).isEmpty());
}

TEST_F(QuestionTest, RefusesForeignDraftAndBadRequests) {
    const auto owner = signIn(QStringLiteral("own@example.com"));
    const auto other = signIn(QStringLiteral("foreign@example.com"));
    const auto running = startResumeSession(owner);
    const auto draft = createResumeDraft(owner);
    const auto text = QStringLiteral("What is your greatest strength?");
    // Another user's session is reported as not found rather than as forbidden.
    EXPECT_EQ(ask(other, running, QStringLiteral("t"), text).status, 404);
    // The owner's own session, but still a draft: it has to be started before it takes questions.
    EXPECT_EQ(ask(owner, draft, QStringLiteral("t"), text).status, 409);
    // The text field is left out; session, turn and token are all valid, so the missing text is
    // what is refused.
    EXPECT_EQ(post(QStringLiteral("/api/question"), {{"sessionId", running}, {"turnId", "t"}},
                   owner.accessToken)
                  .status,
              400);
    // A complete body for a running session, sent without an access token.
    EXPECT_EQ(post(QStringLiteral("/api/question"),
                   {{"sessionId", running}, {"turnId", "t"}, {"text", text}})
                  .status,
              401);
}

TEST_F(QuestionTest, LiveSocketRequiresTheOwner) {
    const auto owner = signIn(QStringLiteral("liveown@example.com"));
    const auto other = signIn(QStringLiteral("liveother@example.com"));
    const auto id = startResumeSession(owner);
    LiveClient noToken, foreign, allowed;
    // An empty token and a valid token of another user must both fail to open the socket; only the
    // session's owner gets in, so being signed in is not enough.
    EXPECT_FALSE(noToken.open(port_, id, QString()));
    EXPECT_FALSE(foreign.open(port_, id, other.accessToken));
    EXPECT_TRUE(allowed.open(port_, id, owner.accessToken));
}

TEST_F(QuestionTest, ALiveSocketIsClosedForLargeMessagesAndReplacedOnReconnect) {
    const auto user = signIn(QStringLiteral("livebounds@example.com"));
    const auto id = startResumeSession(user);
    LiveClient first, second;
    ASSERT_TRUE(first.open(port_, id, user.accessToken));
    ASSERT_TRUE(second.open(port_, id, user.accessToken));
    // Opening the second socket for the same session makes the server close the first, while the
    // newer one stays connected.
    EXPECT_TRUE(testsupport::pumpUntil([&] { return first.disconnected; }, 10s));
    EXPECT_FALSE(second.disconnected);
    // 4096 characters is more than the server accepts from a live client, and it answers by
    // closing the connection.
    second.socket.sendTextMessage(QString(4096, u'x'));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return second.disconnected; }, 10s));
}

TEST_F(QuestionTest, LanguageModelStreamsItsAnswer) {
    FakeChatServer chat;
    // The answer is spread over two events, and the space that joins them is at the end of the
    // first. The closing "[DONE]" marks the end of the stream and is not answer text.
    chat.events = {chunk(QStringLiteral("At Northwind Analytics ")),
                   chunk(QStringLiteral("I rebuilt the billing pipeline.")),
                   QByteArrayLiteral("[DONE]")};
    restartServer([&](server::ServerConfig &config) {
        // The configured URL ends in /v1 and the server appends the rest of the path itself, as
        // the check for "POST /v1/chat/completions" below confirms.
        config.llmUrl = QUrl(chat.url());
        config.llmModel = QStringLiteral("test-model");
        config.llmKey = "sk-test";
    });
    const auto user = signIn(QStringLiteral("llm@example.com"));
    const auto id = startResumeSession(user);
    LiveClient live;
    ASSERT_TRUE(live.open(port_, id, user.accessToken));
    testsupport::pumpUntil([&] { return server().live().listeners(id) == 1; }, 5s);

    const auto reply = ask(user, id, QStringLiteral("turn_1"),
                           QStringLiteral("Tell me about your billing pipeline work."));
    ASSERT_EQ(reply.status, 200) << reply.body.constData();
    EXPECT_EQ(answerOf(reply),
              QStringLiteral("At Northwind Analytics I rebuilt the billing pipeline."));
    EXPECT_TRUE(chat.lastRequest.startsWith("POST /v1/chat/completions"));
    // The request is lowered first because the case of header names is not fixed; the test key is
    // all lower case, so it still matches.
    EXPECT_TRUE(chat.lastRequest.toLower().contains("authorization: bearer sk-test"));
    EXPECT_TRUE(chat.lastRequest.contains("\"model\":\"test-model\""));
    EXPECT_TRUE(chat.lastRequest.contains("Northwind Analytics"));  // the profile is in the prompt
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            return !live.messages.isEmpty() &&
                   live.messages.last().value(QStringLiteral("answer")).toString() ==
                       answerOf(reply);
        },
        5s));
    // The first delta holds only the first event's text, with its trailing space trimmed. The fake
    // endpoint writes all events at once, so the server has to publish them one by one for this to
    // hold.
    EXPECT_EQ(live.messages.first().value(QStringLiteral("answer")).toString(),
              QStringLiteral("At Northwind Analytics"));
}

TEST_F(QuestionTest, LanguageModelFailureFallsBackToTheComposer) {
    FakeChatServer chat;
    struct Case {
        const char *name;
        int status;
        QList<QByteArray> events;
        const char *question;  // each its own: the composer varies repeated answers
    };
    // Different ways for the model to give no usable text: an error status with an empty body, a
    // stream that ends at once, data that is not JSON and has no end mark, and content that is
    // nothing but markup. Each must still lead to a 200 with a composed answer.
    const QList<Case> cases{
        {"server error", 500, {}, "Tell me about a time you improved a data pipeline."},
        {"empty stream",
         200,
         {QByteArrayLiteral("[DONE]")},
         "Tell me about a time you introduced data quality checks."},
        {"garbage",
         200,
         {QByteArrayLiteral("not json")},
         "Tell me about a time you led a migration to PostgreSQL."},
        // Text to the model, nothing once its markup is gone.
        {"markup only",
         200,
         {chunk(QStringLiteral("<br><!-- nothing -->")), QByteArrayLiteral("[DONE]")},
         "Tell me about a time you cut pipeline failures."},
    };
    restartServer([&](server::ServerConfig &config) { config.llmUrl = QUrl(chat.url()); });
    const auto user = signIn(QStringLiteral("fallback@example.com"));
    const auto id = startResumeSession(user);
    int turn = 0;
    for (const auto &c : cases) {
        // The fake endpoint reads these when the request arrives, so they must be set before the
        // question is asked; the server keeps running across all cases.
        chat.status = c.status;
        chat.events = c.events;
        advance(16s);  // not a repeat of the previous case
        const auto reply =
            ask(user, id, QStringLiteral("turn_%1").arg(++turn), QString::fromUtf8(c.question));
        ASSERT_EQ(reply.status, 200) << c.name << reply.body.constData();
        // None of the scripted events contains the employer's name, so finding it shows that the
        // answer was composed from the resume.
        EXPECT_TRUE(answerOf(reply).contains(QStringLiteral("Northwind Analytics")))
            << c.name << qPrintable(answerOf(reply));
    }
}

TEST_F(QuestionTest, LanguageModelTimeOutFallsBackToTheComposer) {
    // A server that accepts the connection and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    restartServer([&](server::ServerConfig &config) {
        config.llmUrl = QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(silent.serverPort()));
    });
    const auto user = signIn(QStringLiteral("slow@example.com"));
    const auto id = startResumeSession(user);
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/api/question").arg(port_)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("authorization", "Bearer " + user.accessToken.toUtf8());
    // Posted directly and not through ask(), which hands back a finished result. Here the reply
    // has to stay pending while the test moves time forward.
    auto *reply = network_->post(
        request, QJsonDocument(QJsonObject{{"sessionId", id},
                                           {"turnId", "turn_1"},
                                           {"text", "Describe your data quality checks."}})
                     .toJson());
    // Gives the server time to read the request and begin waiting for the model. A reply that was
    // already finished would mean the silent model had not been waited for.
    testsupport::pumpFor(300ms);
    EXPECT_FALSE(reply->isFinished());
    // Past every first-token deadline, however many the turn meets: where
    // the judge finds the turn unsure it asks the silent model too, and that
    // deadline is only set once the server has read the request.
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            advance(11s);
            return reply->isFinished();
        },
        10s));
    const auto body = QJsonDocument::fromJson(reply->readAll()).object();
    EXPECT_FALSE(body.value(QStringLiteral("answer")).toString().isEmpty());
    // A reply obtained straight from the network manager has to be released by the caller.
    reply->deleteLater();
}

// What goes is what a rich-text view would read as markup; the comparisons
// and symbols of spoken answers stay.
TEST(PlainText, TagsGoAndComparisonsStay) {
    // A "<" directly followed by a letter, a slash or an exclamation mark starts markup and goes
    // up to its ">"; one followed by a digit or a space stays, as in "3<4" and "x < y". A tag that
    // is still open at the end of the text is dropped as well, because a streamed answer can stop
    // in the middle of one.
    const struct {
        const char *text;
        const char *plain;
    } cases[] = {
        {R"(<img src="/some/local/file.png" width=300>I led it)", "I led it"},
        {"I <b>led</b> it<br/>", "I led it"},
        {"Before<!-- a comment -->after", "Beforeafter"},
        {"<!DOCTYPE html><p>Hi", "Hi"},
        {"A tag still arriving <img src=\"/dev/", "A tag still arriving "},
        {"Latency under 5 ms <3 and x < y > z", "Latency under 5 ms <3 and x < y > z"},
        {"p99 < 200 ms, 3<4", "p99 < 200 ms, 3<4"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(server::plain_text::withoutMarkup(QString::fromUtf8(c.text)),
                  QString::fromUtf8(c.plain))
            << c.text;
    }
}

// Markup in what an answer is made of (a passage the composer quotes from a
// document, the model's output) never reaches a client: neither the answer
// nor any of its deltas carries a tag.
TEST_F(QuestionTest, NoAnswerOrDeltaCarriesMarkup) {
    FakeChatServer chat;
    chat.events = {
        chunk(QStringLiteral("<img src=\"/dev/zero\" width=300>At Northwind Analytics ")),
        chunk(QStringLiteral("I <b>rebuilt</b> the billing pipeline.<br")),
        chunk(QStringLiteral("><!-- hidden -->")), QByteArrayLiteral("[DONE]")};
    struct Case {
        const char *name;
        bool model;
        QString question;
        QString expected;  // what shows the markup's text was part of the answer
    };
    const Case cases[] = {
        {"a quoted document", false, QStringLiteral("Why do you want this role?"),
         QStringLiteral("billing events pipeline")},
        {"the model's output", true, QStringLiteral("Tell me about your billing pipeline work."),
         QStringLiteral("At Northwind Analytics I rebuilt the billing pipeline.")},
    };
    // Matches the start of a tag such as "<img", "</b" or "<br", complete or not, but not a
    // comparison such as "<3" or "< 200".
    static const QRegularExpression tag(QStringLiteral("<[/!?]?[A-Za-z]"));
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restartServer([&](server::ServerConfig &config) {
            // An empty URL leaves the server without a model, so the first case is answered by the
            // composer from the documents; the second case uses the fake endpoint.
            config.llmUrl = c.model ? QUrl(chat.url()) : QUrl();
        });
        const auto user = signIn(QStringLiteral("markup%1@example.com").arg(++n));
        const auto id = server().sessions().createDraft(
            user.userId, QStringLiteral("Dana Whitfield"), sampleProfile());
        server().store().insertDocument(
            {id, 0, QStringLiteral("resume"), QStringLiteral("resume.docx"), sampleResumeText()});
        // The image tag stands right in front of "billing events pipeline", in the middle of a
        // sentence, so a passage quoted from here brings the tag along unless it is removed.
        server().store().insertDocument(
            {id, 1, QStringLiteral("reference"), QStringLiteral("job.txt"),
             QStringLiteral("Job description: Staff Data Engineer.\nYou will own the <img "
                            "src=\"/dev/zero\">billing events pipeline and its data quality "
                            "guarantees.\nExperience with streaming systems and data pipeline "
                            "design is essential.\n")});
        ASSERT_EQ(post(QStringLiteral("/api/session/start"), {{"sessionId", id}}, user.accessToken)
                      .status,
                  200);
        LiveClient live;
        ASSERT_TRUE(live.open(port_, id, user.accessToken));
        testsupport::pumpUntil([&] { return server().live().listeners(id) == 1; }, 5s);

        const auto reply = ask(user, id, QStringLiteral("turn_1"), c.question);
        ASSERT_EQ(reply.status, 200) << reply.body.constData();
        const auto answer = answerOf(reply);
        // Checked together with the next line: an answer that never used the marked-up source
        // would carry no tag either, and the test would then prove nothing.
        EXPECT_TRUE(answer.contains(c.expected)) << qPrintable(answer);
        EXPECT_FALSE(answer.contains(tag)) << qPrintable(answer);
        ASSERT_TRUE(testsupport::pumpUntil(
            [&] {
                return !live.messages.isEmpty() &&
                       live.messages.last().value(QStringLiteral("answer")).toString() == answer;
            },
            5s));
        // Deltas are checked one by one because they show the answer while it grows, including the
        // moment when only "<br" of a tag has arrived.
        for (const auto &m : live.messages) {
            const auto delta = m.value(QStringLiteral("answer")).toString();
            EXPECT_FALSE(delta.contains(tag)) << qPrintable(delta);
        }
        // value(0) yields an empty record when nothing was stored, so a missing answer shows up as
        // a failed comparison and not as an out-of-range access.
        EXPECT_EQ(server().store().answersOfSession(id).value(0).answer, answer);
    }
}

}  // namespace
}  // namespace servertest
