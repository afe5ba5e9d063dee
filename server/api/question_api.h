#pragma once

#include "answering/answer_engine.h"
#include "answering/question_judge.h"
#include "http/api_router.h"
#include "recent_turns.h"
#include "server_context.h"

#include <QHash>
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

    // How often reference documents were split into passages: once per
    // session whose questions were answered (while its entry is cached).
    int referenceSplits() const { return referenceSplits_; }

private:
    // Sessions whose passages are kept; past this the cache starts afresh.
    static constexpr int kCachedSessions = 256;

    QCoro::Task<Reply> handle(RequestContext &request);

    ServerContext &context_;
    LiveAnswerApi &live_;
    std::unique_ptr<AnswerEngine> engine_;
    QuestionJudge judge_;
    RecentTurns recentTurns_;
    QSet<QString> answering_;                     // session id + turn id of answers in progress
    QHash<QString, ReferencePassages> passages_;  // by session id
    int referenceSplits_ = 0;
};

}  // namespace server
