#pragma once

#include <vector>

namespace server::sql_migrations {

// The schema's migrations, oldest first: entry i brings version i to i + 1.
const std::vector<std::vector<const char *>> &all();

}  // namespace server::sql_migrations
