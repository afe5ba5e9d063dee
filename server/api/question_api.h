#pragma once

#include "http/api_router.h"

namespace server {

class AnswerService;

// POST /api/question and the candidate's "Not a question" on an answer
// (POST /api/question/not-a-question): the requests' shape and the replies';
// judging and answering are AnswerService's.
class QuestionApi {
public:
    explicit QuestionApi(AnswerService &answers);

    void registerRoutes(ApiRouter &router);

private:
    QCoro::Task<Reply> handle(RequestContext &request);
    Reply notAQuestion(RequestContext &request);

    AnswerService &answers_;
};

}  // namespace server
