//
// The users file read, and a user's password checked.
//

#include "metrics/Users.h"

#include "settings/Settings.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <gnutls/crypto.h>
#include <netinet/in.h>

#include <cstring>
#include <stdexcept>

using namespace std;
using namespace Tavix;

namespace
{

const chrono::seconds throttle(1);
// Addresses whose last check failed, kept for the throttle: past this many, those whose second
// is over go.
const size_t mostThrottled = 4096;

// Equal, in a time that depends on the lengths alone.
bool
SameBytes(const string& a, const string& b)
{
    // Unequal lengths set a bit at the start, and the loop only ever adds bits, so no later match
    // can clear a difference. 'a' against 'b' adds 0x61 ^ 0x62 = 3.
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    const size_t n = min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
    {
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return differ == 0;
}

// The raw 32 bytes, not hex. Empty on failure, which Check never accepts as a known password.
string
Sha256(const string& text)
{
    unsigned char digest[32];
    if (gnutls_hash_fast(GNUTLS_DIG_SHA256, text.data(), text.size(), digest) < 0)
    {
        return string();
    }
    return string(reinterpret_cast<const char*>(digest), sizeof(digest));
}

// The length is exact: "$2y$10$" is 7 characters, the salt 22 and the hash 31, 60 in all. A
// trailing space makes 61 and is refused.
bool
IsBcrypt(const string& hash)
{
    return hash.size() == 60 &&
           (hash.compare(0, 4, "$2y$") == 0 || hash.compare(0, 4, "$2b$") == 0 || hash.compare(0, 4, "$2a$") == 0) &&
           crypt_checksalt(hash.c_str()) == CRYPT_SALT_OK;
}

// The address without its port, so that a client's new connection still meets its throttle. Other
// families, or too short a length, share the empty key.
string
ClientKey(const sockaddr* from, socklen_t length)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (from->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in)))
    {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(from)->sin_addr, text, sizeof(text));
    }
    else if (from->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6)))
    {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(from)->sin6_addr, text, sizeof(text));
    }
    return text;
}

}

Users::Users(const string& path) : file_(SettingName::MetricsUsersFile, path), scratch_(sizeof(crypt_data))
{
    // Parse raises when there is no user, so begin() below is valid.
    users_ = Parse(file_.Read());
    // A hash of the first user's cost, of a password nobody sends.
    const string& model = users_.begin()->second.hash;
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // In "$2y$10$..." the cost starts at offset 4, and strtoul stops at the next $: 10.
    const unsigned long cost = strtoul(model.c_str() + 4, nullptr, 10);
    if (!crypt_gensalt_rn(model.substr(0, 4).c_str(), cost, nullptr, 0, setting, sizeof(setting)))
    {
        throw invalid_argument(file_.Named() + ": cannot make a bcrypt hash of cost " + to_string(cost));
    }
    const char* hashed = crypt_rn("", setting, scratch_.data(), static_cast<int>(scratch_.size()));
    // The fallback to a real user's hash admits nobody, since Check also requires that the user
    // was found.
    dummy_ = hashed ? hashed : model;
}

Users::~Users()
{
    // crypt_rn's work area may still hold traces of passwords; explicit_bzero is not optimized
    // away as a plain memset before the free could be.
    explicit_bzero(scratch_.data(), scratch_.size());
}

map<string, Users::User>
Users::Parse(const string& text) const
{
    map<string, User> users;
    size_t begin = 0;
    for (int number = 1; begin < text.size(); ++number)
    {
        size_t end = text.find('\n', begin);
        end = end == string::npos ? text.size() : end;
        string line = text.substr(begin, end - begin);
        begin = end + 1;
        if (!line.empty() && line.back() == '\r')
        {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#')
        {
            continue;
        }
        const string where = file_.Named() + ": line " + to_string(number);
        const size_t colon = line.find(':');
        if (colon == 0 || colon == string::npos)
        {
            throw invalid_argument(where + " is not user:hash");
        }
        const string user = line.substr(0, colon);
        if (!IsBcrypt(line.substr(colon + 1)))
        {
            throw invalid_argument(where + ": the hash of " + user +
                                   " is not a bcrypt hash (write it with htpasswd -B)");
        }
        if (!users.emplace(user, User{line.substr(colon + 1), string()}).second)
        {
            throw invalid_argument(where + ": " + user + " again");
        }
    }
    if (users.empty())
    {
        throw invalid_argument(file_.Named() + ": no user in it");
    }
    return users;
}

bool
Users::Hashes(const string& password, const string& hash)
{
    // The stored hash doubles as the setting, since it begins with the method, cost and salt; the
    // right password gives the same 60 characters again.
    const char* out = crypt_rn(password.c_str(), hash.c_str(), scratch_.data(), static_cast<int>(scratch_.size()));
    return out && SameBytes(out, hash);
}

bool
Users::Throttled(const string& address, chrono::steady_clock::time_point now)
{
    const auto last = failed_.find(address);
    // Strictly less: 999 ms after a failure is still throttled, exactly 1 s is not.
    return last != failed_.end() && now - last->second < throttle;
}

bool
Users::Check(const string& user, const string& password, const sockaddr* from, socklen_t length,
             const function<void(const string&)>& report)
{
    if (file_.Changed())
    {
        try
        {
            // Assigned only after a whole parse, so a bad file leaves the old map in place. A good
            // one drops every known digest, and each user's next check is hashed again.
            users_ = Parse(file_.Read());
        }
        catch (const exception& ex)
        {
            report(string(ex.what()) + ": changed on disk but cannot be used, checking against the users read before");
        }
    }
    // Looked up after the reload, which would invalidate an iterator taken earlier.
    const auto found = users_.find(user);
    const string digest = Sha256(password);
    // Comes before the throttle, so a user already known gets in even while others fail from the
    // same address.
    if (found != users_.end() && !found->second.known.empty() && SameBytes(found->second.known, digest))
    {
        return true;
    }
    const auto now = chrono::steady_clock::now();
    const string address = ClientKey(from, length);
    if (Throttled(address, now))
    {
        // Refused without hashing, even for a right password, and without renewing the second, so
        // repeated tries do not extend the wait.
        return false;
    }
    const bool known = found != users_.end();
    // Hashes stands first: with known in front, && would skip the hash for an unknown user and the
    // quick answer would tell them apart.
    const bool good = Hashes(password, known ? found->second.hash : dummy_) && known;
    if (good)
    {
        found->second.known = digest;
        failed_.erase(address);
        return true;
    }
    // Sweeps only at 4096 entries. If all are still within their second, none goes and the new
    // failure is not recorded, which keeps the map bounded.
    if (failed_.size() >= mostThrottled)
    {
        for (auto i = failed_.begin(); i != failed_.end();)
        {
            i = now - i->second < throttle ? next(i) : failed_.erase(i);
        }
    }
    // Counted from the hash's end: on a loaded machine a hash may take longer than the throttle,
    // and counted from its start the next wrong password would be hashed at once, every time.
    if (failed_.size() < mostThrottled)
    {
        failed_[address] = chrono::steady_clock::now();
    }
    return false;
}
