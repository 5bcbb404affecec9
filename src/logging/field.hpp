// Named fields of events and spans.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace tavrin::logging {

// An empty value (an absent optional) is left out of the output.
using FieldValue = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string>;

// Field names are string literals, so events and spans can keep them as views.
class FieldName {
 public:
  template <std::size_t N>
  constexpr FieldName(const char (&name)[N]) : text_(name, N - 1) {}
  std::string_view text() const noexcept { return text_; }

 private:
  std::string_view text_;
};

struct Field {
  FieldName name;
  FieldValue value;
};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

// Numbers and booleans keep their type (JSON writes them unquoted);
// anything else fmt can format becomes its text.
template <class T>
FieldValue to_field_value(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value;
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return static_cast<std::int64_t>(value);
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<std::uint64_t>(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<double>(value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (detail::is_optional<T>::value) {
    return value ? to_field_value(*value) : FieldValue{};
  } else {
    return fmt::format("{}", value);
  }
}

// make_fields("job_id", id, "queue", queue): alternating names and values.
template <class... Args>
auto make_fields(const Args&... args) {
  static_assert(sizeof...(Args) % 2 == 0, "fields come as name, value pairs");
  const auto all = std::forward_as_tuple(args...);
  return [&all]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Field, sizeof...(I)>{
        Field{FieldName(std::get<2 * I>(all)), to_field_value(std::get<2 * I + 1>(all))}...};
  }(std::make_index_sequence<sizeof...(Args) / 2>{});
}

}  // namespace tavrin::logging
