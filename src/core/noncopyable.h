// Base of the classes whose objects have an identity and are neither copied nor moved.
#pragma once

namespace quorlet {

class Noncopyable {
public:
    Noncopyable(const Noncopyable&) = delete;
    Noncopyable& operator=(const Noncopyable&) = delete;

protected:
    Noncopyable() = default;
    ~Noncopyable() = default;
};

}  // namespace quorlet
