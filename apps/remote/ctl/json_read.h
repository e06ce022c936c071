#pragma once
// Reading the window's answers and a client's messages without trusting their types: a member of
// the wrong type reads as absent, never as an exception, so a malformed answer is reported as a
// bad answer instead of ending remote-ctl or the MCP bridge.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace remote::ctl {

// The member `key` of `value` when `value` is an object that has it; nullptr otherwise.
[[nodiscard]] inline const nlohmann::json* member_of(const nlohmann::json& value,
                                                     std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

// A text member, or "" when it is missing or not a text.
[[nodiscard]] inline std::string text_of(const nlohmann::json& value, std::string_view key) {
    const nlohmann::json* m = member_of(value, key);
    return m != nullptr && m->is_string() ? m->get<std::string>() : std::string();
}

// A boolean member, or nothing when it is missing or not a boolean.
[[nodiscard]] inline std::optional<bool> flag_of(const nlohmann::json& value,
                                                 std::string_view key) {
    const nlohmann::json* m = member_of(value, key);
    if (m == nullptr || !m->is_boolean()) return std::nullopt;
    return m->get<bool>();
}

// A member of the given type, or an empty value of that type.
[[nodiscard]] inline nlohmann::json object_of(const nlohmann::json& value, std::string_view key) {
    const nlohmann::json* m = member_of(value, key);
    return m != nullptr && m->is_object() ? *m : nlohmann::json::object();
}
[[nodiscard]] inline nlohmann::json array_of(const nlohmann::json& value, std::string_view key) {
    const nlohmann::json* m = member_of(value, key);
    return m != nullptr && m->is_array() ? *m : nlohmann::json::array();
}

// An action is offered only when the window says plainly that it is available: an absent flag
// means available (older windows), any other type is a malformed answer and means not.
[[nodiscard]] inline bool action_available(const nlohmann::json& action) {
    const nlohmann::json* m = member_of(action, "available");
    return m == nullptr || (m->is_boolean() && m->get<bool>());
}

// Resource trees nest "children" a level or two deep; anything deeper than this is not a real
// catalogue and is not walked, so a hostile answer cannot exhaust the stack.
inline constexpr int kMaxResourceDepth = 32;

}  // namespace remote::ctl
