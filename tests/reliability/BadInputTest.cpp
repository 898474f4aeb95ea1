// Input that Ice refuses: its exception reaches the caller and the registry stays as it
// was. Bytes that a code page does not allow make the conversions raise.

#include "InProcess.h"

#include <Ice/IconvStringConverter.h>

#include <cstdlib>

using namespace std;
using namespace TavixTest;

namespace
{

// Feeds an application identities, endpoints, proxy texts and properties that Ice rejects, and
// feeds the string conversions bytes and code points that have no valid conversion. Where a
// registry call should fail, a table of Refused cases drives it, Raised turns the outcome into a
// type id, and the same registry is then used again to show that the failure left nothing behind.
// The registry tests hand their checks to RunThenStop before they call StartWithin. The conversion
// tests need no application; the parameterised ones set LC_ALL from their case before converting.
const string huge(100000, 'a');

struct Refused
{
    const char* name;
    // A string and not a literal, because some cases are built at run time from 100000 repeated
    // characters.
    string text;
    const char* exception; // Ice's type id
};

// Turns the outcome of a call into text, so that one EXPECT_EQ tells the expected exception from
// another one and from none at all. A call that returns normally gives "nothing", which matches no
// type id in the tables. Exceptions that do not derive from Ice::Exception pass through uncaught.
string
Raised(const function<void()>& call)
{
    try
    {
        call();
    }
    catch (const Ice::Exception& ex)
    {
        return ex.ice_id();
    }
    return "nothing";
}

// Gives googletest the suffix of a parameterised test's name. Such a suffix must be unique within
// its suite and made of letters and digits, so a new case needs a name without spaces or dashes.
string
CaseName(const char* name)
{
    return name;
}

class BadInput : public Rel::InProcess
{
};

TEST_F(BadInput, IdentitiesIceRefuses)
{
    // Two kinds of refusal are told apart. An empty text or a lone slash parses, but into an
    // identity without a name, which is illegal; the others already fail as text. The huge case
    // fails for its second slash and not for its length, since the next test has the same long
    // name accepted.
    const Refused cases[] = {
        {"Empty", "", "::Ice::IllegalIdentityException"},
        {"OnlyACategorySlash", "/", "::Ice::IllegalIdentityException"},
        {"TwoSlashes", "a/b/c", "::Ice::IdentityParseException"},
        {"OctalEscapeOutOfRange", "\\777", "::Ice::IdentityParseException"},
        {"ControlByte", "a\x01z", "::Ice::IdentityParseException"},
        {"Delete", "\x7f", "::Ice::IdentityParseException"},
        {"Huge", huge + "/b/c", "::Ice::IdentityParseException"},
    };
    Tavix::TavixApplication* app = Create();
    RunThenStop([&](Tavix::TavixApplication*) {
        // Creates the adapter "Ids" first, so that the calls below can pass empty endpoints and
        // the identity is the only thing wrong with them.
        ASSERT_TRUE(app->AddServant(new Rel::CounterI, "Ids", "good", "tcp -h 127.0.0.1 -p 0"));
        for (const Refused& c : cases)
        {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.exception, Raised([&] { app->AddServant(new Rel::CounterI, "Ids", c.text, ""); }));
            EXPECT_EQ(c.exception, Raised([&] { app->AddServantAndGetProxy(new Rel::CounterI, "Ids", c.text, ""); }));
            // HasServant parses the identity and looks it up: Ice refuses it there the same way.
            EXPECT_EQ(c.exception, Raised([&] { app->HasServant("Ids", c.text); }));
        }
        // The adapter and its servant are as they were.
        EXPECT_TRUE(app->HasServant("Ids", "good"));
        // Empty endpoints again: this works only if the adapter made at the start is still there
        // and usable.
        EXPECT_TRUE(app->AddServantAndGetProxy(new Rel::CounterI, "Ids", "good2", ""));
    });
    EXPECT_TRUE(StartWithin(RunBusiness));
}

