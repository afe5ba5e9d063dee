/*
 * Turns one key combination into a callback for the whole X session by grabbing it on the root
 * windows of Qt's own xcb connection. The constructor records the letter and the connection;
 * install() then asks the keyboard map for key codes and modifier bits, grabs their combinations
 * and registers the object as a native event filter. From then on the filter compares key presses
 * with the same codes and bits and runs the callback. A filled pressed_ doubles as the sign that
 * the filter is installed, which both install() and the destructor rely on.
 */
#include "x11_global_shortcut.h"

#include <QGuiApplication>
#include <QLoggingCategory>

#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace host {

Q_LOGGING_CATEGORY(lcShortcut, "velquor.host")

namespace {

// Key symbols (X11/keysymdef.h).
constexpr xcb_keysym_t kSuperL = 0xffeb;
constexpr xcb_keysym_t kSuperR = 0xffec;
constexpr xcb_keysym_t kNumLock = 0xff7f;
// The eight modifier bits of a key event's state; the rest are mouse buttons.
constexpr std::uint16_t kModifierBits = 0xFF;

// xcb hands out replies and key code lists allocated with malloc, so they have to go back through
// free, not delete.
struct FreeDeleter {
    void operator()(void *pointer) const { std::free(pointer); }
};

// The modifier bit (Mod1..Mod5) a key symbol is mapped to, or 0.
std::uint16_t modifierFor(xcb_connection_t *connection, xcb_key_symbols_t *symbols,
                          std::initializer_list<xcb_keysym_t> keysyms) {
    std::unique_ptr<xcb_get_modifier_mapping_reply_t, FreeDeleter> map(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
    if (!map) return 0;
    // The reply is a flat table of eight rows, one per modifier, with perModifier codes in each.
    // With 4 codes per modifier, Mod4 (row 6) takes entries 24 to 27, and a match there returns 1
    // << 6 = 64.
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(map.get());
    const int perModifier = map->keycodes_per_modifier;
    for (xcb_keysym_t keysym : keysyms) {
        std::unique_ptr<xcb_keycode_t, FreeDeleter> wanted(
            xcb_key_symbols_get_keycode(symbols, keysym));
        // A symbol that no key carries gives null; the next one in the list is tried.
        if (!wanted) continue;
        for (int modifier = 3; modifier < 8; ++modifier) {  // Mod1 to Mod5
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t code = codes[modifier * perModifier + i];
                // Rows with fewer keys than perModifier are padded with zeros.
                if (code == 0) continue;
                for (const xcb_keycode_t *w = wanted.get(); *w != XCB_NO_SYMBOL; ++w) {
                    if (*w == code) return static_cast<std::uint16_t>(1u << modifier);
                }
            }
        }
    }
    return 0;
}

}  // namespace

X11GlobalShortcut::X11GlobalShortcut(char letter)
    // The key symbols of the Latin letters are their ASCII codes.
    : keysym_(static_cast<xcb_keysym_t>(letter)),
      label_(QStringLiteral("Super+Shift+") + QChar::fromLatin1(letter).toUpper()) {
    // The range matters because the letter is used directly as a key symbol and shown in upper
    // case in the label.
    Q_ASSERT(letter >= 'a' && letter <= 'z');
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    connection_ = x11 ? x11->connection() : nullptr;
}

X11GlobalShortcut::~X11GlobalShortcut() {
    // qGuiApp is null once the application object is gone, and then there is no filter list to
    // leave.
    if (pressed_ && qGuiApp) qGuiApp->removeNativeEventFilter(this);
}

