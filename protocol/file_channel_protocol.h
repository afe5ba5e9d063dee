#pragma once

#include "protocol/wire_name.h"

#include "toolkit/value.h"

#include <QString>

#include <optional>

// The main window's file channel between the host and the application
// library: choosing a resume and saving a text file (the privacy export).
namespace protocol::file_channel {

inline constexpr char kChannel[] = "app.velquor/resume_picker";

namespace method {
inline constexpr char kPickResume[] = "pickResume";
inline constexpr char kSaveTextFile[] = "saveTextFile";
}  // namespace method

namespace error {
inline constexpr char kInvalidExport[] = "INVALID_EXPORT";
inline constexpr char kExportWriteFailed[] = "EXPORT_WRITE_FAILED";
}  // namespace error

namespace key {
inline constexpr char kFileName[] = "fileName";
inline constexpr char kContent[] = "content";
}  // namespace key

using protocol::name;

// saveTextFile: the text to save and the file name to suggest. The reply is
// the saved path, or null when the user cancelled.
struct SaveTextFileArguments {
    QString fileName;
    QString content;

    toolkit::Value encode() const {
        return toolkit::Value(
            toolkit::ValueMap{{name(key::kFileName), fileName}, {name(key::kContent), content}});
    }

    // None without text content; a missing or non-text name decodes empty.
    static std::optional<SaveTextFileArguments> decode(const toolkit::Value &arguments) {
        if (!arguments.isMap() || !arguments[name(key::kContent)].isString()) return std::nullopt;
        const toolkit::Value &fileName = arguments[name(key::kFileName)];
        return SaveTextFileArguments{fileName.isString() ? fileName.toString() : QString(),
                                     arguments[name(key::kContent)].toString()};
    }
};

}  // namespace protocol::file_channel