TEST_F(BadInput, IdentitiesIceTakesAsTheyAre)
{
    // Not refused: bytes that are not UTF-8, a huge name. The registry finds them again.
    const string accepted[] = {"\xff\xfe", "\xc3\x28", huge, "a b", "cat/name"};
    Tavix::TavixApplication* app = Create();
    RunThenStop([&](Tavix::TavixApplication*) {
        for (const string& id : accepted)
        {
            const Ice::ObjectPrx proxy =
                app->AddServantAndGetProxy(new Rel::CounterI, "Odd", id, "tcp -h 127.0.0.1 -p 0");
            ASSERT_TRUE(proxy);
            // Compares parsed identities and not texts, so category and name are both checked:
            // "cat/name" has to come back as category "cat" and name "name".
            EXPECT_EQ(Ice::stringToIdentity(id), proxy->ice_getIdentity());
            EXPECT_TRUE(app->HasServant("Odd", id));
        }
    });
    EXPECT_TRUE(StartWithin(RunBusiness));
}

TEST_F(BadInput, EndpointsIceRefusesLeaveNoAdapter)
{
    // Each text breaks one thing in an endpoint. Port 70000, for instance, is above 65535, the
    // highest a TCP port can be, and the huge case is a port number of 100000 digits.
    const Refused cases[] = {
        {"PortMissing", "tcp -p", "::Ice::EndpointParseException"},
        {"PortOutOfRange", "tcp -h 127.0.0.1 -p 70000", "::Ice::EndpointParseException"},
        {"NegativePort", "tcp -h 127.0.0.1 -p -1", "::Ice::EndpointParseException"},
        {"HostMissing", "tcp -h", "::Ice::EndpointParseException"},
        {"UnknownProtocol", "bogus -h 127.0.0.1", "::Ice::EndpointParseException"},
        {"UnknownOption", "tcp -h 127.0.0.1 -x", "::Ice::EndpointParseException"},
        {"BadTimeout", "tcp -h 127.0.0.1 -p 0 -t abc", "::Ice::EndpointParseException"},
        {"ControlByte", "tcp\x01", "::Ice::EndpointParseException"},
        {"OnlyASeparator", ":", "::Ice::EndpointParseException"},
        {"Huge", "tcp -h 127.0.0.1 -p " + string(100000, '9'), "::Ice::EndpointParseException"},
    };
    Tavix::TavixApplication* app = Create();
    RunThenStop([&](Tavix::TavixApplication*) {
        for (const Refused& c : cases)
        {
            SCOPED_TRACE(c.name);
            // Every case gets an adapter name of its own, such as "EpPortMissing". The retry with
            // good endpoints below then depends on what this failure left behind and not on an
            // earlier case.
            const string name = string("Ep") + c.name;
            EXPECT_EQ(c.exception, Raised([&] { app->AddServant(new Rel::CounterI, name, "x", c.text); }));
            EXPECT_FALSE(app->HasServant(name, "x"));
            // Nothing of the name was kept: it is created anew with good endpoints.
            EXPECT_TRUE(app->AddServant(new Rel::CounterI, name, "x", "tcp -h 127.0.0.1 -p 0"));
            EXPECT_TRUE(app->HasServant(name, "x"));
        }
    });
    EXPECT_TRUE(StartWithin(RunBusiness));
}

