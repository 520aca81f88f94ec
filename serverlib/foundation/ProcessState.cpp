#include "foundation/ProcessState.h"

#include <cstdio>
#include <cstring>
#include <string>

bool ProcessStopped(pid_t pid) {
    if (pid <= 0) return false;
    char buffer[512];
    FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (file == nullptr) return false;
    const std::size_t length = std::fread(buffer, 1, sizeof(buffer) - 1, file);
    std::fclose(file);
    buffer[length] = '\0';
    // The name in parentheses may hold anything; the state follows the last
    // closing parenthesis.
    const char* close = std::strrchr(buffer, ')');
    if (close == nullptr || close[1] != ' ') return false;
    return close[2] == 'T' || close[2] == 't';
}
