#include "worker_pool.h"

#include <QThread>

#include <algorithm>

namespace server {

QThreadPool &workerPool() {
    // Separate from Qt's global pool, which other parts of Qt may fill.
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        pool.setObjectName(QStringLiteral("velquor-workers"));
        return true;
    }();
    (void)sized;
    return pool;
}

}  // namespace server
