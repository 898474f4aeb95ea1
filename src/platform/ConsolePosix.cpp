//
// Without console code pages, the console's encoding is the codeset of the locale that
// the terminal session exports.
//

#include "platform/Console.h"

#include <Ice/IconvStringConverter.h>

#include <cstdlib>
#include <string>

namespace
{

std::string
Upper(std::string s)
{
    for (char& c : s)
    {
        if (c >= 'a' && c <= 'z')
        {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return s;
}

// Read from the environment rather than from setlocale: a host that never calls
// setlocale still converts in the encoding its terminal uses.
std::string
ConsoleCodeset()
{
    static const char* const variables[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::string locale;
    for (const char* name : variables)
    {
        const char* value = std::getenv(name);
        if (value && *value)
        {
            locale = value;
            break;
        }
    }

    const std::string::size_type dot = locale.find('.');
    if (dot == std::string::npos)
    {
        // C, POSIX or a bare language: a host in a minimal container never fails on its own path.
        return "UTF-8";
    }
    const std::string::size_type at = locale.find('@', dot + 1);
    const std::string codeset = locale.substr(dot + 1, at == std::string::npos ? std::string::npos : at - dot - 1);
    const std::string upper = Upper(codeset);
    if (upper.empty() || upper == "UTF-8" || upper == "UTF8")
    {
        return "UTF-8";
    }
    if (upper == "GBK" || upper == "CP936")
    {
        return "GBK";
    }
    return codeset;
}

}

Tavix::Platform::ConsoleEncoding
Tavix::Platform::CurrentConsoleEncoding()
{
    const std::string codeset = ConsoleCodeset();
    // Through iconv even for UTF-8, so that invalid input raises instead of passing through.
    return ConsoleEncoding{Ice::createIconvStringConverter<char>(codeset), codeset == "UTF-8"};
}