TEST_F(BadInput, ProxyTextsAndPropertiesIceRefuses)
{
    // The expected type tells which part of the text was at fault: the proxy's own syntax and
    // options, the identity before the colon, or the endpoint after it. "id:foo" is a sound proxy
    // with an unknown protocol, so it is the endpoint parser that raises.
    const Refused cases[] = {
        {"NoEndpointAfterColon", "id:", "::Ice::EndpointParseException"},
        {"NoIdentity", ":tcp", "::Ice::ProxyParseException"},
        {"UnknownOption", "id -z", "::Ice::ProxyParseException"},
        {"UnterminatedQuote", "\"id", "::Ice::ProxyParseException"},
        {"FacetWithoutValue", "id -f", "::Ice::ProxyParseException"},
        {"TwoIdentities", "test test", "::Ice::ProxyParseException"},
        {"EmptyAdapterId", "id@", "::Ice::ProxyParseException"},
        {"AdapterIdWithoutIdentity", "@adapter", "::Ice::ProxyParseException"},
        {"UnknownProtocol", "id:foo", "::Ice::EndpointParseException"},
        {"PortOutOfRange", "id:tcp -p 99999", "::Ice::EndpointParseException"},
        {"ControlByteInIdentity", "id\x01:tcp", "::Ice::IdentityParseException"},
        {"Huge", "id:tcp -h 127.0.0.1 -p " + string(100000, '9'), "::Ice::EndpointParseException"},
    };
    Tavix::TavixApplication* app = Create();
    RunThenStop([&](Tavix::TavixApplication*) {
        for (const Refused& c : cases)
        {
            SCOPED_TRACE(c.name);
            // With 1 the first argument is the proxy text itself; with 0, as below, it is the name
            // of a property that holds the text. Both ways must fail alike.
            EXPECT_EQ(c.exception, Raised([&] { app->GetProxy(c.text, 1); }));
            // The same text in a property, read through propertyToProxy.
            app->SetProperty("Rel.Proxy", c.text);
            EXPECT_EQ(c.exception, Raised([&] { app->GetProxy("Rel.Proxy", 0); }));
        }
        // A property that is not set is a null proxy, and so is an empty text.
        EXPECT_FALSE(app->GetProxy("Rel.Unset", 0));
        EXPECT_FALSE(app->GetProxy("", 1));
        // A proxy property's own settings are checked as well.
        app->SetProperty("Rel.Good", "id:tcp -h 127.0.0.1 -p 1");
        // The proxy text in Rel.Good is valid, so the exception expected next can come only from
        // this setting, which Ice reads under the property's name as prefix.
        app->SetProperty("Rel.Good.EndpointSelection", "Sideways");
        EXPECT_EQ("::Ice::EndpointSelectionTypeParseException", Raised([&] { app->GetProxy("Rel.Good", 0); }));
        // Nothing of it touched the registry.
        EXPECT_TRUE(app->AddServant(new Rel::CounterI, "AfterProxies", "x", "tcp -h 127.0.0.1 -p 0"));
    });
    EXPECT_TRUE(StartWithin(RunBusiness));
}

struct Invalid
{
    const char* name;
    // The value for LC_ALL, which selects the console encoding the case is about.
    const char* locale;
    string text;
};

class ConsoleInvalid : public testing::TestWithParam<Invalid>
{
protected:
    // The last argument makes setenv replace a value that is already there, so each case runs
    // under its own locale and not under the one the previous case set.
    void SetUp() override { setenv("LC_ALL", GetParam().locale, 1); }
};

// Bytes not valid in the console's encoding, read as console text.
TEST_P(ConsoleInvalid, ToUtf8Raises)
{
    // This direction reads the text in the locale's encoding, so the same bytes can be valid in
    // one case's locale and invalid in another's.
    EXPECT_THROW(Tavix::StringToUTF8String(GetParam().text), Ice::IllegalConversionException);
}

