//
// The four exported conversions. No state: each call takes its converters anew.
//

#include "platform/Console.h"

#include <Tavix/Tavix.h>

std::string
Tavix::StringToUTF8String(const std::string& str)
{
    const IceUtil::StringConverterPtr converter = Platform::CreateConsoleConverter();
    return IceUtil::nativeToUTF8(str, converter);
}

std::string
Tavix::UTF8StringToString(const std::string& str)
{
    const IceUtil::StringConverterPtr converter = Platform::CreateConsoleConverter();
    return IceUtil::UTF8ToNative(str, converter);
}

std::wstring
Tavix::StringToWString(const std::string& str)
{
    // A null wide converter is Ice's own Unicode conversion (UTF-16 or UTF-32).
    const IceUtil::StringConverterPtr narrow = IceUtil::getProcessStringConverter();
    const IceUtil::WstringConverterPtr wide;
    return IceUtil::stringToWstring(str, narrow, wide);
}

std::string
Tavix::WStringToString(const std::wstring& str)
{
    const IceUtil::StringConverterPtr narrow = IceUtil::getProcessStringConverter();
    const IceUtil::WstringConverterPtr wide;
    return IceUtil::wstringToString(str, narrow, wide);
}
