#pragma once

#include <QThreadPool>

namespace server {

// The threads that do the server's slow, self-contained work (reading
// uploaded documents, extracting profiles, splitting reference documents)
// so that the event loop keeps answering other requests meanwhile. One per
// core; work queues when all are busy. Results come back to the loop through
// the QFuture of QtConcurrent::run, awaited by the handler.
QThreadPool &workerPool();

}  // namespace server
