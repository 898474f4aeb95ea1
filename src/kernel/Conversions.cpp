//
// The four exported conversions. No state: each call takes its converters anew.
//

#include "platform/Console.h"

#include <Tavix/Tavix.h>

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

void
CheckUtf8(const std::string& text)
{
    for (std::string::size_type i = 0; i < text.size();)
    {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const int length = lead < 0x80                    ? 1
                           : lead >= 0xC2 && lead <= 0xDF ? 2
                           : lead >= 0xE0 && lead <= 0xEF ? 3
                           : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                          : 0;
        if (length == 0 || i + static_cast<std::string::size_type>(length) > text.size())
        {
            throw Ice::IllegalConversionException(__FILE__, __LINE__, "invalid UTF-8");
        }
        unsigned long c = length == 1 ? lead : lead & (0x7F >> length);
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
    const IceUtil::StringConverterPtr converter = Platform::CreateConsoleConverter();
    std::string utf8 = IceUtil::nativeToUTF8(str, converter);
    CheckUtf8(utf8);
    return utf8;
}

std::string
Tavix::UTF8StringToString(const std::string& str)
{
    CheckUtf8(str);
    const IceUtil::StringConverterPtr converter = Platform::CreateConsoleConverter();
    return IceUtil::UTF8ToNative(str, converter);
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
