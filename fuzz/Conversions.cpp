// Fuzzes the four conversions under several console code pages. A conversion either raises
// Ice::IllegalConversionException or returns text that converts back to the input byte for
// byte: valid text never comes back altered, invalid text never passes silently. The one
// exception is ASCII that the console's encoding reads back as another character: Shift_JIS
// reads its 0x5C and 0x7E as U+00A5 and U+203E.

#include <Tavix/Tavix.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

namespace
{

// New ones go last: the first byte of each input in the corpus chooses its locale.
const char* const locales[] = {"zh_CN.GBK",    "en_US.UTF-8", "de_DE.ISO-8859-1", "ja_JP.EUC-JP",
                               "ru_RU.KOI8-R", "C",           "ja_JP.SJIS"};
const size_t sjis = 6;

// UTF-8 text as it reads back from the console's encoding, where that is not the text itself.
std::string
ReadBack(const std::string& utf8, size_t locale)
{
    if (locale != sjis)
    {
        return utf8;
    }
    std::string back;
    for (char c : utf8)
    {
        back += c == '\\' ? "\xC2\xA5" : c == '~' ? "\xE2\x80\xBE" : std::string(1, c);
    }
    return back;
}

[[noreturn]] void
Fail(const char* what, const std::string& input)
{
    std::fprintf(stderr, "%s (input of %zu bytes)\n", what, input.size());
    std::abort();
}

void
NarrowRoundTrip(const std::string& input)
{
    std::string utf8;
    try
    {
        utf8 = Tavix::StringToUTF8String(input);
    }
    catch (const Ice::IllegalConversionException&)
    {
        return;
    }
    std::string back;
    try
    {
        back = Tavix::UTF8StringToString(utf8);
    }
    catch (const Ice::IllegalConversionException&)
    {
        Fail("text valid in the console encoding has no way back from UTF-8", input);
    }
    if (back != input)
    {
        Fail("console text did not come back byte for byte", input);
    }
}

void
Utf8RoundTrip(const std::string& input, size_t locale)
{
    std::string native;
    try
    {
        native = Tavix::UTF8StringToString(input);
    }
    catch (const Ice::IllegalConversionException&)
    {
        return;
    }
    if (Tavix::StringToUTF8String(native) != ReadBack(input, locale))
    {
        Fail("UTF-8 text did not come back byte for byte", input);
    }
}

void
WideRoundTrip(const std::string& input)
{
    std::wstring wide;
    try
    {
        wide = Tavix::StringToWString(input);
    }
    catch (const Ice::IllegalConversionException&)
    {
        // A refusal skips only the comparison below; the second half still runs on the same bytes.
        wide.clear();
    }
    if (!wide.empty() && Tavix::WStringToString(wide) != input)
    {
        Fail("UTF-8 text did not come back from the wide form", input);
    }

    // The bytes read as wide characters, code points of any value included.
    std::wstring units;
    // One to three trailing bytes are ignored: 10 bytes give two units.
    for (size_t i = 0; i + 4 <= input.size(); i += 4)
    {
        uint32_t u = 0;
        for (size_t k = 0; k < 4; ++k)
        {
            u = (u << 8) | static_cast<unsigned char>(input[i + k]);
        }
        // Keeping 21 bits reaches past the last code point, 0x10FFFF, and leaves surrogates in:
        // bytes 00 11 00 00 give 0x110000.
        units.push_back(static_cast<wchar_t>(u & 0x1FFFFF));
    }
    std::string narrow;
    try
    {
        narrow = Tavix::WStringToString(units);
    }
    catch (const Ice::IllegalConversionException&)
    {
        return;
    }
    if (Tavix::StringToWString(narrow) != units)
    {
        Fail("wide text did not come back from UTF-8", input);
    }
}

}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
    {
        return 0;
    }
    const size_t locale = data[0] % (sizeof(locales) / sizeof(locales[0]));
    setenv("LC_ALL", locales[locale], 1);
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    NarrowRoundTrip(input);
    Utf8RoundTrip(input, locale);
    WideRoundTrip(input);
    return 0;
}
