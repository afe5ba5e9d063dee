#pragma once

#include "http/api_router.h"

namespace server {

class AnswerService;

// POST /api/question: the request's shape and the reply's; judging and
// answering are AnswerService's.
class QuestionApi {
public:
    explicit QuestionApi(AnswerService &answers);

    void registerRoutes(ApiRouter &router);

private:
    QCoro::Task<Reply> handle(RequestContext &request);

    AnswerService &answers_;
};

}  // namespace server
