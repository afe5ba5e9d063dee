// Load on real velquor-server processes over loopback: N simulated clients,
// each signing in, uploading a resume, starting a session, streaming speech
// over the speech socket in real time and asking a question every few
// seconds. It runs the same load against one instance (SQLite) and, given a
// PostgreSQL database, against one and two instances on it (the clients'
// requests alternate between the two, as behind a load balancer), and
// prints per run: speech streams admitted and refused, how many sessions'
// decoders never fell more than kBehindMs behind their audio (the speech
// service keeping real time), that lag over all recognition results,
// question latency (p50/p95), the questions heard (final results) against
// those spoken, streams whose audio was dropped, final results out of order,
// and errors. With --busy N, N busy loops share the cores with the servers.
//
// Usage (bench/server_load.sh does all of it):
//   bench_server_load --server PATH [--database postgresql://...]
//                     [--clients N] [--seconds S] [--busy N [--busy-nice K]]

#include "domain/consent_policy.h"
#include "resume_fixture.h"
#include "secure_random.h"
#include "speech_audio.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCoroTask>
#include <QCoroTimer>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A result about audio sent longer ago than this means the decoder is not
// keeping up (the server's admission allows a second of backlog).
constexpr qint64 kBehindMs = 1000;
// A stream's first seconds include loading its decoder's model, a backlog
// that it then works off; the lag counts from here on.
constexpr qint64 kWarmUpMs = 5000;
// This and kFrameBytes describe the same frame: 16000 samples/s x 2 bytes x 0.1 s = 3200 bytes.
// Change them together, or the stream stops running in real time and the lag worked out in
// received() is wrong.
constexpr qint64 kFrameMs = 100;  // 3200 bytes of 16 kHz 16-bit mono
constexpr qint64 kFrameBytes = 3200;
constexpr qint64 kQuestionEveryMs = 5000;

const char *const kQuestions[] = {
    "Tell me about a project you led and the biggest challenge you faced.",
    "Why do you want to work for us?",
    "What is your greatest strength?",
    "How do you handle a disagreement with a colleague?",
};

// The speech every client streams, over and over: each question spoken,
// then silence.
struct SpeechLoop {
    QByteArray pcm;
    std::vector<qint64> questionEndBytes;  // where each question's speech ends
};

SpeechLoop makeSpeechLoop() {
    SpeechLoop loop;
    for (const char *question : kQuestions) {
        const auto speech = servertest::synthesizeSpeech(QString::fromLatin1(question));
        if (speech.isEmpty()) return {};
        loop.pcm += speech;
        loop.questionEndBytes.push_back(loop.pcm.size());
        loop.pcm += servertest::silencePcm(2000);
    }
    // Whole frames, so that every pass starts on a frame boundary.
    loop.pcm.append(QByteArray(kFrameBytes - loop.pcm.size() % kFrameBytes, '\0'));
    return loop;
}

// Nearest-rank style, without interpolation; takes a copy because it sorts. With 10 values, p =
// 0.5 picks index 5 and p = 0.95 picks index 9. An empty set gives -1, which shows up as such in
// the table.
qint64 percentile(std::vector<qint64> values, double p) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    // The bound matters for p = 1, where the product equals the size and would index past the end.
    const auto index = std::min(values.size() - 1, std::size_t(p * double(values.size())));
    return values[index];
}

// Owns its server: destroying the QProcess kills a process that is still running, so the early
// return in main() leaves no servers behind.
struct Instance {
    std::unique_ptr<QProcess> process;
    QString origin;
};

