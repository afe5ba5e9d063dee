// Uploaded resumes: the text of a .docx, then the profile read from it.
#include "answering/document_text.h"
#include "answering/resume_profile.h"

#include <cstdint>

using namespace server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    // A .doc goes to an external program, which is not what is fuzzed here.
    if (bytes.startsWith("\xD0\xCF\x11\xE0")) return 0;
    try {
        const auto text = document_text::extract(bytes, QStringLiteral("resume.docx"));
        (void)resume_profile::extract(text);
    } catch (const DocumentError &) {
    }
    return 0;
}
