#pragma once

#include "server_context.h"

#include <QStringList>

#include <variant>

namespace server {

struct OptionsError {
    QString message;
};
struct HelpRequested {
    QString text;
};

// Reads the command line of velquor-server (arguments[0] is the program).
std::variant<ServerConfig, HelpRequested, OptionsError> parseServerOptions(
    const QStringList &arguments);

}  // namespace server