// Starts a velquor-server process and waits for its port.
std::optional<Instance> startInstance(const QString &binary, const QStringList &storage) {
    Instance instance;
    instance.process = std::make_unique<QProcess>();
    instance.process->setProcessChannelMode(QProcess::MergedChannels);
    instance.process->start(binary,
                            QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                        QStringLiteral("--dev-stand-ins")} +
                                storage);
    // Port 0 lets the system choose a free port, so the log line is the way to learn which one it
    // was.
    static const QRegularExpression listening(QStringLiteral("listening on port (\\d+)"));
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    // Blocking waits are fine here because no client is running yet. Output is accumulated because
    // a line may arrive split over several reads.
    while (waited.elapsed() < 30000) {
        instance.process->waitForReadyRead(100);
        output += instance.process->readAll();
        const auto match = listening.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            instance.origin = QStringLiteral("http://127.0.0.1:") + match.captured(1);
            // The server logs every request; nobody reads it here.
            instance.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Without this the output would pile up in the QProcess buffer for the whole run. The
            // raw pointer stays valid when the Instance is moved, since moving a unique_ptr does
            // not move the process object, and the connection ends with that object.
            QObject::connect(instance.process.get(), &QProcess::readyRead, instance.process.get(),
                             [p = instance.process.get()] { p->readAll(); });
            return instance;
        }
        // An early exit ends the wait at once; what the process printed has already been read and
        // goes into the message below.
        if (instance.process->state() == QProcess::NotRunning) break;
    }
    std::fprintf(stderr, "velquor-server did not start:\n%s\n", output.constData());
    return std::nullopt;
}

struct Results {
    int admitted = 0;
    int refused = 0;
    int onTime = 0;           // admitted sessions whose decoder never fell kBehindMs behind
    int spoken = 0;           // questions whose speech was streamed whole, over all streams
    int heard = 0;            // final results received for them
    int dropped = 0;          // streams told their audio was dropped
    int outOfOrder = 0;       // final results that started before the one before them
    std::vector<qint64> lag;  // of every recognition result
    std::vector<qint64> questionLatency;
    int errors = 0;
    QStringList errorKinds;

    // Counts every error but keeps only the first eight distinct texts, so a run in which
    // everything fails still prints a short line.
    void error(const QString &kind) {
        ++errors;
        if (errorKinds.size() < 8 && !errorKinds.contains(kind)) errorKinds << kind;
    }
};

class Client {
public:
    Client(int index, QList<QString> origins, const SpeechLoop &speech, qint64 seconds,
           QNetworkAccessManager &network, Results &results)
        : index_(index),
          origins_(std::move(origins)),
          speech_(speech),
          seconds_(seconds),
          network_(network),
          results_(results) {}

    bool done() const { return done_; }

    // A standard exception becomes an error in the results instead of leaving the task, so one
    // failing client does not stop runLoad() from waiting for the others.
    QCoro::Task<void> run() {
        try {
            co_await session();
        } catch (const std::exception &error) {
            results_.error(QString::fromUtf8(error.what()));
        }
        // Reached after success, refusal and failure alike. The disconnected handler may fire
        // here, but it reports nothing once finished_ is set or if the stream was not admitted.
        socket_.abort();
        done_ = true;
    }

private:
    struct Failed : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // Requests go to the instances in turn, as a load balancer would send them.
    QString next(const QString &path) {
        // The counter is per client and each call takes a turn. With two instances, the sign-in
        // start goes to the first, the exchange to the second, the resume to the first and the
        // session start to the second, so the instances must share their state.
        const auto origin = origins_[requests_++ % origins_.size()];
        return origin + path;
    }

    // Parameters by value: a coroutine outlives its caller's temporaries.
    QCoro::Task<QJsonObject> call(QString url, QByteArray body,
                                  QByteArray contentType = "application/json") {
        QNetworkRequest request{QUrl(url)};
        request.setTransferTimeout(30000);
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        // The first sign-in requests go out before there is a token.
        if (!token_.isEmpty()) request.setRawHeader("authorization", "Bearer " + token_);
        auto *reply = co_await network_.post(request, body);
        reply->deleteLater();
        // Without an HTTP answer, as after a timeout, the attribute is empty and the status
        // becomes 0, so that case is also reported as a failure.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const auto answer = reply->readAll();
        // The path is cut after its third part, so /api/auth/desktop/start is reported as
        // "/api/auth/desktop". Short texts without the query let equal failures merge in
        // errorKinds.
        if (status != 200) {
            throw Failed(QStringLiteral("%1 from %2")
                             .arg(status)
                             .arg(QUrl(url).path().section(u'/', 0, 3))
                             .toStdString());
        }
        co_return QJsonDocument::fromJson(answer).object();
    }

