//
// A file that a setting names (a certificate, a key, the users): read whole, and watched for a
// change on disk, so that a renewed file is taken without a restart.
//

#ifndef TAVIX_SETTING_FILE_H
#define TAVIX_SETTING_FILE_H

#include <string>

namespace Tavix
{

class SettingFile
{
public:
    SettingFile(const char* setting, const std::string& path) : setting_(setting), path_(path) {}

    // setting=path, for a message.
    std::string Named() const { return std::string(setting_) + "=" + path_; }
    const std::string& Path() const { return path_; }

    // The file's text, and what it was when read; std::invalid_argument (naming the setting)
    // when it cannot be read.
    std::string Read();
    // Whether the file on disk is another than the one last read: replaced, renamed over,
    // written since, or gone.
    bool Changed() const;

private:
    struct Stamp
    {
        unsigned long long device = 0, inode = 0, size = 0, modified = 0;
        bool operator==(const Stamp& o) const
        {
            return device == o.device && inode == o.inode && size == o.size && modified == o.modified;
        }
    };
    Stamp Now() const;

    const char* setting_;
    std::string path_;
    Stamp read_;
};

}

#endif
