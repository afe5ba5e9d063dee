/*
 * Takes reports on AI answers through one route and sets the length limits that the comment,
 * question and answer must keep.
 */
#pragma once

#include "http/api_router.h"
#include "server_context.h"

namespace server {

// Reports on AI answers.
class FeedbackApi {
public:
    static constexpr int kMaxComment = 2000;
    static constexpr int kMaxQuestion = 4000;
    static constexpr int kMaxAnswer = 12000;

    explicit FeedbackApi(ServerContext &context);
    void registerRoutes(ApiRouter &router);

private:
    Reply report(RequestContext &request);

    ServerContext &context_;
};

}  // namespace server