    QCoro::Task<void> signIn() {
        // Bodies are named before each co_await (GCC 12 mishandles
        // temporaries inside a co_await expression).
        const auto verifier = server::secure_random::token256();
        const auto startBody =
            QJsonDocument(
                QJsonObject{{"codeChallenge", server::secure_random::pkceChallenge(verifier)},
                            {"platform", "linux"}})
                .toJson();
        const auto startUrl = next(QStringLiteral("/api/auth/desktop/start"));
        const auto start = co_await call(startUrl, startBody);
        const auto email = QStringLiteral("load%1-%2@example.com")
                               .arg(index_)
                               .arg(server::secure_random::urlSafe(6));
        const auto form = "email=" + QUrl::toPercentEncoding(email) + "&displayName=Load";
        const auto browserUrl = start.value(QStringLiteral("browserUrl")).toString();
        co_await call(browserUrl, form, "application/x-www-form-urlencoded");
        const auto exchangeBody =
            QJsonDocument(QJsonObject{{"requestId", start.value(QStringLiteral("requestId"))},
                                      {"codeVerifier", verifier}})
                .toJson();
        const auto exchangeUrl = next(QStringLiteral("/api/auth/desktop/exchange"));
        const auto exchanged = co_await call(exchangeUrl, exchangeBody);
        token_ = exchanged.value(QStringLiteral("accessToken")).toString().toUtf8();
        // The server processes nothing of an account before its consent.
        const auto consentBody =
            QJsonDocument(QJsonObject{{"policyVersion", server::kConsentPolicyVersion},
                                      {"termsAccepted", true},
                                      {"privacyAccepted", true},
                                      {"aiAccepted", true},
                                      {"voiceAccepted", true}})
                .toJson();
        const auto consentUrl = next(QStringLiteral("/api/privacy/consent"));
        co_await call(consentUrl, consentBody);
    }

