//
// UTF-8 as the library's outputs need it: a journal field, a systemd unit and a trace line
// each take well-formed UTF-8 only, so each must know where a text is not.
//

#ifndef TAVIX_UTF8_H
#define TAVIX_UTF8_H

#include <cstddef>
#include <string>

namespace Tavix
{

// The length of the UTF-8 sequence at text[i] (1 for an ASCII byte), or 0 when no well-formed
// sequence starts there: no overlong form, no surrogate, nothing past U+10FFFF.
std::size_t Utf8Length(const std::string& text, std::size_t i);

// True when the whole text is well-formed UTF-8.
bool IsUtf8(const std::string& text);

}

#endif
