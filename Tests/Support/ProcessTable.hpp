#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kw::test {

// Every process of /proc, by number.
std::vector<pid_t> allProcesses();

// A file of a process's /proc folder ("environ", "cmdline"), as read; empty when it cannot be
// read (gone, or not ours). Read by descriptor: a process may end while it is read, and a stream
// buffer's iterator then throws instead of ending.
std::string processFile(pid_t pid, const char* name);

// The NAME=value entries of a process's environment; empty when it cannot be read (gone, a
// zombie, or not ours).
std::vector<std::string> environmentOf(pid_t pid);

} // namespace kw::test
