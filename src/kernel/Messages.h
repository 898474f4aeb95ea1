//
// The kernel's milestones. The texts are GBK bytes and go to Ice's process logger
// exactly as they stand: hosts and log scrapers match them byte for byte.
//

#ifndef TAVIX_MESSAGES_H
#define TAVIX_MESSAGES_H

#include <Ice/Ice.h>

namespace Tavix
{
namespace Messages
{

// "内核启动完毕": kernel start-up complete.
inline constexpr char KernelStarted[] = "\xC4\xDA\xBA\xCB\xC6\xF4\xB6\xAF\xCD\xEA\xB1\xCF";
// "内核退出": kernel exiting.
inline constexpr char KernelExiting[] = "\xC4\xDA\xBA\xCB\xCD\xCB\xB3\xF6";
// "执行业务代码": executing business code.
inline constexpr char BusinessCodeStarting[] = "\xD6\xB4\xD0\xD0\xD2\xB5\xCE\xF1\xB4\xFA\xC2\xEB";
// "业务代码执行完毕": business code finished.
inline constexpr char BusinessCodeFinished[] = "\xD2\xB5\xCE\xF1\xB4\xFA\xC2\xEB\xD6\xB4\xD0\xD0\xCD\xEA\xB1\xCF";
// "未指定业务代码": no business code specified.
inline constexpr char NoBusinessCode[] = "\xCE\xB4\xD6\xB8\xB6\xA8\xD2\xB5\xCE\xF1\xB4\xFA\xC2\xEB";
// "释放内部资源完毕": internal resources released.
inline constexpr char ResourcesReleased[] = "\xCA\xCD\xB7\xC5\xC4\xDA\xB2\xBF\xD7\xCA\xD4\xB4\xCD\xEA\xB1\xCF";

// Each milestone with the name that marks its entries in the journal (TAVIX_MILESTONE).
struct Named
{
    const char* text;
    const char* name;
};
inline constexpr Named Milestones[] = {
    {KernelStarted, "kernel-started"},           {BusinessCodeStarting, "business-starting"},
    {BusinessCodeFinished, "business-finished"}, {NoBusinessCode, "no-business-function"},
    {KernelExiting, "kernel-exiting"},           {ResourcesReleased, "resources-released"},
};

// One print call on the logger that is installed now; the host may replace it at any time.
inline void
Log(const char* text)
{
    Ice::Print out(Ice::getProcessLogger());
    out << text;
}

}
}

#endif
