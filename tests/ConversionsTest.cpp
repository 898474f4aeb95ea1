// The four conversions: the console pair follows the locale (on Windows the console's output
// code page) at every call, the process pair follows Ice's process converter.

#include <Tavix/Tavix.h>

#include <Ice/IconvStringConverter.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#ifdef _WIN32
#    include <windows.h>
#endif

using namespace std;

namespace
{

const string gbk = "\xC4\xDA\xBA\xCB";          // 内核 in GBK
const string utf8 = "\xE5\x86\x85\xE6\xA0\xB8"; // 内核 in UTF-8
const wstring wide = L"\u5185\u6838";
const string invalidUtf8 = "\xC3\x28";      // a lead byte without its continuation
const string notInGbk = "\xF0\x9F\x98\x80"; // U+1F600 has no GBK form
// '/' in three bytes: an overlong form, which is not UTF-8.
const string overlong = "\xE0\x80\xAF";

#ifndef _WIN32
void
SetLocale(const char* lcAll, const char* lcCtype, const char* lang)
{
    const pair<const char*, const char*> vars[] = {{"LC_ALL", lcAll}, {"LC_CTYPE", lcCtype}, {"LANG", lang}};
    for (const auto& v : vars)
    {
        if (v.second)
        {
            setenv(v.first, v.second, 1);
        }
        else
        {
            unsetenv(v.first);
        }
    }
}

struct LocaleCase
{
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    bool gbkConsole; // otherwise a UTF-8 console
};

class ConsoleLocale : public testing::TestWithParam<LocaleCase>
{
};

TEST_P(ConsoleLocale, SelectsTheConsoleEncoding)
{
    const LocaleCase& c = GetParam();
    SetLocale(c.lcAll, c.lcCtype, c.lang);
    if (c.gbkConsole)
    {
        EXPECT_EQ(utf8, Tavix::StringToUTF8String(gbk));
        EXPECT_EQ(gbk, Tavix::UTF8StringToString(utf8));
    }
    else
    {
        EXPECT_EQ(utf8, Tavix::StringToUTF8String(utf8));
        EXPECT_EQ(utf8, Tavix::UTF8StringToString(utf8));
        // A UTF-8 console still validates: GBK bytes are not UTF-8.
        EXPECT_THROW(Tavix::StringToUTF8String(gbk), Ice::IllegalConversionException);
        EXPECT_THROW(Tavix::StringToUTF8String(overlong), Ice::IllegalConversionException);
    }
    EXPECT_THROW(Tavix::UTF8StringToString(overlong), Ice::IllegalConversionException);
    EXPECT_EQ("", Tavix::StringToUTF8String(""));
    EXPECT_EQ("", Tavix::UTF8StringToString(""));
    EXPECT_EQ("plain ASCII 0123", Tavix::StringToUTF8String("plain ASCII 0123"));
    EXPECT_EQ("plain ASCII 0123", Tavix::UTF8StringToString("plain ASCII 0123"));
}

INSTANTIATE_TEST_SUITE_P(
    Locales, ConsoleLocale,
    testing::Values(
        LocaleCase{nullptr, nullptr, "zh_CN.GBK", true}, LocaleCase{nullptr, nullptr, "zh_CN.gbk", true},
        LocaleCase{nullptr, nullptr, "zh_CN.CP936", true}, LocaleCase{nullptr, nullptr, "zh_CN.cp936@stroke", true},
        LocaleCase{"zh_CN.GBK", "en_US.UTF-8", "en_US.UTF-8", true}, LocaleCase{"", "zh_CN.GBK", "en_US.UTF-8", true},
        LocaleCase{nullptr, "", "zh_CN.GBK", true}, LocaleCase{"en_US.UTF-8", nullptr, "zh_CN.GBK", false},
        LocaleCase{nullptr, nullptr, "C.utf8", false}, LocaleCase{nullptr, nullptr, "en_US.UTF-8@euro", false},
        LocaleCase{nullptr, nullptr, "C", false}, LocaleCase{nullptr, nullptr, "POSIX", false},
        LocaleCase{nullptr, nullptr, "zh_CN", false}, LocaleCase{nullptr, nullptr, "zh_CN.", false},
        LocaleCase{"", "", "", false}, LocaleCase{nullptr, nullptr, nullptr, false}));

TEST(Console, ALocaleChangeAppliesToTheNextCall)
{
    SetLocale(nullptr, nullptr, "zh_CN.GBK");
    EXPECT_EQ(utf8, Tavix::StringToUTF8String(gbk));
    SetLocale(nullptr, nullptr, "C.UTF-8");
    EXPECT_THROW(Tavix::StringToUTF8String(gbk), Ice::IllegalConversionException);
    EXPECT_EQ(utf8, Tavix::UTF8StringToString(utf8));
    SetLocale(nullptr, nullptr, "zh_CN.GBK");
    EXPECT_EQ(gbk, Tavix::UTF8StringToString(utf8));
}

TEST(Console, InputInvalidForTheEncodingRaises)
{
    SetLocale(nullptr, nullptr, "zh_CN.GBK");
    EXPECT_THROW(Tavix::UTF8StringToString(invalidUtf8), Ice::IllegalConversionException);
    EXPECT_THROW(Tavix::UTF8StringToString(notInGbk), Ice::IllegalConversionException);
    // A lone lead byte, and one with a trail byte GBK does not have.
    EXPECT_THROW(Tavix::StringToUTF8String("\xC4"), Ice::IllegalConversionException);
    EXPECT_THROW(Tavix::StringToUTF8String("ab\xC4"), Ice::IllegalConversionException);
    EXPECT_THROW(Tavix::StringToUTF8String("\x81\x20"), Ice::IllegalConversionException);
    SetLocale(nullptr, nullptr, "C.UTF-8");
    EXPECT_THROW(Tavix::UTF8StringToString(invalidUtf8), Ice::IllegalConversionException);
}

struct OneFormCase
{
    const char* name;
    const char* lang;
    string utf8;
    const char* narrow; // null: raises
};

void
PrintTo(const OneFormCase& c, ostream* out)
{
    *out << c.name;
}

class ConsoleOneForm : public testing::TestWithParam<OneFormCase>
{
};

// Where the encoding gives two characters one form, the one that would not read back as itself
// raises, as one the encoding cannot hold does: never a backslash for a yen sign. ASCII is
// written as the encoding writes it.
TEST_P(ConsoleOneForm, ACharacterThatWouldReadBackAsAnotherRaises)
{
    const OneFormCase& c = GetParam();
    SetLocale(nullptr, nullptr, c.lang);
    if (c.narrow)
    {
        EXPECT_EQ(c.narrow, Tavix::UTF8StringToString(c.utf8));
    }
    else
    {
        EXPECT_THROW(Tavix::UTF8StringToString(c.utf8), Ice::IllegalConversionException);
    }
}

const string yen = "\xC2\xA5";          // U+00A5 YEN SIGN
const string hiragana = "\xE3\x81\x82"; // U+3042

INSTANTIATE_TEST_SUITE_P(Encodings, ConsoleOneForm,
                         testing::Values(
                             // glibc's EUC-JP writes U+00A5 as 0x5C, which it reads back as a backslash.
                             OneFormCase{"EucJpYen", "ja_JP.EUC-JP", "-" + yen, nullptr},
                             OneFormCase{"EucJpYenAmongOthers", "ja_JP.EUC-JP", hiragana + yen + "a", nullptr},
                             OneFormCase{"EucJpBackslash", "ja_JP.EUC-JP", "C:\\dir\\" + hiragana, "C:\\dir\\\xA4\xA2"},
                             OneFormCase{"Cp932Yen", "ja_JP.CP932", yen, nullptr},
                             // Shift_JIS reads 0x5C back as U+00A5: the yen sign is that byte, and so is ASCII's
                             // backslash, taken as the encoding writes it.
                             OneFormCase{"SjisYen", "ja_JP.SJIS", yen, "\x5C"},
                             OneFormCase{"SjisBackslashBesideOthers", "ja_JP.SJIS", "\\" + hiragana + "~",
                                         "\x5C\x82\xA0~"},
                             OneFormCase{"Latin1Yen", "de_DE.ISO-8859-1", yen, "\xA5"},
                             OneFormCase{"GbkHasNoYen", "zh_CN.GBK", "a" + yen, nullptr}),
                         [](const testing::TestParamInfo<OneFormCase>& info) { return info.param.name; });

TEST(Console, AnUnknownCodesetRaisesIcesException)
{
    SetLocale(nullptr, nullptr, "xx_XX.NO-SUCH-CODESET");
    EXPECT_THROW(Tavix::StringToUTF8String("abc"), Ice::IconvInitializationException);
    EXPECT_THROW(Tavix::UTF8StringToString("abc"), Ice::IconvInitializationException);
}

#else
void
SetLocale(const char*, const char*, const char*)
{
    // The process pair does not look at the console.
}

// The console pair needs a console for its code page: without one Wine (like Windows for a
// detached process) reports 0, Ice's name for the ANSI code page. scripts/windows runs this
// test program again under a pseudo-terminal, where these cases run.
bool
SetCodePage(UINT cp)
{
    return SetConsoleOutputCP(cp) && GetConsoleOutputCP() == cp;
}

struct CodePageCase
{
    const char* name;
    UINT cp;
    string narrow;  // in the code page
    string utf8;    // the same text in UTF-8
    string outside; // UTF-8 text the code page cannot hold ("" when it holds everything)
};

class ConsoleCodePage : public testing::TestWithParam<CodePageCase>
{
};

TEST_P(ConsoleCodePage, ConvertsBothWaysAndRaisesForWhatItCannotHold)
{
    const CodePageCase& c = GetParam();
    if (GetConsoleOutputCP() == 0)
    {
        GTEST_SKIP() << "no console";
    }
    ASSERT_TRUE(SetCodePage(c.cp)) << c.cp;
    EXPECT_EQ(c.utf8, Tavix::StringToUTF8String(c.narrow));
    EXPECT_EQ(c.narrow, Tavix::UTF8StringToString(c.utf8));
    EXPECT_EQ("plain ASCII 0123", Tavix::StringToUTF8String("plain ASCII 0123"));
    EXPECT_EQ("plain ASCII 0123", Tavix::UTF8StringToString("plain ASCII 0123"));
    EXPECT_EQ("", Tavix::UTF8StringToString(""));
    if (!c.outside.empty())
    {
        // Ice's Windows converter puts '?' where the code page has no character: that text
        // would not read back as what it was given.
        EXPECT_THROW(Tavix::UTF8StringToString(c.outside), Ice::IllegalConversionException);
        EXPECT_THROW(Tavix::UTF8StringToString("a" + c.outside + "b"), Ice::IllegalConversionException);
    }
    else
    {
        EXPECT_EQ(notInGbk, Tavix::UTF8StringToString(notInGbk));
        // The console is UTF-8: what it gives must be UTF-8.
        EXPECT_THROW(Tavix::StringToUTF8String(overlong), Ice::IllegalConversionException);
    }
    // Text that is not UTF-8 at all still raises.
    EXPECT_THROW(Tavix::UTF8StringToString(invalidUtf8), Ice::IllegalConversionException);
    EXPECT_THROW(Tavix::UTF8StringToString(overlong), Ice::IllegalConversionException);
}

const string utf8E = "\xC3\xA9"; // U+00E9

INSTANTIATE_TEST_SUITE_P(CodePages, ConsoleCodePage,
                         testing::Values(CodePageCase{"Gbk936", 936, gbk, utf8, notInGbk},
                                         CodePageCase{"Latin1252", 1252, "\xE9", utf8E, utf8},
                                         CodePageCase{"Oem437", 437, "\x82", utf8E, utf8},
                                         CodePageCase{"Utf8_65001", 65001, utf8, utf8, ""}),
                         [](const testing::TestParamInfo<CodePageCase>& info) { return info.param.name; });

TEST(ConsoleCodePageChange, AppliesToTheNextCall)
{
    if (GetConsoleOutputCP() == 0)
    {
        GTEST_SKIP() << "no console";
    }
    const UINT before = GetConsoleOutputCP();
    ASSERT_TRUE(SetCodePage(936));
    EXPECT_EQ(gbk, Tavix::UTF8StringToString(utf8));
    ASSERT_TRUE(SetCodePage(65001));
    EXPECT_EQ(utf8, Tavix::UTF8StringToString(utf8));
    ASSERT_TRUE(SetCodePage(1252));
    EXPECT_EQ("\xE9", Tavix::UTF8StringToString(utf8E));
    ASSERT_TRUE(SetCodePage(936));
    EXPECT_EQ(utf8, Tavix::StringToUTF8String(gbk));
    SetConsoleOutputCP(before);
}

TEST(ConsoleCodePage, StartsAtTheOneTheConsoleReports)
{
    // The code page that the locale gives the console (437 under C, 936 under zh_CN.GBK),
    // or 0 where the program runs without a console, as under CTest.
    const char* expected = getenv("TAVIX_EXPECT_CONSOLE_CP");
    if (!expected)
    {
        GTEST_SKIP() << "TAVIX_EXPECT_CONSOLE_CP is not set";
    }
    const UINT cp = static_cast<UINT>(atoi(expected));
    ASSERT_EQ(cp, GetConsoleOutputCP());
    // 0 is the ANSI code page to Ice's converter.
    const IceUtil::StringConverterPtr same = IceUtil::createWindowsStringConverter(cp ? cp : GetACP());
    const string sample = cp == 936 ? gbk : string("\x82\xE9");
    EXPECT_EQ(IceUtil::nativeToUTF8(sample, same), Tavix::StringToUTF8String(sample));
    if (cp == 936)
    {
        EXPECT_EQ(utf8, Tavix::StringToUTF8String(gbk));
        EXPECT_EQ(gbk, Tavix::UTF8StringToString(utf8));
    }
}

TEST(ProcessConverter, WideIsUtf16)
{
    const string smiley = notInGbk;                          // U+1F600
    const wstring pair = {wchar_t(0xD83D), wchar_t(0xDE00)}; // its surrogate pair
    EXPECT_EQ(pair, Tavix::StringToWString(smiley));
    EXPECT_EQ(smiley, Tavix::WStringToString(pair));
    const string mixed = "a" + utf8 + smiley + "\xC3\xA9z";
    EXPECT_EQ(mixed, Tavix::WStringToString(Tavix::StringToWString(mixed)));
    EXPECT_EQ(size_t(7), Tavix::StringToWString(mixed).size());
    // A surrogate on its own is no character.
    EXPECT_THROW(Tavix::WStringToString(wstring(1, wchar_t(0xD83D))), Ice::IllegalConversionException);
}
#endif

TEST(ProcessConverter, WithoutOneTheNarrowSideIsUtf8)
{
    SetLocale(nullptr, nullptr, "zh_CN.GBK"); // the console does not matter here
    EXPECT_EQ(wide, Tavix::StringToWString(utf8));
    EXPECT_EQ(utf8, Tavix::WStringToString(wide));
    EXPECT_EQ(L"ASCII", Tavix::StringToWString("ASCII"));
    EXPECT_EQ("ASCII", Tavix::WStringToString(L"ASCII"));
    EXPECT_EQ(L"", Tavix::StringToWString(""));
    EXPECT_EQ("", Tavix::WStringToString(L""));
    EXPECT_THROW(Tavix::StringToWString(gbk), Ice::IllegalConversionException);
    EXPECT_THROW(Tavix::StringToWString(invalidUtf8), Ice::IllegalConversionException);
    EXPECT_THROW(Tavix::StringToWString(overlong), Ice::IllegalConversionException);
#ifndef _WIN32
    // Beyond the last code point: no UTF-8 form (a 16-bit wchar_t cannot hold it).
    EXPECT_THROW(Tavix::WStringToString(wstring(1, static_cast<wchar_t>(0x110000))), Ice::IllegalConversionException);
#endif
}

TEST(ProcessConverter, OneInstalledByTheHostAppliesFromTheNextCall)
{
    SetLocale(nullptr, nullptr, "C.UTF-8");
    EXPECT_THROW(Tavix::StringToWString(gbk), Ice::IllegalConversionException);

#ifdef _WIN32
    IceUtil::setProcessStringConverter(IceUtil::createWindowsStringConverter(936));
#else
    IceUtil::setProcessStringConverter(Ice::createIconvStringConverter<char>("GBK"));
#endif
    EXPECT_EQ(wide, Tavix::StringToWString(gbk));
    EXPECT_EQ(gbk, Tavix::WStringToString(wide));
#ifndef _WIN32
    // The console pair keeps following the locale.
    EXPECT_EQ(utf8, Tavix::StringToUTF8String(utf8));
    EXPECT_THROW(Tavix::StringToUTF8String(gbk), Ice::IllegalConversionException);
#endif

    IceUtil::setProcessStringConverter(0);
    EXPECT_EQ(wide, Tavix::StringToWString(utf8));
}

}
