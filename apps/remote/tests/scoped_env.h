#pragma once
// Environment variables set (or unset) for one scope and restored afterwards, for tests of code
// that reads its configuration from the environment. Not thread-safe, like the environment.

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace remote::testing {

class ScopedEnv {
  public:
    using Value = std::optional<std::string>;  // nullopt unsets the variable

    ScopedEnv() = default;
    ScopedEnv(std::initializer_list<std::pair<const char*, Value>> vars) {
        for (const auto& [name, value] : vars) set(name, value);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

    void set(const char* name, const Value& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? Value(old) : std::nullopt);
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

  private:
    std::vector<std::pair<std::string, Value>> saved_;
};

}  // namespace remote::testing
