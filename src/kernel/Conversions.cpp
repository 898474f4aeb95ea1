//
// The four exported conversions. No state: each call takes its converters anew.
//

#include "platform/Console.h"

#include <Tavix/Tavix.h>

#include <algorithm>

namespace
{

// iconv's UTF-8 and Ice's own Unicode conversion let through what is not Unicode: code points
// past U+10FFFF, five- and six-byte forms, UTF-16 surrogates. Checked here so that such
// text raises like any other that is invalid.
bool
IsUnicodeScalar(unsigned long c)
{
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// The length of the UTF-8 sequence that begins with this byte, 0 for a byte that begins none.
int
SequenceLength(unsigned char lead)
{
    return lead < 0x80                    ? 1
           : lead >= 0xC2 && lead <= 0xDF ? 2
           : lead >= 0xE0 && lead <= 0xEF ? 3
           : lead >= 0xF0 && lead <= 0xF4 ? 4
                                          : 0;
}

// Raises for text that is not UTF-8; true when it is all ASCII.
bool
CheckUtf8(const std::string& text)
{
    bool ascii = true;
    for (std::string::size_type i = 0; i < text.size();)
    {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        ascii = false;
        const int length = SequenceLength(lead);
        if (length == 0 || i + static_cast<std::string::size_type>(length) > text.size())
        {
            throw Ice::IllegalConversionException(__FILE__, __LINE__, "invalid UTF-8");
        }
        unsigned long c = lead & (0x7F >> length);
        for (int k = 1; k < length; ++k)
        {
            const unsigned char next = static_cast<unsigned char>(text[i + static_cast<std::string::size_type>(k)]);
            if ((next & 0xC0) != 0x80)
            {
                throw Ice::IllegalConversionException(__FILE__, __LINE__, "invalid UTF-8");
            }
            c = (c << 6) | (next & 0x3F);
        }
        static const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < smallest[length] || !IsUnicodeScalar(c))
        {
            throw Ice::IllegalConversionException(__FILE__, __LINE__, "invalid UTF-8");
        }
        i += static_cast<std::string::size_type>(length);
    }
    return ascii;
}

// True when back, the console's text read back into UTF-8, is the UTF-8 text it was written
// from, character for character. An ASCII character may read back as another: its byte is
// the encoding's to read (Shift_JIS reads 0x5C, a path's separator, as U+00A5 YEN SIGN).
bool
ReadsBackAs(const std::string& back, const std::string& text)
{
    std::string::size_type j = 0;
    for (std::string::size_type i = 0; i < text.size();)
    {
        if (j >= back.size())
        {
            return false;
        }
        const std::string::size_type length =
            static_cast<std::string::size_type>(SequenceLength(static_cast<unsigned char>(text[i])));
        const std::string::size_type backLength = std::max<std::string::size_type>(
            1, static_cast<std::string::size_type>(SequenceLength(static_cast<unsigned char>(back[j]))));
        if (length != 1 && back.compare(j, backLength, text, i, length) != 0)
        {
            return false;
        }
        i += length;
        j += backLength;
    }
    return j == back.size();
}

void
CheckWide(const std::wstring& text)
{
    // With a 16-bit wchar_t surrogates are how the text is written; Ice checks their pairing.
    if (sizeof(wchar_t) < 4)
    {
        return;
    }
    for (wchar_t c : text)
    {
        if (!IsUnicodeScalar(static_cast<unsigned long>(c)))
        {
            throw Ice::IllegalConversionException(__FILE__, __LINE__, "not a Unicode character");
        }
    }
}

}

std::string
Tavix::StringToUTF8String(const std::string& str)
{
    std::string utf8 = IceUtil::nativeToUTF8(str, Platform::CurrentConsoleEncoding().converter);
    CheckUtf8(utf8);
    return utf8;
}

std::string
Tavix::UTF8StringToString(const std::string& str)
{
    const bool ascii = CheckUtf8(str);
    const Platform::ConsoleEncoding console = Platform::CurrentConsoleEncoding();
    std::string native = IceUtil::UTF8ToNative(str, console.converter);
    // An encoding may give two characters one form: glibc's EUC-JP writes U+00A5 YEN SIGN as
    // 0x5C, a backslash, and Windows' code pages write '?' or a look-alike for what they lack.
    // Such a character has no form of its own there, and raises as one with none at all.
    // Neither ASCII text (its characters are written as the encoding writes them) nor a UTF-8
    // console needs the check.
    if (!ascii && !console.utf8 && !ReadsBackAs(IceUtil::nativeToUTF8(native, console.converter), str))
    {
        throw Ice::IllegalConversionException(__FILE__, __LINE__,
                                              "a character has no form of its own in the console's encoding");
    }
    return native;
}

std::wstring
Tavix::StringToWString(const std::string& str)
{
    // A null wide converter is Ice's own Unicode conversion (UTF-16 or UTF-32).
    const IceUtil::StringConverterPtr narrow = IceUtil::getProcessStringConverter();
    const IceUtil::WstringConverterPtr wide;
    std::wstring result = IceUtil::stringToWstring(str, narrow, wide);
    CheckWide(result);
    return result;
}

std::string
Tavix::WStringToString(const std::wstring& str)
{
    CheckWide(str);
    const IceUtil::StringConverterPtr narrow = IceUtil::getProcessStringConverter();
    const IceUtil::WstringConverterPtr wide;
    return IceUtil::wstringToString(str, narrow, wide);
}
