/*
 * Remembers a variable's value on construction and puts it back on destruction, clearing the
 * variable when it was not set before.
 */
#include "support/scoped_env.h"

#include <cstdlib>

namespace support {

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

}  // namespace support
