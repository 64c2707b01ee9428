// What a platform operation that can fail gives back: its value, or one line
// saying why it could not be done. Every part of the stand-in PC reports its
// failures this way, so a caller always asks the same question:
//
//     Result<int> fd = open_output(path);
//     if (!fd) return fail(fd.why());
//     use(*fd);
//
// Status is the Result of an operation with no value: Status{} is success.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace pc {

// Why an operation failed: one line, ready to be said after the caller's prefix.
struct Failure {
    std::string why;
};

inline Failure fail(std::string why) { return Failure{std::move(why)}; }

template <class T>
class [[nodiscard]] Result {
public:
    // NOLINTNEXTLINE(google-explicit-constructor)
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    // NOLINTNEXTLINE(google-explicit-constructor)
    Result(Failure f) : v_(std::in_place_index<1>, std::move(f)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const {
        assert(ok());
        return std::get<0>(v_);
    }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Empty on success.
    const std::string& why() const {
        static const std::string none;
        return ok() ? none : std::get<1>(v_).why;
    }

private:
    std::variant<T, Failure> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure f) : failure_(std::move(f)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return !failure_; }
    explicit operator bool() const { return ok(); }
    const std::string& why() const {
        static const std::string none;
        return failure_ ? failure_->why : none;
    }

private:
    std::optional<Failure> failure_;
};

using Status = Result<void>;

}  // namespace pc
