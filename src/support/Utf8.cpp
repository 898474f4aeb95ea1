//
// UTF-8's well-formed sequences (RFC 3629).
//

#include "support/Utf8.h"

std::size_t
Tavix::Utf8Length(const std::string& text, std::size_t i)
{
    // i must be below text.size(): at the end, the terminating null would pass as an ASCII byte of
    // length 1.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80)
    {
        return 1;
    }
    // 0x80 to 0xBF only continue a sequence, and 0xC0, 0xC1 and anything above 0xF4 never start a
    // well-formed one.
    const std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (length == 0 || text.size() - i < length)
    {
        return 0;
    }
    const unsigned char second = static_cast<unsigned char>(text[i + 1]);
    // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
    const unsigned char low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    // 0xE0 0x80 0xAF, an overlong slash, fails here: low is 0xA0 and 0x80 is below it.
    if (second < low || second > high)
    {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k)
    {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
        {
            return 0;
        }
    }
    return length;
}

bool
Tavix::IsUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();)
    {
        const std::size_t length = Utf8Length(text, i);
        // Stepping on by 0 would never end.
        if (length == 0)
        {
            return false;
        }
        i += length;
    }
    return true;
}
