// The four conversions: the console pair follows the locale at every call, the process pair
// follows Ice's process converter.

#include <Tavix/Tavix.h>

#include <Ice/IconvStringConverter.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace std;

namespace
{

const string gbk = "\xC4\xDA\xBA\xCB";          // 内核 in GBK
const string utf8 = "\xE5\x86\x85\xE6\xA0\xB8"; // 内核 in UTF-8
const wstring wide = L"\u5185\u6838";
const string invalidUtf8 = "\xC3\x28";      // a lead byte without its continuation
const string notInGbk = "\xF0\x9F\x98\x80"; // U+1F600 has no GBK form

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
    }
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

TEST(Console, AnUnknownCodesetRaisesIcesException)
{
    SetLocale(nullptr, nullptr, "xx_XX.NO-SUCH-CODESET");
    EXPECT_THROW(Tavix::StringToUTF8String("abc"), Ice::IconvInitializationException);
    EXPECT_THROW(Tavix::UTF8StringToString("abc"), Ice::IconvInitializationException);
}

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
    // Beyond the last code point: no UTF-8 form.
    EXPECT_THROW(Tavix::WStringToString(wstring(1, static_cast<wchar_t>(0x110000))), Ice::IllegalConversionException);
}

TEST(ProcessConverter, OneInstalledByTheHostAppliesFromTheNextCall)
{
    SetLocale(nullptr, nullptr, "C.UTF-8");
    EXPECT_THROW(Tavix::StringToWString(gbk), Ice::IllegalConversionException);

    IceUtil::setProcessStringConverter(Ice::createIconvStringConverter<char>("GBK"));
    EXPECT_EQ(wide, Tavix::StringToWString(gbk));
    EXPECT_EQ(gbk, Tavix::WStringToString(wide));
    // The console pair keeps following the locale.
    EXPECT_EQ(utf8, Tavix::StringToUTF8String(utf8));
    EXPECT_THROW(Tavix::StringToUTF8String(gbk), Ice::IllegalConversionException);

    IceUtil::setProcessStringConverter(0);
    EXPECT_EQ(wide, Tavix::StringToWString(utf8));
}

}
