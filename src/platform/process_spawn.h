// Starting other programs: always with an argument vector (never through a
// shell) and never leaving a zombie behind.
//
// Both functions block only while the program is being started (until its
// exec succeeded or failed), never until it ends; call them off the GUI
// thread and off the runtime workers (run_blocking). Thread-safe.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace lumisk {

// Starts argv[0] (looked up on PATH when it holds no "/") with argv as its
// arguments, as a child that inherits the standard streams and the
// environment; the process's one waiter thread reaps it when it ends (a
// thread joined with the process's static objects). The error is the errno
// of the failed start (an argument holding a NUL byte is EINVAL).
std::expected<pid_t, int> spawn_child(const std::vector<std::string>& argv);

// Called on the waiter thread with the child's wait status once it has ended.
// The waiter serves every child, one handler at a time: a handler returns at
// once.
using ChildExitHandler = std::function<void(int wait_status)>;

// The same, telling `on_exit` how the child ended (for openers whose only
// report of a failure is their exit status).
std::expected<pid_t, int> spawn_child(const std::vector<std::string>& argv, ChildExitHandler on_exit);

// Starts argv[0] fully detached: in a new session, standard input and output
// on /dev/null, no descriptor but the standard three inherited, and not as a
// child of this process (the intermediate process is reaped at once). The
// error is the errno of the failed start, as reported back by the new
// process itself when its exec fails.
std::expected<void, int> spawn_detached(const std::vector<std::string>& argv);

// Where `name` would be found on PATH, as execvp looks it up; the error is
// ENOENT (or EACCES when only a non-executable candidate exists).
std::expected<std::string, int> find_program(const std::string& name);

}  // namespace lumisk
