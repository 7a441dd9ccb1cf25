#pragma once

#include <cstddef>
#include <vector>

class TiXmlDocument;

// TinyXML parses nested elements by recursion: a document nested deep enough
// overflows the stack (the updater's 2 MiB main-thread stack under Wine from
// about 13,000 levels). A document is parsed only once a scan of its bytes
// shows it cannot go deeper than this; real scripts and string tables nest 2
// and 3 deep.
constexpr size_t kMaxXmlNesting = 1000;

// The deepest element nesting TinyXML's parse of this text can reach, never
// less: the scan follows the parser through tags, attribute values, text,
// comments, CDATA, declarations and its multi-byte steps, and where the
// parser would choose between encodings it takes the deeper of both. Past
// the point where the parser gives up it may count more than the parser
// reaches. `text` ends at its first zero byte, as the parser's input does.
size_t XmlNestingBound(const char* text);

// The text TinyXML's LoadFile would parse: CR LF and a lone CR become LF,
// and the text ends at the first zero byte. Four zero bytes follow it: the
// parser's UTF-8 step takes a lead byte's whole sequence even when the text
// ends inside it, and must land on a zero byte, not beyond the buffer.
std::vector<char> XmlText(const char* data, size_t size);

// Parses the bytes as TinyXML's LoadFile would (line ends normalised, the
// text ending at the first zero byte), unless they nest deeper than
// kMaxXmlNesting: then the document is left empty. True when it parsed
// without an error.
bool ParseXmlBytes(TiXmlDocument& document, const char* data, size_t size);
