//
// A setting's file read, and its stamp compared.
//

#include "metrics/SettingFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

using namespace std;
using namespace Tavix;

SettingFile::Stamp
SettingFile::Now() const
{
    struct stat s;
    Stamp stamp;
    if (stat(path_.c_str(), &s) == 0)
    {
        stamp.device = s.st_dev;
        stamp.inode = s.st_ino;
        stamp.size = static_cast<unsigned long long>(s.st_size);
        stamp.modified = static_cast<unsigned long long>(s.st_mtim.tv_sec) * 1000000000ull +
                         static_cast<unsigned long long>(s.st_mtim.tv_nsec);
    }
    return stamp;
}

string
SettingFile::Read()
{
    // Stamped before the read: a change while it reads is seen at the next look.
    const Stamp stamp = Now();
    ifstream in(path_, ios::binary);
    if (!in)
    {
        throw invalid_argument(Named() + ": cannot read it (" + strerror(errno) + ")");
    }
    ostringstream text;
    text << in.rdbuf();
    if (in.bad())
    {
        throw invalid_argument(Named() + ": cannot read it");
    }
    read_ = stamp;
    return text.str();
}

bool
SettingFile::Changed() const
{
    return !(Now() == read_);
}