    QCoro::Task<void> uploadResume() {
        auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart name;
        name.setRawHeader("content-disposition", "form-data; name=\"studentName\"");
        name.setBody("Dana Whitfield");
        form->append(name);
        QHttpPart resume;
        resume.setRawHeader("content-disposition",
                            "form-data; name=\"resume\"; filename=\"resume.docx\"");
        resume.setRawHeader("content-type", "application/octet-stream");
        resume.setBody(servertest::makeDocx(servertest::sampleResumeText().split(u'\n')));
        form->append(resume);
        QNetworkRequest request{QUrl(next(QStringLiteral("/api/resume")))};
        request.setTransferTimeout(60000);
        request.setRawHeader("authorization", "Bearer " + token_);
        auto *reply = co_await network_.post(request, form);
        // The form has to live until the upload is over; as a child of the reply it is then
        // deleted along with it.
        form->setParent(reply);
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200)
            throw Failed(QStringLiteral("%1 from /api/resume").arg(status).toStdString());
        sessionId_ = QJsonDocument::fromJson(reply->readAll())
                         .object()
                         .value(QStringLiteral("sessionId"))
                         .toString();
    }

    QCoro::Task<void> session() {
        co_await signIn();
        co_await uploadResume();
        const auto startBody = QJsonDocument(QJsonObject{{"sessionId", sessionId_}}).toJson();
        const auto startUrl = next(QStringLiteral("/api/session/start"));
        co_await call(startUrl, startBody);

        // The speech socket stays on one instance, as a connection does.
        auto url = QUrl(origins_[index_ % origins_.size()]);
        url.setScheme(QStringLiteral("ws"));
        url.setPath(QStringLiteral("/api/companion/stt"));
        url.setQuery(QStringLiteral("sessionId=%1&speaker=interviewer&language=en-US")
                         .arg(QString::fromLatin1(QUrl::toPercentEncoding(sessionId_))));
        QNetworkRequest request(url);
        request.setRawHeader("authorization", "Bearer " + token_);
        QObject::connect(&socket_, &QWebSocket::textMessageReceived, &socket_,
                         [this](const QString &text) { received(text); });
        QObject::connect(&socket_, &QWebSocket::disconnected, &socket_, [this] {
            closed_ = true;
            if (!finished_ && admitted_) results_.error(QStringLiteral("speech socket closed"));
        });
        socket_.open(request);
        co_await qCoro(&socket_, &QWebSocket::connected, 10s);
        // Refused streams are closed right after the handshake with a reason.
        QTimer settle;
        settle.setSingleShot(true);
        settle.start(300);
        co_await settle;
        if (closed_ || refused_) {
            ++results_.refused;
            co_return;
        }
        admitted_ = true;
        ++results_.admitted;

        streamed_.start();
        QTimer frames;
        QObject::connect(&frames, &QTimer::timeout, &socket_, [this] { sendDueFrames(); });
        frames.start(int(kFrameMs / 2));
        qint64 nextQuestion = kQuestionEveryMs / 2 + index_ * 397 % kQuestionEveryMs;
        int asked = 0;
        while (streamed_.elapsed() < seconds_ * 1000 && !closed_) {
            QTimer tick;
            tick.setSingleShot(true);
            tick.start(int(std::max<qint64>(10, nextQuestion - streamed_.elapsed())));
            co_await tick;
            if (streamed_.elapsed() < nextQuestion) continue;
            nextQuestion += kQuestionEveryMs;
            QElapsedTimer latency;
            latency.start();
            ++asked;
            const auto body =
                QJsonDocument(
                    QJsonObject{{"sessionId", sessionId_},
                                {"turnId", QStringLiteral("t%1").arg(asked)},
                                {"text", QString::fromLatin1(kQuestions[(index_ + asked) % 4])},
                                {"speakerRole", "interviewer"}})
                    .toJson();
            const auto url = next(QStringLiteral("/api/question"));
            try {
                co_await call(url, body);
                results_.questionLatency.push_back(latency.elapsed());
            } catch (const Failed &error) {
                results_.error(QString::fromUtf8(error.what()));
            }
        }
        frames.stop();
        finished_ = true;
        // Finals of the last utterances still on their way.
        QTimer drain;
        drain.setSingleShot(true);
        drain.start(int(kBehindMs));
        co_await drain;
        if (gotFinal_ && !late_) ++results_.onTime;
        if (!gotFinal_) results_.error(QStringLiteral("no final result"));
        // Questions streamed whole, with the silence that ends them (half a
        // second on the server), against the final results that came back.
        const auto loopBytes = qint64(speech_.pcm.size());
        for (const auto end : speech_.questionEndBytes) {
            for (qint64 pass = 0; pass * loopBytes + end + 5 * kFrameBytes <= sentBytes_; ++pass) {
                ++results_.spoken;
            }
        }
        results_.heard += finals_;
    }

    // Sends every frame whose time has come, so the stream keeps to real
    // time however the timer fires.
    void sendDueFrames() {
        // Frame k is due at k x 100 ms, when its audio would begin: at 0 ms one frame is due, at
        // 250 ms three, or 9600 bytes. After a delayed timer the loop sends all the missing frames
        // in one go.
        const auto due = (streamed_.elapsed() / kFrameMs + 1) * kFrameBytes;
        while (sentBytes_ < due && socket_.state() == QAbstractSocket::ConnectedState) {
            // Wraps around to the start of the speech. As the length is a multiple of the frame
            // size, mid() returns a full frame at each offset.
            const auto offset = sentBytes_ % speech_.pcm.size();
            socket_.sendBinaryMessage(speech_.pcm.mid(offset, kFrameBytes));
            sentBytes_ += kFrameBytes;
        }
    }

    void received(const QString &text) {
        const auto message = QJsonDocument::fromJson(text.toUtf8()).object();
        const auto type = message.value(QStringLiteral("type")).toString();
        if (type == QStringLiteral("Error")) {
            if (!admitted_)
                refused_ = true;
            else if (message.value(QStringLiteral("description"))
                         .toString()
                         .contains(QStringLiteral("dropped")))
                ++results_.dropped;
            else
                results_.error(QStringLiteral("speech error"));
            return;
        }
        // A result covers the audio up to start + duration; that audio was
        // sent one frame before its end, so the difference to now is how far
        // the decoder is behind the stream.
        const auto start = message.value(QStringLiteral("start"));
        const auto duration = message.value(QStringLiteral("duration"));
        if (start.isDouble() && duration.isDouble() && streamed_.elapsed() >= kWarmUpMs) {
            const auto audioEnd = qint64((start.toDouble() + duration.toDouble()) * 1000);
            const auto lag = std::max<qint64>(0, streamed_.elapsed() - (audioEnd - kFrameMs));
            results_.lag.push_back(lag);
            late_ = late_ || lag > kBehindMs;
        }
        if (message.value(QStringLiteral("is_final")).toBool() &&
            !servertest::transcriptOf(message).isEmpty()) {
            gotFinal_ = true;
            ++finals_;
            if (start.toDouble() < lastFinalStart_) ++results_.outOfOrder;
            lastFinalStart_ = start.toDouble();
        }
    }

    const int index_;
    const QList<QString> origins_;
    const SpeechLoop &speech_;
    const qint64 seconds_;
    QNetworkAccessManager &network_;
    Results &results_;
    QByteArray token_;
    QString sessionId_;
    int requests_ = 0;
    QWebSocket socket_;
    QElapsedTimer streamed_;
    qint64 sentBytes_ = 0;
    bool admitted_ = false;
    bool refused_ = false;
    bool closed_ = false;
    bool finished_ = false;
    bool gotFinal_ = false;
    bool late_ = false;
    bool done_ = false;
    int finals_ = 0;
    double lastFinalStart_ = -1;
};

