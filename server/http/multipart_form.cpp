/*
 * Splits a form body into parts with a single forward scan driven by one position. parse() takes
 * the boundary from the content type, finds the first delimiter, then for each part reads the
 * delimiter line's end, the headers and the data up to the next delimiter. headerParameter()
 * serves both levels, reading the boundary from the request header and the names from each part's
 * header. Input that breaks the format throws MultipartError, so a caller never gets a partial
 * list.
 */
#include "multipart_form.h"

namespace server::multipart_form {

namespace {

// Bounds one part's whole header block, not a single line; a block of exactly this size still
// passes.
constexpr qsizetype kMaxHeaderBytes = 8 * 1024;

// Bytes from 0x80 up fail whether char is signed or not: they are negative in the first case and
// above 127 in the second.
bool isTokenChar(char c) {
    return c > 32 && c < 127 && !QByteArray("()<>@,;:\\\"/[]?={}").contains(c);
}

}  // namespace

// Walks the parameters from left to right and returns the first whose name matches, ignoring case.
// In `form-data; name="a;b"; filename=x`, asking for filename steps over the quoted a;b as one
// value, which a plain split on ";" would cut in two.
std::optional<QByteArray> headerParameter(const QByteArray &header, const QByteArray &name) {
    // Skip the value before the first ";" (it may not contain quotes).
    qsizetype i = header.indexOf(';');
    if (i < 0) return std::nullopt;
    const qsizetype n = header.size();
    while (i < n) {
        // Each round starts with i on a ";", so this step also guarantees progress on input such
        // as ";;;".
        ++i;  // past ';'
        while (i < n && (header[i] == ' ' || header[i] == '\t')) ++i;
        const qsizetype keyStart = i;
        while (i < n && isTokenChar(header[i])) ++i;
        const QByteArray key = header.mid(keyStart, i - keyStart).toLower();
        while (i < n && (header[i] == ' ' || header[i] == '\t')) ++i;
        if (i >= n || header[i] != '=') {
            // A parameter without a value: skip to the next ";".
            while (i < n && header[i] != ';') ++i;
            continue;
        }
        // Whitespace is accepted on both sides of "=", so `name = x` reads the same as `name=x`.
        ++i;
        while (i < n && (header[i] == ' ' || header[i] == '\t')) ++i;
        QByteArray value;
        if (i < n && header[i] == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                const char c = header[i++];
                // A backslash is dropped and the next byte taken as it is, so \" adds a quote
                // without ending the value. A backslash as the very last byte is kept as text, and
                // the missing closing quote then throws.
                if (c == '\\' && i < n) {
                    value += header[i++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    value += c;
                }
            }
            // This also throws when the open quote belongs to an earlier parameter than the one
            // asked for, as the end of that value can't be known.
            if (!closed) throw MultipartError("unterminated quoted parameter");
        } else {
            const qsizetype valueStart = i;
            while (i < n && header[i] != ';') ++i;
            value = header.mid(valueStart, i - valueStart).trimmed();
        }
        while (i < n && header[i] != ';') ++i;
        // Compared after the value is read, because the scan has to get past it either way. An
        // empty value such as name="" is returned as present, unlike a missing parameter.
        if (key == name.toLower()) return value;
    }
    return std::nullopt;
}

QList<MultipartPart> parse(const QByteArray &contentType, const QByteArray &body, int maxParts) {
    const qsizetype semicolon = contentType.indexOf(';');
    const auto mediaType =
        (semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower();
    if (mediaType != "multipart/form-data") throw MultipartError("not multipart/form-data");
    const auto boundary = headerParameter(contentType, "boundary");
    // 70 characters is the longest boundary that RFC 2046 allows. An empty one would make the
    // delimiter a bare "--", which ordinary data can contain.
    if (!boundary || boundary->isEmpty() || boundary->size() > 70) {
        throw MultipartError("missing or invalid boundary");
    }
    const QByteArray delimiter = "--" + *boundary;

    // The first delimiter may be preceded by a preamble; later ones follow a CRLF.
    qsizetype position;
    if (body.startsWith(delimiter)) {
        position = delimiter.size();
    } else {
        const auto first = body.indexOf("\r\n" + delimiter);
        if (first < 0) throw MultipartError("no delimiter");
        // With boundary "b" and body "x\r\n--b", first is 1 and the position becomes 1 + 2 + 3 =
        // 6, just past the delimiter.
        position = first + 2 + delimiter.size();
    }

    QList<MultipartPart> parts;
    const QByteArray nextDelimiter = "\r\n" + delimiter;
    // Each round begins with position just past a delimiter. The loop ends by returning at the
    // closing delimiter or by throwing; reaching the end of the body without one is an error, and
    // anything after the closing delimiter is ignored.
    for (;;) {
        if (body.mid(position, 2) == "--") return parts;  // closing delimiter
        // Transport padding, then the line end of the delimiter line.
        while (position < body.size() && (body[position] == ' ' || body[position] == '\t'))
            ++position;
        if (body.mid(position, 2) != "\r\n") throw MultipartError("malformed delimiter line");
        position += 2;
        // Checked after the closing delimiter, so a form of exactly maxParts parts is accepted and
        // the start of one more is refused.
        if (parts.size() >= maxParts) throw MultipartError("too many parts");

        const auto headerEnd = body.indexOf("\r\n\r\n", position);
        // A blank line straight after the delimiter means an empty header block. It is tested
        // apart because headerEnd would then point at some later blank line, or at none; such a
        // part ends in the missing Content-Disposition error below.
        const bool noHeaders = body.mid(position, 2) == "\r\n";
        if (!noHeaders && (headerEnd < 0 || headerEnd - position > kMaxHeaderBytes)) {
            throw MultipartError("malformed part headers");
        }
        MultipartPart part;
        bool disposition = false;
        if (!noHeaders) {
            for (const auto &line : body.mid(position, headerEnd - position).split('\n')) {
                // The split is on LF, so each line but the last still carries its CR.
                const auto trimmedLine = line.endsWith('\r') ? line.chopped(1) : line;
                const auto colon = trimmedLine.indexOf(':');
                // Refuses a line with no colon as well as one with an empty name.
                if (colon <= 0) throw MultipartError("malformed header line");
                const auto name = trimmedLine.left(colon).trimmed().toLower();
                const auto value = trimmedLine.mid(colon + 1).trimmed();
                if (name == "content-disposition") {
                    const auto kind = value.left(value.indexOf(';')).trimmed().toLower();
                    if (kind != "form-data") throw MultipartError("part is not form-data");
                    const auto fieldName = headerParameter(value, "name");
                    if (!fieldName) throw MultipartError("part without a name");
                    part.name = QString::fromUtf8(*fieldName);
                    // A present filename, even an empty one, is what tells a file part from a
                    // plain field; fileName stays unset for the latter.
                    if (const auto file = headerParameter(value, "filename")) {
                        part.fileName = QString::fromUtf8(*file);
                    }
                    disposition = true;
                } else if (name == "content-type") {
                    part.contentType = value;
                }
            }
            position = headerEnd + 4;
        } else {
            position += 2;
        }
        if (!disposition) throw MultipartError("part without Content-Disposition");
        // The CRLF before a delimiter belongs to the delimiter, not to the data, so an empty part
        // has end equal to position. The match is on the prefix alone: with boundary "b", data
        // containing "\r\n--bc" ends the part here, and the next round throws on the malformed
        // delimiter line.
        const auto end = body.indexOf(nextDelimiter, position);
        if (end < 0) throw MultipartError("unterminated part");
        part.data = body.mid(position, end - position);
        parts.append(part);
        position = end + nextDelimiter.size();
    }
}

}  // namespace server::multipart_form
