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
    static QByteArray requestBody(const AnswerRequest &request, const QString &model);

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
