#pragma once

class QWidget;

namespace toolkit {

class BinaryMessenger;

// What the engine hands the application library at start-up.
struct AppContext {
    // The library's end of the channels; owned by the engine.
    BinaryMessenger *messenger = nullptr;
    // The view the host places in its window; the library fills it with its screens.
    QWidget *rootView = nullptr;
};

// The one symbol the App library exports. Returns 0 when the application started.
using AppEntryPoint = int (*)(AppContext *context);
inline constexpr const char *kAppEntryPointName = "velquorAppMain";

}  // namespace toolkit
