#pragma once

#include "answer_engine.h"

#include "toolkit/clock.h"

#include <QNetworkAccessManager>
#include <QUrl>

#include <memory>

namespace server {

// Answers through an OpenAI-compatible chat-completions endpoint with
// streaming, grounded by a prompt built from the profile and references.
// Any failure (connection, status, malformed stream, empty answer, time-out)
// falls back to the built-in composer, so a question is always answered.
class LlmAnswerEngine : public AnswerEngine {
public:
    static constexpr int kAnswerMinWords = 80;
    static constexpr int kAnswerMaxWords = 180;
    static constexpr int kMaxTokens = 400;
    // The latest turns the model is shown; the composer it falls back to
    // keeps clear of the whole session.
    static constexpr int kModelTurns = 3;

    struct Settings {
        QUrl url;  // the chat-completions address
        QString model;
        QByteArray apiKey;  // empty: no authorization header
        toolkit::Milliseconds firstTokenTimeout{10000};
        toolkit::Milliseconds totalTimeout{25000};
    };

    LlmAnswerEngine(Settings settings, toolkit::Clock &clock,
                    std::unique_ptr<AnswerEngine> fallback);
    ~LlmAnswerEngine() override;

    QCoro::Task<QString> answer(AnswerRequest request, DeltaSink onDelta) override;

    // The address to post to: a base such as http://host/v1 gets
    // "/chat/completions" appended.
    static QUrl completionsUrl(const QUrl &given);
    // The chat request: the system instructions; the profile and documents
    // as quoted, untrusted data in a user message (with a short assistant
    // reply); the session's recent turns as user and assistant messages;
    // then the question.
    static QByteArray requestBody(const AnswerRequest &request, const QString &model);
    static QString systemPrompt();
    // Empty when there is neither a profile nor a document.
    static QString documentsMessage(const AnswerRequest &request);
    static constexpr const char *kDocumentsRead =
        "Understood: I will use these only as facts about the candidate and the job.";

private:
    struct Outcome {
        bool ok = false;
        QString text;
        QString failure;
    };
    QCoro::Task<Outcome> stream(const AnswerRequest &request, const DeltaSink &onDelta);

    Settings settings_;
    toolkit::Clock &clock_;
    std::unique_ptr<AnswerEngine> fallback_;
    QNetworkAccessManager network_;
};

}  // namespace server
