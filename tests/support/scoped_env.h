// An environment variable set (or cleared) for one scope, as it was again
// afterwards: for a test of code that reads its settings from the environment.
#pragma once

#include <optional>
#include <string>

namespace support {

class ScopedEnv {
public:
    // `value` null: the variable is cleared for the scope.
    ScopedEnv(const char* name, const char* value);
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace support