// Runs all clients at the same time on the calling thread. The reference parameters are sound only
// while the caller waits for the result, as main() does with waitFor().
QCoro::Task<Results> runLoad(const QList<QString> &origins, int clients, qint64 seconds,
                             const SpeechLoop &speech) {
    Results results;
    QNetworkAccessManager network;
    std::vector<std::unique_ptr<Client>> running;
    std::vector<QCoro::Task<void>> tasks;
    for (int i = 0; i < clients; ++i) {
        // Held by pointer so that a growing vector does not move clients whose coroutines and
        // handlers already use their address.
        running.push_back(std::make_unique<Client>(i, origins, speech, seconds, network, results));
        // A QCoro task starts running when it is called, up to its first suspension, so all
        // clients are under way before the first one is awaited.
        tasks.push_back(running.back()->run());
    }
    // Waiting for every task keeps the network manager, the clients and the results alive until
    // nothing uses them any more.
    for (auto &task : tasks) co_await task;
    co_return results;
}

// The first three fields of the file are the averages over 1, 5 and 15 minutes. They show whether
// other work on the machine may have disturbed the figures; "?" stands for a system without the
// file.
QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

}  // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption serverOption(QStringLiteral("server"),
                                          QStringLiteral("The velquor-server program."),
                                          QStringLiteral("PATH"));
    const QCommandLineOption databaseOption(
        QStringLiteral("database"),
        QStringLiteral("An empty PostgreSQL database for the runs on PostgreSQL."),
        QStringLiteral("URL"));
    const QCommandLineOption clientsOption(QStringLiteral("clients"),
                                           QStringLiteral("Simulated clients per run."),
                                           QStringLiteral("N"), QStringLiteral("12"));
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
                                           QStringLiteral("Seconds each client streams."),
                                           QStringLiteral("S"), QStringLiteral("20"));
    const QCommandLineOption busyOption(
        QStringLiteral("busy"),
        QStringLiteral("Busy loops running beside the servers, as a video call and a browser "
                       "use the same cores."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption busyNiceOption(QStringLiteral("busy-nice"),
                                            QStringLiteral("The busy loops' nice value."),
                                            QStringLiteral("K"), QStringLiteral("0"));
    parser.addOptions(
        {serverOption, databaseOption, clientsOption, secondsOption, busyOption, busyNiceOption});
    parser.addHelpOption();
    parser.process(app);
    const auto binary = parser.value(serverOption);
    const int clients = std::clamp(parser.value(clientsOption).toInt(), 1, 24);
    const qint64 seconds = std::clamp(parser.value(secondsOption).toInt(), 5, 60);
    if (binary.isEmpty()) {
        std::fprintf(stderr, "bench_server_load: --server PATH is required\n");
        return 2;
    }
    const auto speech = makeSpeechLoop();
    if (speech.pcm.isEmpty()) {
        std::fprintf(stderr, "bench_server_load: flite and sox are needed to make the speech\n");
        return 1;
    }

    struct Run {
        const char *name;
        int instances;
        bool postgres;
    };
    std::vector<Run> runs{{"1 instance, SQLite", 1, false}};
    if (parser.isSet(databaseOption)) {
        runs.push_back({"1 instance, PostgreSQL", 1, true});
        runs.push_back({"2 instances, PostgreSQL", 2, true});
    } else {
        std::fprintf(stderr, "(no --database: the PostgreSQL runs are left out)\n");
    }
    const int busy = std::clamp(parser.value(busyOption).toInt(), 0, 64);
    const int busyNice = std::clamp(parser.value(busyNiceOption).toInt(), 0, 19);
    std::printf(
        "%d clients, %lld s of speech each, %d busy loops (nice %d), load average "
        "before: %s\n",
        clients, static_cast<long long>(seconds), busy, busyNice, qPrintable(loadAverage()));
    std::printf("%-24s %8s %7s %8s %18s %18s %13s %7s %9s %6s\n", "run", "admitted", "refused",
                "on time", "decoder lag p50/p95", "question p50/p95", "heard/spoken", "dropped",
                "reordered", "errors");
    int status = 0;
    for (const auto &run : runs) {
        QTemporaryDir data;
        std::vector<Instance> instances;
        QList<QString> origins;
        for (int i = 0; i < run.instances; ++i) {
            const auto storage = run.postgres ? QStringList{QStringLiteral("--database"),
                                                            parser.value(databaseOption)}
                                              : QStringList{QStringLiteral("--data"), data.path()};
            auto instance = startInstance(binary, storage);
            if (!instance) return 1;
            origins << instance->origin;
            instances.push_back(std::move(*instance));
        }
        // The busy loops start with the clients: a machine busy before the
        // server admits its streams would admit fewer of them.
        std::vector<std::unique_ptr<QProcess>> loops;
        for (int i = 0; i < busy; ++i) {
            loops.push_back(std::make_unique<QProcess>());
            loops.back()->start(
                QStringLiteral("nice"),
                {QStringLiteral("-n"), QString::number(busyNice), QStringLiteral("sh"),
                 QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
        }
        const auto results = QCoro::waitFor(runLoad(origins, clients, seconds, speech));
        for (auto &loop : loops) {
            loop->kill();
            loop->waitForFinished(5000);
        }
        const auto heard =
            QStringLiteral("%1/%2").arg(results.heard).arg(results.spoken).toLatin1();
        std::printf("%-24s %8d %7d %8d %8lld/%-6lld ms %8lld/%-6lld ms %13s %7d %9d %6d\n",
                    run.name, results.admitted, results.refused, results.onTime,
                    static_cast<long long>(percentile(results.lag, 0.5)),
                    static_cast<long long>(percentile(results.lag, 0.95)),
                    static_cast<long long>(percentile(results.questionLatency, 0.5)),
                    static_cast<long long>(percentile(results.questionLatency, 0.95)),
                    heard.constData(), results.dropped, results.outOfOrder, results.errors);
        if (!results.errorKinds.isEmpty())
            std::printf("%24s errors: %s\n", "", qPrintable(results.errorKinds.join(u"; ")));
        std::fflush(stdout);
        if (results.admitted == 0) status = 1;
        for (auto &instance : instances) {
            instance.process->terminate();
            if (!instance.process->waitForFinished(10000)) instance.process->kill();
        }
    }
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    return status;
}
