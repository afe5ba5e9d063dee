#pragma once

#include <QString>

namespace server::plain_text {

// The text without HTML markup: tags, comments, doctypes and processing
// instructions, and a tag still open at the end (an answer that is still
// arriving). Answers and the documents they quote are shown by clients that
// may render anything tag-shaped as rich text, loading images and files it
// names; "x < y" or "<3" are not tags and stay.
QString withoutMarkup(const QString &text);

}  // namespace server::plain_text
