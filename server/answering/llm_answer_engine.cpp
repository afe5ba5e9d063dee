#include "llm_answer_engine.h"

#include "toolkit/callback_awaiter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

Q_DECLARE_LOGGING_CATEGORY(lcVelquorServer)

namespace server {

namespace {

constexpr qsizetype kMaxReferenceChars = 12000;
constexpr qsizetype kMaxAnswerChars = 8000;

}  // namespace

LlmAnswerEngine::LlmAnswerEngine(Settings settings, toolkit::Clock &clock,
                                 std::unique_ptr<AnswerEngine> fallback)
    : settings_(std::move(settings)), clock_(clock), fallback_(std::move(fallback)) {
    settings_.url = completionsUrl(settings_.url);
}

LlmAnswerEngine::~LlmAnswerEngine() = default;

QUrl LlmAnswerEngine::completionsUrl(const QUrl &given) {
    QUrl url = given;
    QString path = url.path();
    if (!path.endsWith(QStringLiteral("/chat/completions"))) {
        while (path.endsWith(u'/')) path.chop(1);
        url.setPath(path + QStringLiteral("/chat/completions"));
    }
    return url;
}

QByteArray LlmAnswerEngine::requestBody(const AnswerRequest &request, const QString &model) {
    QString references;
    for (const auto &reference : request.references) {
        if (references.size() >= kMaxReferenceChars) break;
        references += QStringLiteral("\n--- %1 ---\n").arg(reference.name) +
                      reference.text.left(kMaxReferenceChars - references.size());
    }
    const QString system = QStringLiteral(
        "You help a job candidate answer an interview question live. Answer in the first person "
        "as the candidate, in 80 to 180 words, spoken style, no lists or headings. Use only "
        "facts from the candidate's profile and documents below: never name an employer, job "
        "title, degree or skill that they do not contain. Answer behavioural questions as "
        "situation, action and result.");
    const QString user =
        QStringLiteral("Profile (JSON): %1\nDocuments:%2\n\nInterview question: %3")
            .arg(QString::fromUtf8(QJsonDocument(request.profile).toJson(QJsonDocument::Compact)),
                 references, request.question);
    const QJsonObject body{
        {"model", model},
        {"stream", true},
        {"temperature", 0.3},
        {"messages", QJsonArray{QJsonObject{{"role", "system"}, {"content", system}},
                                QJsonObject{{"role", "user"}, {"content", user}}}}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QCoro::Task<LlmAnswerEngine::Outcome> LlmAnswerEngine::stream(const AnswerRequest &request,
                                                              const DeltaSink &onDelta) {
    QNetworkRequest http(settings_.url);
    http.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    http.setRawHeader("accept", "text/event-stream");
    if (!settings_.apiKey.isEmpty())
        http.setRawHeader("authorization", "Bearer " + settings_.apiKey);
    QPointer<QNetworkReply> reply = network_.post(http, requestBody(request, settings_.model));

    // The stream is read by callbacks; the coroutine waits for its one outcome.
    struct State {
        QByteArray buffer;
        QString text;
        bool gotToken = false;
        bool done = false;
        std::function<void(Outcome)> finish;
        std::unique_ptr<toolkit::Timer> firstToken;
        std::unique_ptr<toolkit::Timer> total;
    };
    auto state = std::make_shared<State>();
    // Named rather than temporary: GCC 12 mishandles temporaries inside a
    // co_await expression.
    toolkit::CallbackAwaiter<Outcome> awaiter([this, reply, state,
                                               onDelta](std::function<void(Outcome)> resume) {
        // A plain pointer: the state owns this function, and the
        // coroutine keeps the state alive while it waits.
        State *self = state.get();
        state->finish = [this, self, reply, resume](Outcome result) {
            auto *state = self;
            if (state->done) return;
            state->done = true;
            state->firstToken.reset();
            state->total.reset();
            if (reply) {
                QObject::disconnect(reply, nullptr, nullptr, nullptr);
                reply->abort();
                reply->deleteLater();
            }
            // Resumed from the event loop, never from inside a callback
            // of the state that the resumed coroutine may free; dropped
            // with the engine.
            QMetaObject::invokeMethod(
                &network_, [resume, result] { resume(result); }, Qt::QueuedConnection);
        };
        auto fail = [state](const QString &why) { state->finish({false, {}, why}); };
        state->firstToken = clock_.singleShot(settings_.firstTokenTimeout, [state, fail] {
            if (!state->gotToken) fail(QStringLiteral("no first token in time"));
        });
        state->total = clock_.singleShot(settings_.totalTimeout,
                                         [fail] { fail(QStringLiteral("answer took too long")); });
        auto consume = [state, reply, onDelta, fail] {
            if (!reply || state->done) return;
            state->buffer += reply->readAll();
            qsizetype newline;
            while (!state->done && (newline = state->buffer.indexOf('\n')) >= 0) {
                const QByteArray line = state->buffer.left(newline).trimmed();
                state->buffer.remove(0, newline + 1);
                if (!line.startsWith("data:")) continue;
                const QByteArray data = line.mid(5).trimmed();
                if (data == "[DONE]") {
                    if (state->text.trimmed().isEmpty()) {
                        fail(QStringLiteral("empty answer"));
                    } else {
                        state->finish({true, state->text.trimmed(), {}});
                    }
                    return;
                }
                const auto chunk = QJsonDocument::fromJson(data).object();
                const auto piece = chunk.value(QStringLiteral("choices"))
                                       .toArray()
                                       .at(0)
                                       .toObject()
                                       .value(QStringLiteral("delta"))
                                       .toObject()
                                       .value(QStringLiteral("content"));
                if (!piece.isString() || piece.toString().isEmpty()) continue;
                state->gotToken = true;
                state->text += piece.toString();
                if (state->text.size() > kMaxAnswerChars) {
                    fail(QStringLiteral("answer too long"));
                    return;
                }
                if (onDelta && !state->text.trimmed().isEmpty()) onDelta(state->text.trimmed());
            }
        };
        QObject::connect(reply, &QNetworkReply::readyRead, reply, consume);
        QObject::connect(reply, &QNetworkReply::finished, reply, [state, reply, consume, fail] {
            if (!reply || state->done) return;
            consume();
            if (state->done) return;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (reply->error() != QNetworkReply::NoError || status >= 400) {
                fail(QStringLiteral("request failed with status %1").arg(status));
            } else if (state->text.trimmed().isEmpty()) {
                fail(QStringLiteral("empty answer"));
            } else {
                // A stream that ends without [DONE] still gave its text.
                state->finish({true, state->text.trimmed(), {}});
            }
        });
    });
    Outcome outcome = co_await awaiter;
    co_return outcome;
}

QCoro::Task<QString> LlmAnswerEngine::answer(AnswerRequest request, DeltaSink onDelta) {
    auto streaming = stream(request, onDelta);
    auto outcome = co_await std::move(streaming);
    if (outcome.ok) {
        // The final answer must equal the last delta the client saw.
        if (onDelta) onDelta(outcome.text);
        co_return outcome.text;
    }
    qCWarning(lcVelquorServer) << "language model failed, using the composer:" << outcome.failure;
    auto fallback = fallback_->answer(std::move(request), std::move(onDelta));
    auto text = co_await std::move(fallback);
    co_return text;
}

}  // namespace server
