#pragma once

#include <functional>

namespace host {

// A shortcut seen whichever application has the keyboard: Super+Shift and
// the key in one letter's position (H toggles click-through, A answers now),
// with exactly those modifiers (Num Lock aside, which is a lock state rather
// than a modifier the user holds).
class GlobalShortcut {
public:
    virtual ~GlobalShortcut() = default;
    // Starts listening; pressed runs on the main thread for every press. False
    // when the desktop refused the shortcut (another program holds it).
    virtual bool install(std::function<void()> pressed) = 0;
};

}  // namespace host
