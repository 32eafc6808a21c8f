#pragma once
// The reasons the program shows for a failed system call, in the language of
// its user interface.

#include <string>

// The reason for the C library's error number err: a Chinese text for the
// failures a user meets with files (permissions, full or read-only disks,
// missing folders, ...), otherwise the system's own text with the number, as
// "<system text>（错误号 N）", so that a rare one can still be looked up.
std::string ErrorText(int err);