// The UTF-8 cases follow the rules of that encoding. The bytes c0 af carry the value 0x2F, which
// fits in one byte, so two are overlong; ed a0 80 carries 0xD800, a surrogate; f4 90 80 80 carries
// 0x110000, one past the last code point.
INSTANTIATE_TEST_SUITE_P(CodePages, ConsoleInvalid,
                         testing::Values(Invalid{"GbkLoneLeadByte", "zh_CN.GBK", "ab\x81"},
                                         Invalid{"GbkBadTrailByte", "zh_CN.GBK", "\x81\x20"},
                                         Invalid{"GbkByteFF", "zh_CN.GBK", "\xff"},
                                         Invalid{"Utf8LoneContinuation", "en_US.UTF-8", "\x80"},
                                         Invalid{"Utf8Overlong", "en_US.UTF-8", "\xc0\xaf"},
                                         Invalid{"Utf8Surrogate", "en_US.UTF-8", "\xed\xa0\x80"},
                                         Invalid{"Utf8Truncated", "en_US.UTF-8", "\xe5\x86"},
                                         Invalid{"Utf8BeyondUnicode", "en_US.UTF-8", "\xf4\x90\x80\x80"},
                                         Invalid{"Utf8FiveBytes", "en_US.UTF-8", "\xf8\x88\x80\x80\x80"},
                                         Invalid{"EucJpLoneLead", "ja_JP.EUC-JP", "\xa4"},
                                         Invalid{"NoLocaleIsUtf8", "C", "\xff"}),
                         [](const testing::TestParamInfo<Invalid>& info) { return CaseName(info.param.name); });

// UTF-8 that is malformed, or that the console's encoding has no form for.
class Utf8Invalid : public ConsoleInvalid
{
};

// Deriving from ConsoleInvalid reuses its SetUp, while the separate class gives this suite its own
// parameters: the console cases are not run through the conversion from UTF-8.
TEST_P(Utf8Invalid, FromUtf8Raises)
{
    EXPECT_THROW(Tavix::UTF8StringToString(GetParam().text), Ice::IllegalConversionException);
}

// Malformed input has to fail whatever the target encoding is. The emoji and Han cases are
// well-formed UTF-8 and fail only because the target has no such character, so they also show that
// no substitute is put in its place.
INSTANTIATE_TEST_SUITE_P(CodePages, Utf8Invalid,
                         testing::Values(Invalid{"MalformedUnderGbk", "zh_CN.GBK", "\xc3\x28"},
                                         Invalid{"EmojiUnderGbk", "zh_CN.GBK", "\xf0\x9f\x98\x80"},
                                         Invalid{"MalformedUnderUtf8", "en_US.UTF-8", "\xff"},
                                         Invalid{"SurrogateUnderUtf8", "en_US.UTF-8", "\xed\xa0\x80"},
                                         Invalid{"BeyondUnicodeUnderUtf8", "en_US.UTF-8", "\xf4\x90\x80\x80"},
                                         Invalid{"FiveBytesUnderUtf8", "en_US.UTF-8", "\xf8\x88\x80\x80\x80"},
                                         Invalid{"HanUnderLatin1", "de_DE.ISO-8859-1", "\xe5\x86\x85"},
                                         Invalid{"EmojiUnderEucJp", "ja_JP.EUC-JP", "\xf0\x9f\x98\x80"}),
                         [](const testing::TestParamInfo<Invalid>& info) { return CaseName(info.param.name); });

// Converts between UTF-8 and wide strings, so no case here chooses a locale.
TEST(ProcessConversions, InvalidUtf8AndCodePointsRaise)
{
    for (const string& bad :
         {string("\xc3\x28"), string("\xff"), string("\xed\xa0\x80"), string("\xc0\xaf"), string("\xf4\x90\x80\x80")})
    {
        EXPECT_THROW(Tavix::StringToWString(bad), Ice::IllegalConversionException);
    }
    // 0x110000 is one past the last code point, 0x10FFFF, while 0xD800 and 0xDFFF are the two ends
    // of the surrogate range. The last string starts with a valid letter, so a check of the first
    // character alone would not be enough. The first value needs a wchar_t of 32 bits, as on
    // Linux.
    for (const wstring& bad : {wstring(1, static_cast<wchar_t>(0x110000)), wstring(1, static_cast<wchar_t>(0xD800)),
                               wstring(L"a") + static_cast<wchar_t>(0xDFFF)})
    {
        EXPECT_THROW(Tavix::WStringToString(bad), Ice::IllegalConversionException);
    }
}

}
