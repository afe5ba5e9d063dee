/*
 * Returns the compiled-in version from a coroutine that never suspends.
 */
#include "package_info.h"

#include "build_info.h"

QCoro::Task<QString> BuildPackageInfo::version() {
    co_return buildinfo::version();
}