// All or nothing: true means that every combination is grabbed and the filter runs. A call after a
// success returns true and keeps the first callback. The callback must not be empty, since the
// filter calls it unchecked.
bool X11GlobalShortcut::install(std::function<void()> pressed) {
    if (pressed_) return true;
    if (!connection_) {
        qCWarning(lcShortcut).noquote()
            << "Velquor shortcut" << label_ << "unavailable: no X11 display";
        return false;
    }
    std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
        xcb_key_symbols_alloc(connection_), &xcb_key_symbols_free);
    if (!symbols) return false;
    std::unique_ptr<xcb_keycode_t, FreeDeleter> codes(
        xcb_key_symbols_get_keycode(symbols.get(), keysym_));
    // A letter can sit on several keys, so all its codes are kept; the list ends with
    // XCB_NO_SYMBOL.
    for (const xcb_keycode_t *code = codes.get(); code && *code != XCB_NO_SYMBOL; ++code) {
        keycodes_.push_back(*code);
    }
    // Super sits on Mod4 on nearly every keyboard map; ask the map anyway.
    const std::uint16_t super = modifierFor(connection_, symbols.get(), {kSuperL, kSuperR});
    // With Super on Mod4 this is 0x40 | 0x01 = 0x41.
    required_ = static_cast<std::uint16_t>((super ? super : std::uint16_t{XCB_MOD_MASK_4}) |
                                           XCB_MOD_MASK_SHIFT);
    numLock_ = modifierFor(connection_, symbols.get(), {kNumLock});
    if (keycodes_.empty()) {
        qCWarning(lcShortcut).noquote()
            << "Velquor shortcut" << label_ << "unavailable: the keyboard map has no such key";
        return false;
    }

    for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection_)); roots.rem;
         xcb_screen_next(&roots)) {
        roots_.push_back(roots.data->root);
    }
    std::vector<std::uint16_t> combinations{required_};
    // A grab matches its modifiers exactly, so Num Lock needs a second one: on Mod2 (0x10) the
    // list becomes 0x41 and 0x51. It is left out when no modifier carries Num Lock or when it
    // shares a bit with the combination.
    if (numLock_ && !(numLock_ & required_)) {
        combinations.push_back(static_cast<std::uint16_t>(required_ | numLock_));
    }
    bool refused = false;
    for (xcb_window_t root : roots_) {
        for (xcb_keycode_t code : keycodes_) {
            for (std::uint16_t modifiers : combinations) {
                // Events go to our own window when it has the keyboard, so the
                // application's view still sees the key there.
                xcb_generic_error_t *error = xcb_request_check(
                    connection_, xcb_grab_key_checked(connection_, 1, root, modifiers, code,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
                if (error) refused = true;
                std::free(error);
            }
        }
    }
    if (refused) {
        qCWarning(lcShortcut).noquote()
            << "Velquor shortcut" << label_ << "unavailable: another program holds it";
        // Gives back the grabs that did succeed, so that a partly taken shortcut does not swallow
        // keys. Ungrabbing a combination we do not hold has no effect.
        for (xcb_window_t root : roots_) {
            for (xcb_keycode_t code : keycodes_) {
                for (std::uint16_t modifiers : combinations) {
                    xcb_ungrab_key(connection_, code, root, modifiers);
                }
            }
        }
        xcb_flush(connection_);
        keycodes_.clear();
        return false;
    }
    pressed_ = std::move(pressed);
    qGuiApp->installNativeEventFilter(this);
    return true;
}

bool X11GlobalShortcut::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit only marks events sent by another client; the type is in the lower seven.
    if ((event->response_type & 0x7F) != XCB_KEY_PRESS) return false;
    const auto *key = static_cast<const xcb_key_press_event_t *>(message);
    if (std::find(keycodes_.begin(), keycodes_.end(), key->detail) == keycodes_.end()) return false;
    // Num Lock is dropped before the comparison: state 0x51 becomes 0x41 and matches, while Caps
    // Lock (0x02) leaves 0x43 and does not.
    const std::uint16_t held = key->state & kModifierBits & ~numLock_;
    if (held != required_) return false;
    pressed_();
    // A press grabbed on the root belongs to nobody else in this process; one
    // that arrives at our own window goes on to the application's view.
    const bool onRoot = std::find(roots_.begin(), roots_.end(), key->event) != roots_.end();
    // True ends Qt's handling of the event.
    return onRoot;
}

}  // namespace host
