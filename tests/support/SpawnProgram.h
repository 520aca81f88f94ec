#pragma once
// Starts a program in a process of its own from a test that runs threads
// (watchers, probes, the code under test). A child forked from such a
// process may only call what is safe after a fork until it execs: a lock
// (the allocator's, the environment's) that another thread held at the
// fork stays held in the child for good, and a child that takes it hangs
// before its program ever starts. So the argument and environment lists
// and the output file's path are made here, before the process splits, and
// the child only opens its output, duplicates it and execs (posix_spawn).

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace zavtest {

struct SpawnedOutput {
    SpawnedOutput(std::string path, bool append = false, std::string errorPath = {},
                  bool ownProcessGroup = false)
        : path(std::move(path)),
          append(append),
          errorPath(std::move(errorPath)),
          ownProcessGroup(ownProcessGroup) {}

    std::string path;
    // Appended to (the file kept across runs) or made anew.
    bool append = false;
    // Standard error's own file, made anew; empty: with standard output.
    std::string errorPath;
    // The child leads a process group of its own, so that a signal to the
    // group reaches the helper processes it starts too.
    bool ownProcessGroup = false;
};

// This process's environment with `set` (name, value) put in and the
// variables named in `unset` left out; a variable both set and unset is
// left out.
inline std::vector<std::string> ChildEnvironment(
    const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& unset) {
    const auto named = [](const std::string& entry, const std::string& name) {
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
               entry[name.size()] == '=';
    };
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    for (const auto& variable : set) {
        entries.erase(
            std::remove_if(entries.begin(), entries.end(),
                           [&](const std::string& e) { return named(e, variable.first); }),
            entries.end());
        entries.push_back(variable.first + "=" + variable.second);
    }
    for (const std::string& name : unset) {
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const std::string& e) { return named(e, name); }),
                      entries.end());
    }
    return entries;
}

// The C list (null at its end) of `first` and then `rest`, pointing into
// the strings given, which must outlive it: an argument or environment
// list for exec.
inline std::vector<char*> ExecList(const std::string* first, const std::vector<std::string>& rest) {
    std::vector<char*> list;
    if (first != nullptr) list.push_back(const_cast<char*>(first->c_str()));
    for (const std::string& entry : rest) list.push_back(const_cast<char*>(entry.c_str()));
    list.push_back(nullptr);
    return list;
}

// Starts `program` with `args` and `environment` (name=value entries), its
// standard output and error going to `output`'s files. Returns its process id, or
// -1 with errno set when it could not be started (its program missing or
// not runnable included).
inline pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& environment,
                          const SpawnedOutput& output) {
    std::vector<char*> argv = ExecList(&program, args);
    std::vector<char*> envp = ExecList(nullptr, environment);
    posix_spawn_file_actions_t actions;
    int error = posix_spawn_file_actions_init(&actions);
    if (error != 0) {
        errno = error;
        return -1;
    }
    const int flags = O_WRONLY | O_CREAT | (output.append ? O_APPEND : O_TRUNC);
    error =
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.path.c_str(), flags, 0600);
    if (error == 0 && output.errorPath.empty())
        error = posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (error == 0 && !output.errorPath.empty())
        error = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, output.errorPath.c_str(),
                                                 O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    const int attributesError = posix_spawnattr_init(&attributes);
    if (error == 0) error = attributesError;
    if (error == 0 && output.ownProcessGroup) {
        error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        if (error == 0) error = posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = -1;
    if (error == 0)
        error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    if (attributesError == 0) posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return pid;
}

}  // namespace zavtest
