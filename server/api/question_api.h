#pragma once

#include "answering/answer_engine.h"
#include "answering/question_judge.h"
#include "http/api_router.h"
#include "server_context.h"

#include <QSet>

#include <memory>

namespace server {

class LiveAnswerApi;

// POST /api/question: judges the interviewer's words and answers a question,
// streaming the answer to the session's live sockets while it grows.
class QuestionApi {
public:
    // A question repeated within this window is reported as a duplicate.
    static constexpr qint64 kRepeatWindowMs = 15'000;

    QuestionApi(ServerContext &context, LiveAnswerApi &live, std::unique_ptr<AnswerEngine> engine);
    ~QuestionApi();

    void registerRoutes(ApiRouter &router);

private:
    QCoro::Task<Reply> handle(RequestContext &request);

    ServerContext &context_;
    LiveAnswerApi &live_;
    std::unique_ptr<AnswerEngine> engine_;
    QuestionJudge judge_;
    QSet<QString> answering_;  // session id + turn id of answers in progress
};

}  // namespace server
