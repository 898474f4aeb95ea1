//
// Tavix.Metrics.UsersFile: the users that may read the endpoint, one "user:hash" line each,
// with a bcrypt hash as `htpasswd -B` writes it (lines that are empty or begin with # are
// skipped). A request without a user and password of the file gets 401 with a Basic challenge.
// The file is read again when it changes on disk.
//
// A bcrypt hash costs milliseconds by design, on the endpoint's one thread: a user's password
// once checked is known by its SHA-256 until the file changes, and an address whose last check
// failed less than a second ago gets no other check before the second is over (401 at once),
// so wrong passwords from one address cannot keep the thread from the others' scrapes.
// Passwords are compared in constant time, an unknown user costs the same hash as a known
// one, and no password or hash is ever written to the log.
//

#ifndef TAVIX_USERS_H
#define TAVIX_USERS_H

#include "metrics/SettingFile.h"

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Tavix
{

class Users
{
public:
    // std::invalid_argument, naming the setting and the line, for a file that cannot be read,
    // a line that is not user:bcrypt-hash, a user twice, or no user at all.
    explicit Users(const std::string& path);
    ~Users();

    // Whether user and password are one of the file's; from one thread at a time. report
    // takes a changed file that cannot be used (the users read before stay).
    bool Check(const std::string& user, const std::string& password, const sockaddr* from, socklen_t length,
               const std::function<void(const std::string&)>& report);

private:
    struct User
    {
        std::string hash;
        std::string known; // SHA-256 of the password last checked against hash; empty: none
    };
    std::map<std::string, User> Parse(const std::string& text) const;
    bool Hashes(const std::string& password, const std::string& hash);
    bool Throttled(const std::string& address, std::chrono::steady_clock::time_point now);

    SettingFile file_;
    std::map<std::string, User> users_;
    std::string dummy_; // for a user the file has not, so that it costs the same
    std::map<std::string, std::chrono::steady_clock::time_point> failed_; // by address
    std::vector<char> scratch_;                                           // crypt_rn's work area
};

}

#endif
