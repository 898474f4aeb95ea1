// The kernel's fixed messages as the library logs them, in GBK: the tests' one copy, written
// out from the byte tables rather than shared with src/kernel/Messages.h, so that a wrong byte in
// either place shows. tests/support/checks.py reads the Python tests' copy from this file.
#pragma once

namespace TavixTest
{
namespace Milestones
{
// The five milestones, in the order of a clean run.
// 内核启动完毕
inline constexpr char KernelStarted[] = "\xC4\xDA\xBA\xCB\xC6\xF4\xB6\xAF\xCD\xEA\xB1\xCF";
// 执行业务代码
inline constexpr char BusinessStarting[] = "\xD6\xB4\xD0\xD0\xD2\xB5\xCE\xF1\xB4\xFA\xC2\xEB";
// 业务代码执行完毕
inline constexpr char BusinessFinished[] = "\xD2\xB5\xCE\xF1\xB4\xFA\xC2\xEB\xD6\xB4\xD0\xD0\xCD\xEA\xB1\xCF";
// 内核退出
inline constexpr char KernelExiting[] = "\xC4\xDA\xBA\xCB\xCD\xCB\xB3\xF6";
// 释放内部资源完毕
inline constexpr char ResourcesReleased[] = "\xCA\xCD\xB7\xC5\xC4\xDA\xB2\xBF\xD7\xCA\xD4\xB4\xCD\xEA\xB1\xCF";
inline constexpr const char* All[] = {KernelStarted, BusinessStarting, BusinessFinished, KernelExiting,
                                      ResourcesReleased};

// The message of a Start without a business code (未指定业务代码).
inline constexpr char NoBusinessCode[] = "\xCE\xB4\xD6\xB8\xB6\xA8\xD2\xB5\xCE\xF1\xB4\xFA\xC2\xEB";
} // namespace Milestones
} // namespace TavixTest
